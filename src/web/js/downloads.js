// Marks installer links whose package is not on this server.
for (const link of document.querySelectorAll("a[data-check]")) {
  fetch(link.href, { method: "HEAD" }).then((response) => {
    if (!response.ok) {
      const note = document.createElement("span");
      note.className = "unavailable";
      note.textContent = `${link.textContent} — not available yet`;
      link.replaceWith(note);
    }
  }).catch(() => {});
}
