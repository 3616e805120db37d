import { apiFetch, el, formatDate } from "./api.js";

const grid = document.getElementById("events");
const status = document.getElementById("status");
const filter = document.getElementById("filter");
let events = [];

function card(event) {
  const cover = el("div", { class: "cover" });
  if (event.thumbnail_url) {
    cover.append(el("img", { src: event.thumbnail_url, alt: "", loading: "lazy", width: 320, height: 200 }));
  }
  if (event.is_private) cover.append(el("span", { class: "badge" }, "Private"));
  const photos = `${event.image_count} photo${event.image_count === 1 ? "" : "s"}`;
  return el("a", { class: "card", href: `/search?event=${encodeURIComponent(event.id)}` },
    cover,
    el("div", { class: "body" },
      el("h2", {}, event.name),
      el("div", { class: "meta" },
        event.event_date ? el("span", {}, formatDate(event.event_date)) : null,
        el("span", {}, photos))));
}

function render() {
  const query = filter.value.trim().toLowerCase();
  const shown = events.filter((e) => e.name.toLowerCase().includes(query));
  grid.replaceChildren(...shown.map(card));
  status.textContent = shown.length ? "" :
    (events.length ? "No event matches your search." : "No events yet. Check back after the race!");
  status.hidden = shown.length > 0;
}

async function load() {
  try {
    events = await apiFetch("/api/events");
    render();
  } catch (error) {
    grid.replaceChildren();
    status.hidden = false;
    status.className = "notice error";
    status.textContent = error.message;
  }
}

filter.addEventListener("input", render);
load();
