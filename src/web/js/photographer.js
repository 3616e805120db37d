const form = document.getElementById("check");
const status = document.getElementById("status");
form.addEventListener("submit", (event) => {
  event.preventDefault();
  status.textContent = "Uploading opens here soon.";
});
