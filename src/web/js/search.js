import { apiFetch, formatDate } from "./api.js";

const params = new URLSearchParams(location.search);
const eventId = params.get("event");
const status = document.getElementById("status");

async function load() {
  if (!eventId) {
    status.textContent = "Choose an event on the events page first.";
    return;
  }
  try {
    const events = await apiFetch("/api/events");
    const event = events.find((e) => e.id === eventId);
    if (!event) {
      status.className = "notice error";
      status.textContent = "This event does not exist or is no longer available.";
      return;
    }
    document.title = `${event.name} — Orlune`;
    document.getElementById("event-name").textContent = event.name;
    document.getElementById("event-meta").textContent =
      [formatDate(event.event_date), `${event.image_count} photos`].filter(Boolean).join(" · ");
    status.textContent = event.is_private
      ? "This is a private event: you will need its access key."
      : "Photo search for this event opens soon.";
  } catch (error) {
    status.className = "notice error";
    status.textContent = error.message;
  }
}
load();
