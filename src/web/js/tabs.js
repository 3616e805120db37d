// Tabs in the WAI-ARIA pattern: each tab's aria-controls names its panel; a click or the
// arrow keys (over the visible tabs) select one. Returns the function that selects a tab.
export function setupTabs(tabs, onSelect = () => {}) {
  function selectTab(tab) {
    for (const t of tabs) {
      const selected = t === tab;
      t.setAttribute("aria-selected", String(selected));
      t.tabIndex = selected ? 0 : -1;
      document.getElementById(t.getAttribute("aria-controls")).hidden = !selected;
    }
    onSelect(tab);
  }
  for (const tab of tabs) {
    tab.addEventListener("click", () => selectTab(tab));
    tab.addEventListener("keydown", (key) => {
      if (key.key !== "ArrowRight" && key.key !== "ArrowLeft") return;
      const visible = tabs.filter((t) => !t.hidden);
      const step = key.key === "ArrowRight" ? 1 : visible.length - 1;
      const next = visible[(visible.indexOf(tab) + step) % visible.length];
      next.focus();
      selectTab(next);
    });
  }
  return selectTab;
}
