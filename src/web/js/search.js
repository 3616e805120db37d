// The event page: readiness, selfie and bib search, results, gallery, lightbox, downloads
// and the access-key dialog of private events.
import {
  ApiError, apiFetch, apiResponse, downloadName, el, eventHeaders, forgetUnlockToken, formatDate,
  plural, saveBlob, saveUnlockToken, setStatus,
} from "./api.js";
import { setupTabs } from "./tabs.js";

const MAX_ZIP_PHOTOS = 100;
const PAGE_SIZE = 24;
const PRIVATE_REFUSAL = 403;

const $ = (id) => document.getElementById(id);
const eventId = new URLSearchParams(location.search).get("event");
let event = null;

// ---------- Photos: one tile builder for results and gallery, one selection. ----------
const selection = new Map(); // image id → photo
const tiles = new Map(); // image id → list of checkbox inputs showing that photo

function photoId(photo) { return photo.image_id || photo.id; }
function smallUrl(photo) { return photo.thumbnail_url || photo.preview_url || photo.blob_url; }
function largeUrl(photo) { return photo.preview_url || photo.blob_url; }

function confidenceText(confidence) {
  return `${Math.round(Math.max(0, Math.min(1, confidence)) * 100)}% match`;
}

function photoTile(photo, list, index) {
  const id = photoId(photo);
  const name = photo.filename || "photo";
  const checkbox = el("input", {
    type: "checkbox", class: "pick-input", "aria-label": `Select ${name}`,
    onchange: () => toggleSelected(photo, checkbox.checked),
  });
  checkbox.checked = selection.has(id);
  if (!tiles.has(id)) tiles.set(id, []);
  tiles.get(id).push(checkbox);
  const img = el("img", { src: smallUrl(photo), alt: "", loading: "lazy", decoding: "async" });
  img.addEventListener("error", () => img.classList.add("broken"), { once: true });
  return el("li", { class: "photo", dataset: { id } },
    el("button", { type: "button", class: "thumb", "aria-label": `Open ${name}`, onclick: () => openLightbox(list, index) }, img),
    el("label", { class: "pick" }, checkbox, el("span", { class: "tick", "aria-hidden": "true" })),
    typeof photo.confidence === "number" ? el("span", { class: "confidence" }, confidenceText(photo.confidence)) : null,
    el("button", {
      type: "button", class: "download-one icon-button", "aria-label": `Download ${name}`,
      onclick: () => downloadPhoto(photo),
    }, el("span", { "aria-hidden": "true" }, "\u2193")));
}

function toggleSelected(photo, selected) {
  const id = photoId(photo);
  if (selected) selection.set(id, photo);
  else selection.delete(id);
  for (const box of tiles.get(id) || []) box.checked = selected;
  if (lightbox.open && current && photoId(current.list[current.index]) === id) $("lightbox-select").checked = selected;
  renderSelection();
}

function renderSelection() {
  const count = selection.size;
  $("selection-bar").hidden = count === 0;
  document.body.classList.toggle("has-selection", count > 0);
  $("selection-count").textContent = `${plural(count, "photo")} selected`;
  $("download-zip").textContent = count > MAX_ZIP_PHOTOS
    ? `Download ${Math.ceil(count / MAX_ZIP_PHOTOS)} ZIP files` : "Download ZIP";
}

// ---------- Access to private events ----------
const keyDialog = $("key-dialog");

function showLocked() {
  $("content").hidden = true;
  $("locked").hidden = false;
  openKeyDialog();
}

function openKeyDialog() {
  $("key-event-name").textContent = event ? event.name : "this event";
  setStatus($("key-status"), "");
  if (!keyDialog.open) keyDialog.showModal();
  $("access-key").focus();
}

// Every event call goes through here: a refusal of a private event asks for the key again.
async function eventCall(path, options = {}) {
  try {
    return await apiFetch(path, { ...options, headers: eventHeaders(eventId, options.headers) });
  } catch (error) {
    if (error instanceof ApiError && error.status === PRIVATE_REFUSAL && event && event.is_private) {
      forgetUnlockToken(eventId);
      showLocked();
    }
    throw error;
  }
}

$("key-form").addEventListener("submit", async (submit) => {
  submit.preventDefault();
  const key = $("access-key").value.trim();
  if (!key) {
    setStatus($("key-status"), "Enter the access key.", "error");
    return;
  }
  $("key-submit").disabled = true;
  try {
    const form = new FormData();
    form.append("access_key", key);
    const answer = await apiFetch(`/api/events/${encodeURIComponent(eventId)}/unlock`, { method: "POST", body: form });
    saveUnlockToken(eventId, answer);
    keyDialog.close();
    $("access-key").value = "";
    await showContent();
  } catch (error) {
    const message = error.status === 403
      ? "That access key is not right. Check it and try again." : error.message;
    setStatus($("key-status"), message, "error");
    $("access-key").select();
  } finally {
    $("key-submit").disabled = false;
  }
});
$("key-cancel").addEventListener("click", () => keyDialog.close());
$("open-key-dialog").addEventListener("click", openKeyDialog);

// ---------- Event, readiness ----------
function renderEvent() {
  document.title = `${event.name} — Orlune`;
  $("event-name").textContent = event.name;
  const meta = [
    event.event_date ? formatDate(event.event_date) : null,
    plural(event.image_count || 0, "photo"),
    event.is_private ? "Private event" : null,
  ].filter(Boolean);
  $("event-meta").textContent = meta.join(" · ");
  if (event.description) {
    $("event-description").textContent = event.description;
    $("event-description").hidden = false;
  }
  const cover = $("event-cover");
  if (event.thumbnail_url) cover.append(el("img", { src: event.thumbnail_url, alt: "" }));
  else {
    cover.classList.add("no-image");
    cover.append(el("span", { class: "initials" }, event.name.split(/\s+/).filter(Boolean).slice(0, 2).map((w) => w[0].toUpperCase()).join("")));
  }
  $("tab-bib").hidden = !event.bib_search_enabled;
  document.querySelector(".finder .tabs").hidden = !event.bib_search_enabled; // one way to search: no tabs
}

async function loadReadiness() {
  const box = $("readiness");
  try {
    const r = await eventCall(`/api/events/${encodeURIComponent(eventId)}/readiness`);
    box.className = "readiness";
    if (!r.total_photos) {
      box.textContent = "No photos have been uploaded yet. Check back soon!";
      box.classList.add("waiting");
      return r;
    }
    const parts = [`${plural(r.total_photos, "photo")} in this event.`];
    if (r.face_ready_pct >= 100) parts.push("Selfie search covers all of them.");
    else if (r.face_search_ready) parts.push(`Selfie search covers ${r.face_ready_pct}% so far; photos are still being processed.`);
    else parts.push("Photos are still being processed, so selfie search cannot find anything yet.");
    if (event.bib_search_enabled && !r.bib_search_ready) parts.push("Bib numbers have not been read yet.");
    box.textContent = parts.join(" ");
    box.classList.toggle("waiting", r.face_ready_pct < 100);
    return r;
  } catch (error) {
    if (error.status !== PRIVATE_REFUSAL) box.textContent = "";
    throw error;
  }
}

// ---------- Search ----------
let selfieFile = null;
let selfieUrl = null;

function pickSelfie(input) {
  const file = input.files && input.files[0];
  input.value = "";
  if (!file) return;
  if (!file.type.startsWith("image/") && !/\.(jpe?g|png|webp|heic|gif|bmp|tiff?)$/i.test(file.name)) {
    searchMessage("That file is not a photo. Choose a JPEG or PNG picture of your face.", "error");
    return;
  }
  selfieFile = file;
  if (selfieUrl) URL.revokeObjectURL(selfieUrl);
  selfieUrl = URL.createObjectURL(file);
  $("selfie-preview").replaceChildren(el("img", { src: selfieUrl, alt: "Your selfie" }));
  $("selfie-name").textContent = file.name;
  $("selfie-search").disabled = false;
  searchMessage("");
}
$("selfie-file").addEventListener("change", (e) => pickSelfie(e.target));
$("selfie-camera").addEventListener("change", (e) => pickSelfie(e.target));

function searchMessage(message, kind = "") {
  setStatus($("search-status"), message, kind);
}

function setBusy(button, busy, label) {
  button.disabled = busy;
  if (busy) {
    button.dataset.label = button.textContent;
    button.textContent = label;
    button.setAttribute("aria-busy", "true");
  } else if (button.dataset.label) {
    button.textContent = button.dataset.label;
    button.removeAttribute("aria-busy");
  }
}

$("panel-selfie").addEventListener("submit", async (submit) => {
  submit.preventDefault();
  if (!selfieFile) return;
  const button = $("selfie-search");
  setBusy(button, true, "Searching…");
  searchMessage("Looking for your face in every photo…");
  try {
    const form = new FormData();
    form.append("file", selfieFile, selfieFile.name);
    const answer = await eventCall(`/api/events/${encodeURIComponent(eventId)}/search`, { method: "POST", body: form });
    if (!answer.query_face_detected) {
      showResults([], "Your photos");
      searchMessage("No photos found. Either no face could be seen in your selfie, or nobody in this event's photos looks close enough. Try a sharper, well-lit selfie looking straight at the camera, without sunglasses or a cap.", "error");
    } else if (!answer.matches.length) {
      showResults([], "Your photos");
      searchMessage("We found your face in the selfie, but no photo of this event matches it yet.", "error");
    } else {
      searchMessage(`We found ${plural(answer.matches.length, "photo")} of you.`, "success");
      showResults(answer.matches, "Your photos");
    }
  } catch (error) {
    if (error.status !== PRIVATE_REFUSAL) searchMessage(`The search did not work: ${error.message}`, "error");
  } finally {
    setBusy(button, false);
  }
});

$("panel-bib").addEventListener("submit", async (submit) => {
  submit.preventDefault();
  const bib = $("bib-number").value.trim();
  if (!bib) {
    searchMessage("Enter your bib number.", "error");
    return;
  }
  const button = $("bib-search");
  setBusy(button, true, "Searching…");
  try {
    const form = new FormData();
    form.append("bib_number", bib);
    const answer = await eventCall(`/api/events/${encodeURIComponent(eventId)}/search/bib`, { method: "POST", body: form });
    if (!answer.matches.length) {
      showResults([], `Bib ${answer.bib_number}`);
      const read = answer.indexed_photos ? ` Bib numbers have been read on ${plural(answer.indexed_photos, "photo")} so far.` : "";
      searchMessage(`No photo shows bib ${answer.bib_number}.${read}`, "error");
    } else {
      searchMessage(`${plural(answer.matches.length, "photo")} with bib ${answer.bib_number}.`, "success");
      showResults(answer.matches, `Bib ${answer.bib_number}`);
    }
  } catch (error) {
    if (error.status !== PRIVATE_REFUSAL) searchMessage(error.message, "error");
  } finally {
    setBusy(button, false);
  }
});

// Selfie and bib tabs.
setupTabs([$("tab-selfie"), $("tab-bib")], () => searchMessage(""));

let results = [];
function showResults(matches, title) {
  results = matches;
  $("results-title").textContent = title;
  $("results").replaceChildren(...matches.map((m, i) => photoTile(m, results, i)));
  $("results-section").hidden = matches.length === 0;
  $("select-results").hidden = matches.length === 0;
  if (matches.length) $("results-section").scrollIntoView({ behavior: "smooth", block: "start" });
}
$("select-results").addEventListener("click", () => {
  for (const photo of results) toggleSelected(photo, true);
});

// ---------- Gallery with paging and infinite scroll ----------
const gallery = { items: [], seen: new Set(), page: 0, loading: false, hasMore: true, total: 0 };

async function loadGalleryPage() {
  if (gallery.loading || !gallery.hasMore) return;
  gallery.loading = true;
  $("load-more").disabled = true;
  const status = $("gallery-status");
  let loaded = false;
  try {
    const next = gallery.page + 1;
    const answer = await eventCall(`/api/events/${encodeURIComponent(eventId)}/images?page=${next}&limit=${PAGE_SIZE}`);
    gallery.page = answer.page;
    gallery.total = answer.total;
    gallery.hasMore = answer.has_more;
    // Photos uploaded meanwhile shift the pages (newest first): skip the ones already shown.
    const fresh = answer.items.filter((photo) => !gallery.seen.has(photo.id));
    for (const photo of fresh) gallery.seen.add(photo.id);
    const start = gallery.items.length;
    gallery.items.push(...fresh);
    $("gallery").append(...fresh.map((photo, i) => photoTile(photo, gallery.items, start + i)));
    $("gallery-count").textContent = `${gallery.items.length} of ${plural(answer.total, "photo")}`;
    setStatus(status, answer.total ? "" : "No photos yet.");
    loaded = true;
  } catch (error) {
    if (error.status !== PRIVATE_REFUSAL) setStatus(status, `The photos could not be loaded: ${error.message}`, "error");
  } finally {
    gallery.loading = false;
    $("load-more").disabled = false;
    $("load-more").hidden = !gallery.hasMore;
  }
  // A short page may leave the end of the gallery on screen: keep filling it.
  if (loaded && gallery.hasMore && nearGalleryEnd()) loadGalleryPage();
}

function nearGalleryEnd() {
  return $("load-more").parentElement.getBoundingClientRect().top < window.innerHeight + 600;
}
$("load-more").addEventListener("click", loadGalleryPage);
if ("IntersectionObserver" in window) {
  new IntersectionObserver((entries) => {
    if (entries.some((e) => e.isIntersecting) && gallery.page > 0) loadGalleryPage();
  }, { rootMargin: "600px 0px" }).observe($("load-more").parentElement);
}

// ---------- Lightbox ----------
const lightbox = $("lightbox");
let current = null; // { list, index }

function openLightbox(list, index) {
  current = { list, index };
  showCurrent();
  if (!lightbox.open) lightbox.showModal();
  $("lightbox-close").focus();
}

function showCurrent() {
  const photo = current.list[current.index];
  const img = $("lightbox-image");
  img.src = largeUrl(photo);
  img.alt = photo.filename || "Photo";
  if (photo.image_width && photo.image_height) {
    img.width = photo.image_width;
    img.height = photo.image_height;
  } else {
    img.removeAttribute("width");
    img.removeAttribute("height");
  }
  const position = `${current.index + 1} / ${current.list.length}`;
  const confidence = typeof photo.confidence === "number" ? ` · ${confidenceText(photo.confidence)}` : "";
  $("lightbox-caption").textContent = `${photo.filename || "Photo"}${confidence} · ${position}`;
  $("lightbox-select").checked = selection.has(photoId(photo));
  $("lightbox-prev").disabled = current.index === 0;
  $("lightbox-next").disabled = current.index >= current.list.length - 1;
}

function step(delta) {
  const index = current.index + delta;
  if (index < 0 || index >= current.list.length) return;
  current.index = index;
  showCurrent();
}
$("lightbox-prev").addEventListener("click", () => step(-1));
$("lightbox-next").addEventListener("click", () => step(1));
$("lightbox-close").addEventListener("click", () => lightbox.close());
$("lightbox-select").addEventListener("change", (e) => toggleSelected(current.list[current.index], e.target.checked));
$("lightbox-download").addEventListener("click", () => downloadPhoto(current.list[current.index]));
lightbox.addEventListener("keydown", (key) => {
  if (key.key === "ArrowLeft") step(-1);
  else if (key.key === "ArrowRight") step(1);
});
lightbox.addEventListener("click", (click) => { if (click.target === lightbox) lightbox.close(); });
let touchStart = null;
lightbox.addEventListener("touchstart", (t) => { touchStart = t.touches[0].clientX; }, { passive: true });
lightbox.addEventListener("touchend", (t) => {
  if (touchStart === null) return;
  const dx = t.changedTouches[0].clientX - touchStart;
  if (Math.abs(dx) > 50) step(dx < 0 ? 1 : -1);
  touchStart = null;
});

// ---------- Downloads ----------
function notify(message, kind = "") {
  setStatus($("page-status"), message, kind);
  if (message && kind !== "error") setTimeout(() => { if ($("page-status").textContent === message) setStatus($("page-status"), ""); }, 6000);
}

async function downloadPhoto(photo) {
  const id = photoId(photo);
  const name = photo.filename || "photo.jpg";
  try {
    const response = await apiResponse(
      `/api/events/${encodeURIComponent(eventId)}/images/${encodeURIComponent(id)}/download`,
      { headers: eventHeaders(eventId) });
    const type = response.headers.get("content-type") || "";
    if (type.includes("application/json")) {
      const link = await response.json();
      location.assign(link.download_url); // a signed link that saves under the photo's name
      return;
    }
    saveBlob(await response.blob(), downloadName(response, name));
  } catch (error) {
    if (error.status === PRIVATE_REFUSAL && event.is_private) { forgetUnlockToken(eventId); showLocked(); return; }
    notify(`${name} could not be downloaded: ${error.message}`, "error");
  }
}

$("download-zip").addEventListener("click", async () => {
  const ids = [...selection.keys()];
  if (!ids.length) return;
  const button = $("download-zip");
  setBusy(button, true, "Preparing ZIP…");
  try {
    const parts = Math.ceil(ids.length / MAX_ZIP_PHOTOS);
    for (let part = 0; part < parts; part += 1) {
      const chunk = ids.slice(part * MAX_ZIP_PHOTOS, (part + 1) * MAX_ZIP_PHOTOS);
      const response = await apiResponse(`/api/events/${encodeURIComponent(eventId)}/matches/download`, {
        method: "POST",
        headers: eventHeaders(eventId, { "Content-Type": "application/json" }),
        body: JSON.stringify({ image_ids: chunk }),
      });
      let name = downloadName(response, "photos.zip");
      if (parts > 1) name = name.replace(/\.zip$/i, `-${part + 1}.zip`);
      saveBlob(await response.blob(), name);
    }
    notify(`Your ZIP with ${plural(ids.length, "photo")} is downloading.`, "success");
  } catch (error) {
    if (error.status === PRIVATE_REFUSAL && event.is_private) { forgetUnlockToken(eventId); showLocked(); return; }
    notify(`The ZIP could not be made: ${error.message}`, "error");
  } finally {
    setBusy(button, false);
  }
});
$("clear-selection").addEventListener("click", () => {
  for (const photo of [...selection.values()]) toggleSelected(photo, false);
});

// ---------- Start ----------
async function showContent() {
  try {
    await loadReadiness(); // a private event without a valid token is refused here
    $("locked").hidden = true;
    $("content").hidden = false;
    await loadGalleryPage();
  } catch (error) {
    if (error.status !== PRIVATE_REFUSAL) notify(error.message, "error");
  }
}

function showCameraButtonOnPhones() {
  const touch = window.matchMedia("(pointer: coarse)").matches;
  for (const node of document.querySelectorAll(".camera-only")) node.hidden = !touch;
}

async function start() {
  showCameraButtonOnPhones();
  if (!eventId) {
    $("event-name").textContent = "Choose an event";
    notify("Pick your event on the events page first.");
    $("page-status").append(" ", el("a", { href: "/" }, "See all events"));
    return;
  }
  try {
    const events = await apiFetch("/api/events");
    event = events.find((e) => e.id === eventId) || null;
  } catch (error) {
    $("event-name").textContent = "Event";
    notify(error.message, "error");
    return;
  }
  if (!event) {
    $("event-name").textContent = "Event not found";
    notify("This event does not exist or is no longer available.", "error");
    return;
  }
  renderEvent();
  // Administrators signed in on this browser see private events without a key, so a
  // private event asks for its key only once the service has refused the visit.
  await showContent();
}

start();
