// The home page: the active events, newest first, as cards with a name filter.
import { apiFetch, el, formatDate, plural, setStatus } from "./api.js";

const grid = document.getElementById("events");
const status = document.getElementById("status");
const filter = document.getElementById("filter");
let events = [];

function initials(name) {
  return name.split(/\s+/).filter(Boolean).slice(0, 2).map((w) => w[0].toUpperCase()).join("");
}

function card(event) {
  const cover = el("div", { class: "cover" });
  if (event.thumbnail_url) {
    cover.append(el("img", { src: event.thumbnail_url, alt: "", loading: "lazy", decoding: "async" }));
  } else {
    cover.classList.add("no-image");
    cover.append(el("span", { class: "initials", "aria-hidden": "true" }, initials(event.name)));
  }
  if (event.is_private) cover.append(el("span", { class: "badge" }, "Private"));
  return el("li", {},
    el("a", { class: "card", href: `/search?event=${encodeURIComponent(event.id)}` },
      cover,
      el("div", { class: "body" },
        el("h2", {}, event.name),
        el("p", { class: "meta" },
          event.event_date ? el("span", {}, formatDate(event.event_date)) : null,
          el("span", {}, plural(event.image_count || 0, "photo"))))));
}

function skeletons(count) {
  return Array.from({ length: count }, () => el("li", { class: "card skeleton-card", "aria-hidden": "true" },
    el("div", { class: "cover skeleton" }),
    el("div", { class: "body" }, el("div", { class: "line skeleton" }), el("div", { class: "line short skeleton" }))));
}

function render() {
  const query = filter.value.trim().toLowerCase();
  const shown = events.filter((e) => e.name.toLowerCase().includes(query));
  grid.replaceChildren(...shown.map(card));
  grid.setAttribute("aria-busy", "false");
  if (shown.length) setStatus(status, query ? `${plural(shown.length, "event")} found.` : "");
  else setStatus(status, events.length ? `No event matches “${filter.value.trim()}”.` : "No events yet. Check back after the race!");
  status.classList.toggle("empty", !shown.length);
}

async function load() {
  grid.replaceChildren(...skeletons(6));
  grid.setAttribute("aria-busy", "true");
  try {
    events = await apiFetch("/api/events");
    render();
  } catch (error) {
    grid.replaceChildren();
    setStatus(status, `The events could not be loaded. ${error.message}`, "error");
  }
}

filter.addEventListener("input", render);
load();
