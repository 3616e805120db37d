// Checks each installer link and says plainly when its package is not on this server.
for (const link of document.querySelectorAll("a[data-check]")) {
  fetch(link.href, { method: "HEAD" }).then((response) => {
    if (response.ok) return;
    const note = document.createElement("span");
    note.className = "unavailable";
    note.textContent = `${link.textContent.replace(/^Download for /, "")}: not available yet`;
    link.replaceWith(note);
  }).catch(() => {});
}
