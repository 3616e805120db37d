// The administration page: sign-in, events (create, edit, private keys, readiness),
// photographers, photo upload to an event, and the administrator settings.
import { ApiError, apiFetch, el, formatBytes, formatDate, isImageFilename, plural, setStatus } from "./api.js";
import { setupTabs } from "./tabs.js";
import { UploadQueue } from "./upload-queue.js";

const $ = (id) => document.getElementById(id);
const login = $("login");
const settingsForm = $("settings");

let photographers = [];
let events = [];
// Events this page created or changed, and the access keys it has seen, so they stay
// visible even when the event list the service offers leaves them out (inactive events,
// keys that the public list does not carry).
const knownEvents = new Map();
const knownKeys = new Map();
let hasAdminEventList = true;

function notify(message, kind = "") {
  setStatus($("console-status"), message, kind);
}

function show(signedIn) {
  $("checking").hidden = true;
  login.hidden = signedIn;
  $("console").hidden = !signedIn;
}

// ---------- Sign-in ----------
async function start() {
  try {
    const me = await apiFetch("/api/admin/me");
    $("who").textContent = `Signed in as ${me.username}`;
    show(true);
    await Promise.all([loadPhotographers(), loadSettings()]);
    await loadEvents();
  } catch (error) {
    show(false);
    if (!(error instanceof ApiError) || error.status !== 401) setStatus($("login-status"), error.message, "error");
    login.password.focus();
  }
}

login.addEventListener("submit", async (event) => {
  event.preventDefault();
  const out = $("login-status");
  setStatus(out, "");
  $("login-button").disabled = true;
  try {
    await apiFetch("/api/admin/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username: login.username.value.trim(), password: login.password.value }),
    });
    login.password.value = "";
    await start();
  } catch (error) {
    setStatus(out, error.status === 422 ? "Enter your user name and password." : error.message, "error");
  } finally {
    $("login-button").disabled = false;
  }
});

$("logout").addEventListener("click", async () => {
  try { await apiFetch("/api/admin/logout", { method: "POST" }); } catch { /* the cookie is gone either way */ }
  show(false);
});

// Any 401 later on means the session ended: back to the sign-in form.
async function adminCall(path, options) {
  try {
    return await apiFetch(path, options);
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) {
      show(false);
      setStatus($("login-status"), "Your session has ended. Please sign in again.", "error");
    }
    throw error;
  }
}

// ---------- Tabs ----------
setupTabs(["tab-events", "tab-photographers", "tab-settings"].map($));

// ---------- Events ----------
async function fetchEventList() {
  if (hasAdminEventList) {
    try {
      return await adminCall("/api/admin/events");
    } catch (error) {
      if (!(error instanceof ApiError) || (error.status !== 404 && error.status !== 405)) throw error;
      hasAdminEventList = false;
    }
  }
  return await adminCall("/api/events");
}

async function loadEvents() {
  try {
    const listed = await fetchEventList();
    const byId = new Map(listed.map((e) => [e.id, e]));
    for (const [id, known] of knownEvents) if (!byId.has(id)) byId.set(id, known);
    events = [...byId.values()];
    for (const e of events) if (e.private_access_key) knownKeys.set(e.id, e.private_access_key);
    $("events-note").textContent = hasAdminEventList ? "" :
      "Only active events are listed here; an access key is shown once this page has created or renewed it.";
    renderEvents();
    renderUploadEvents();
    await Promise.all(events.map(loadReadiness));
  } catch (error) {
    notify(`The events could not be loaded: ${error.message}`, "error");
  }
}

function smallPicture(url, name, className) {
  if (url) return el("div", { class: className }, el("img", { src: url, alt: "", loading: "lazy" }));
  const initials = name.split(/\s+/).filter(Boolean).slice(0, 2).map((w) => w[0].toUpperCase()).join("");
  return el("div", { class: `${className} no-image`, "aria-hidden": "true" }, initials);
}

function photographerNames(event) {
  return (event.photographers || []).map((p) => p.name).join(", ");
}

function eventRow(event) {
  const key = knownKeys.get(event.id);
  const badges = el("span", { class: "badges" },
    event.is_private ? el("span", { class: "tag private" }, "Private") : el("span", { class: "tag" }, "Public"),
    event.active === false ? el("span", { class: "tag muted" }, "Inactive") : null,
    event.bib_search_enabled ? el("span", { class: "tag" }, "Bib search") : null,
    event.watermark_enabled ? el("span", { class: "tag" }, "Watermark") : null);
  const privateLine = event.is_private ? el("p", { class: "key-line" },
    "Access key: ",
    key ? el("code", { class: "access-key", dataset: { eventId: event.id } }, key) : el("span", { class: "meta" }, "hidden"),
    " ",
    el("button", { type: "button", class: "link-button", onclick: () => renewKey(event) }, key ? "Renew key" : "Show a new key")) : null;
  return el("li", { class: "admin-item", dataset: { eventId: event.id } },
    smallPicture(event.thumbnail_url, event.name, "thumb-small"),
    el("div", { class: "info" },
      el("h3", {}, el("a", { href: `/search?event=${encodeURIComponent(event.id)}` }, event.name), " ", badges),
      el("p", { class: "meta" },
        el("span", {}, event.event_date ? formatDate(event.event_date) : "No date"),
        el("span", {}, "Code ", el("code", { class: "event-code" }, event.event_code || "—")),
        el("span", {}, plural(event.image_count || 0, "photo")),
        el("span", {}, formatBytes(event.storage_bytes || 0)),
        event.photo_quality && event.photo_quality !== "original" ? el("span", {}, `Max ${event.photo_quality.toUpperCase()}`) : null),
      event.photographers && event.photographers.length ? el("p", { class: "meta" }, `Photographers: ${photographerNames(event)}`) : null,
      privateLine,
      el("p", { class: "readiness-line meta", dataset: { readiness: event.id } }, "Readiness: checking…")),
    el("div", { class: "actions" },
      el("button", { type: "button", class: "secondary small", onclick: () => openEventForm(event) }, "Edit"),
      el("button", { type: "button", class: "secondary small", onclick: () => chooseUploadEvent(event) }, "Upload photos")));
}

function renderEvents() {
  $("event-list").replaceChildren(...(events.length ? events.map(eventRow)
    : [el("li", { class: "empty" }, "No events yet. Create the first one.")]));
}

async function loadReadiness(event) {
  const line = document.querySelector(`[data-readiness="${event.id}"]`);
  if (!line) return;
  try {
    const r = await adminCall(`/api/events/${encodeURIComponent(event.id)}/readiness`);
    line.textContent = r.total_photos
      ? `Readiness: faces ${r.face_ready_pct}% (${r.face_indexed} of ${r.total_photos}), bibs ${r.bib_ready_pct}% (${r.bib_tagged} of ${r.total_photos})`
      : "Readiness: no photos yet";
  } catch (error) {
    line.textContent = `Readiness: ${error.status === 404 ? "not available (inactive event)" : error.message}`;
  }
}

async function renewKey(event) {
  const hadKey = knownKeys.has(event.id);
  if (hadKey && !confirm(`Renew the access key of “${event.name}”? The old key stops working for new visitors.`)) return;
  try {
    const answer = await adminCall(`/api/events/${encodeURIComponent(event.id)}/regenerate-private-key`, { method: "POST" });
    knownKeys.set(event.id, answer.private_access_key);
    remember(answer);
    notify(`New access key for “${answer.name}”: ${answer.private_access_key}`, "success");
    await loadEvents();
  } catch (error) {
    notify(error.message, "error");
  }
}

function remember(event) {
  const { private_access_key: key, ...rest } = event;
  knownEvents.set(event.id, rest);
  if (key) knownKeys.set(event.id, key);
}

// ---------- Event form ----------
const eventDialog = $("event-dialog");
const eventForm = $("event-form");
let editing = null;

function currentFile(node, url, label) {
  node.textContent = url ? `${label} is set; choose a file to replace it.` : "";
}

function openEventForm(event = null) {
  editing = event;
  eventForm.reset();
  setStatus($("event-form-status"), "");
  $("event-form-title").textContent = event ? `Edit “${event.name}”` : "New event";
  $("event-save").textContent = event ? "Save changes" : "Create event";
  const f = eventForm.elements;
  f.name.value = event ? event.name : "";
  f.description.value = event ? event.description || "" : "";
  f.event_date.value = event && event.event_date ? event.event_date.slice(0, 10) : "";
  f.photo_quality.value = event ? event.photo_quality || "original" : "original";
  f.active.checked = event ? event.active !== false : true;
  f.bib_search_enabled.checked = event ? !!event.bib_search_enabled : false;
  f.is_private.checked = event ? !!event.is_private : false;
  f.watermark_enabled.checked = event ? !!event.watermark_enabled : false;
  const assigned = new Set(event ? event.photographer_ids || [] : []);
  $("ev-photographers").replaceChildren(...(photographers.length ? photographers.map((p) =>
    el("label", { class: "check" },
      el("input", { type: "checkbox", name: "photographer_ids", value: p.id, checked: assigned.has(p.id) }),
      ` ${p.name}`)) : [el("span", { class: "meta" }, "No photographers yet (add them on the Photographers tab).")]));
  currentFile($("ev-thumbnail-current"), event && event.thumbnail_url, "A card image");
  currentFile($("ev-wm-portrait-current"), event && event.watermark_portrait_url, "A portrait watermark");
  currentFile($("ev-wm-landscape-current"), event && event.watermark_landscape_url, "A landscape watermark");
  $("ev-watermarks").hidden = !f.watermark_enabled.checked;
  eventDialog.showModal();
  f.name.focus();
}

$("ev-watermark").addEventListener("change", (e) => { $("ev-watermarks").hidden = !e.target.checked; });
$("new-event").addEventListener("click", () => openEventForm(null));
$("event-cancel").addEventListener("click", () => eventDialog.close());

eventForm.addEventListener("submit", async (submit) => {
  submit.preventDefault();
  const f = eventForm.elements;
  const out = $("event-form-status");
  if (!f.name.value.trim()) { setStatus(out, "Give the event a name.", "error"); f.name.focus(); return; }
  const form = new FormData();
  form.append("name", f.name.value.trim());
  form.append("description", f.description.value.trim());
  if (f.event_date.value) form.append("event_date", f.event_date.value);
  form.append("photo_quality", f.photo_quality.value);
  for (const name of ["active", "bib_search_enabled", "is_private", "watermark_enabled"]) {
    form.append(name, f[name].checked ? "true" : "false");
  }
  for (const box of eventForm.querySelectorAll('input[name="photographer_ids"]:checked')) form.append("photographer_ids", box.value);
  for (const name of ["thumbnail", "watermark_portrait", "watermark_landscape"]) {
    const file = f[name].files[0];
    if (file) form.append(name, file, file.name);
  }
  const wasPrivate = editing ? !!editing.is_private : false;
  $("event-save").disabled = true;
  setStatus(out, "");
  try {
    const saved = editing
      ? await adminCall(`/api/events/${encodeURIComponent(editing.id)}`, { method: "PUT", body: form })
      : await adminCall("/api/events", { method: "POST", body: form });
    remember(saved);
    if (!saved.is_private) knownKeys.delete(saved.id);
    // A new (or newly private) event's key has not been handed out yet; the answer does not
    // carry it, so renew it once to show the administrator a key to share.
    if (saved.is_private && !wasPrivate && !saved.private_access_key) {
      const keyed = await adminCall(`/api/events/${encodeURIComponent(saved.id)}/regenerate-private-key`, { method: "POST" });
      remember(keyed);
    }
    eventDialog.close();
    await loadEvents();
    if (!editing) chooseUploadEvent(saved, false);
    const key = knownKeys.get(saved.id);
    notify(`${editing ? "Saved" : "Created"} “${saved.name}”. Event code for photographers: ${saved.event_code}.` +
      (saved.is_private && key ? ` Access key for visitors: ${key}.` : ""), "success");
  } catch (error) {
    setStatus(out, error.message, "error");
  } finally {
    $("event-save").disabled = false;
  }
});

// ---------- Photographers ----------
async function loadPhotographers() {
  try {
    photographers = await adminCall("/api/photographers");
    renderPhotographers();
  } catch (error) {
    notify(`The photographers could not be loaded: ${error.message}`, "error");
  }
}

function renderPhotographers() {
  $("photographer-list").replaceChildren(...(photographers.length ? photographers.map((p) =>
    el("li", { class: "admin-item", dataset: { photographerId: p.id } },
      smallPicture(p.thumbnail_url, p.name, "thumb-small round"),
      el("div", { class: "info" },
        el("h3", {}, p.name),
        el("p", { class: "meta" },
          el("span", {}, p.email), p.phone ? el("span", {}, p.phone) : null, p.city ? el("span", {}, p.city) : null)),
      el("div", { class: "actions" },
        el("button", { type: "button", class: "secondary small", onclick: () => openPhotographerForm(p) }, "Edit"),
        el("button", { type: "button", class: "danger small", onclick: () => deletePhotographer(p) }, "Delete"))))
    : [el("li", { class: "empty" }, "No photographers yet.")]));
  const select = $("upload-photographer");
  const chosen = select.value;
  select.replaceChildren(el("option", { value: "" }, "None"), ...photographers.map((p) => el("option", { value: p.id }, p.name)));
  select.value = photographers.some((p) => p.id === chosen) ? chosen : "";
}

const phDialog = $("photographer-dialog");
const phForm = $("photographer-form");
let editingPhotographer = null;

function openPhotographerForm(p = null) {
  editingPhotographer = p;
  phForm.reset();
  setStatus($("ph-form-status"), "");
  $("ph-form-title").textContent = p ? `Edit ${p.name}` : "New photographer";
  const f = phForm.elements;
  f.name.value = p ? p.name : "";
  f.email.value = p ? p.email : "";
  f.phone.value = p ? p.phone || "" : "";
  f.city.value = p ? p.city || "" : "";
  f.date_of_birth.value = p && p.date_of_birth ? p.date_of_birth.slice(0, 10) : "";
  phDialog.showModal();
  f.name.focus();
}
$("new-photographer").addEventListener("click", () => openPhotographerForm(null));
$("ph-cancel").addEventListener("click", () => phDialog.close());

phForm.addEventListener("submit", async (submit) => {
  submit.preventDefault();
  const f = phForm.elements;
  const out = $("ph-form-status");
  if (!f.name.value.trim()) { setStatus(out, "Enter the photographer's name.", "error"); f.name.focus(); return; }
  if (!f.email.value.trim() || !f.email.checkValidity()) { setStatus(out, "Enter a valid e-mail address.", "error"); f.email.focus(); return; }
  const form = new FormData();
  for (const name of ["name", "email", "phone", "city", "date_of_birth"]) {
    const value = f[name].value.trim();
    if (value) form.append(name, value);
  }
  const file = f.thumbnail.files[0];
  if (file) form.append("thumbnail", file, file.name);
  $("ph-save").disabled = true;
  try {
    const p = editingPhotographer;
    const saved = p
      ? await adminCall(`/api/photographers/${encodeURIComponent(p.id)}`, { method: "PUT", body: form })
      : await adminCall("/api/photographers", { method: "POST", body: form });
    phDialog.close();
    notify(`${p ? "Saved" : "Added"} ${saved.name}.`, "success");
    await loadPhotographers();
    await loadEvents();
  } catch (error) {
    setStatus(out, error.message, "error");
  } finally {
    $("ph-save").disabled = false;
  }
});

async function deletePhotographer(p) {
  if (!confirm(`Delete ${p.name}? Their photos stay in the events.`)) return;
  try {
    await adminCall(`/api/photographers/${encodeURIComponent(p.id)}`, { method: "DELETE" });
    notify(`Deleted ${p.name}.`, "success");
    await loadPhotographers();
    await loadEvents();
  } catch (error) {
    notify(error.message, "error");
  }
}

// ---------- Upload photos to an event ----------
let pending = [];
let uploadEventId = "";

function renderUploadEvents() {
  const select = $("upload-event");
  const chosen = select.value || uploadEventId;
  select.replaceChildren(el("option", { value: "" }, "Choose an event"),
    ...events.map((e) => el("option", { value: e.id }, e.name)));
  select.value = events.some((e) => e.id === chosen) ? chosen : "";
}

function chooseUploadEvent(event, scroll = true) {
  uploadEventId = event.id;
  renderUploadEvents();
  $("upload-event").value = event.id;
  if (scroll) {
    $("upload-panel").scrollIntoView({ behavior: "smooth", block: "start" });
    $("upload-event").focus({ preventScroll: true });
  }
}

const queue = new UploadQueue({
  list: $("upload-list"),
  parallel: 2,
  url: "",
  makeForm: (file) => {
    const form = new FormData();
    form.append("file", file, file.name);
    if (queue.photographerId) form.append("photographer_id", queue.photographerId);
    return form;
  },
  onChange: (s) => {
    if (!s.total) return;
    $("upload-overall").value = Math.round(((s.done + s.failed) / s.total) * 100);
    $("upload-summary").textContent = s.waiting + s.uploading
      ? `Uploading: ${s.done} of ${s.total} done${s.failed ? `, ${s.failed} failed` : ""}…`
      : `Finished: ${plural(s.done, "photo")} uploaded${s.failed ? `, ${s.failed} failed` : ""}.`;
  },
});

function chooseFiles(files) {
  const all = [...files];
  pending = all.filter((f) => isImageFilename(f.name));
  const ignored = all.length - pending.length;
  $("upload-chosen").textContent = `${plural(pending.length, "photo")} chosen${ignored ? `, ${plural(ignored, "other file")} ignored` : ""}.`;
  $("upload-start").disabled = pending.length === 0;
}
$("upload-files").addEventListener("change", (e) => { chooseFiles(e.target.files); e.target.value = ""; });
$("upload-folder").addEventListener("change", (e) => { chooseFiles(e.target.files); e.target.value = ""; });

async function runUpload(startQueue) {
  $("upload-start").disabled = true;
  $("upload-retry").hidden = true;
  $("upload-progress").hidden = false;
  const summary = await startQueue();
  $("upload-retry").hidden = summary.failed === 0;
  const out = $("upload-summary");
  out.classList.toggle("error", summary.failed > 0);
  out.classList.toggle("success", summary.failed === 0);
  await loadEvents();
}

$("upload-start").addEventListener("click", () => {
  const eventId = $("upload-event").value;
  if (!eventId) {
    setStatus($("upload-summary"), "Choose the event first.", "error");
    $("upload-progress").hidden = false;
    $("upload-event").focus();
    return;
  }
  if (!pending.length) return;
  uploadEventId = eventId;
  queue.options.url = `/api/events/${encodeURIComponent(eventId)}/images`;
  queue.photographerId = $("upload-photographer").value;
  queue.clear();
  queue.add(pending);
  pending = [];
  $("upload-chosen").textContent = "";
  runUpload(() => queue.start());
});
$("upload-retry").addEventListener("click", () => runUpload(() => queue.retryFailed()));

// A message about a form goes away as soon as the form is changed.
for (const [form, status] of [[eventForm, "event-form-status"], [phForm, "ph-form-status"], [login, "login-status"]]) {
  form.addEventListener("input", () => setStatus($(status), ""));
}

// ---------- Settings ----------
async function loadSettings() {
  const settings = await adminCall("/api/admin/settings");
  settingsForm.index_on_upload.checked = settings.index_on_upload;
  settingsForm.photographer_assignment_emails_enabled.checked = settings.photographer_assignment_emails_enabled;
  settingsForm.automatch_lookback_days.value = settings.automatch_lookback_days;
  $("settings-status").textContent =
    settings.updated_at ? `Last changed ${new Date(settings.updated_at).toLocaleString()}.` : "Defaults in use.";
}

settingsForm.addEventListener("submit", async (event) => {
  event.preventDefault();
  const out = $("settings-status");
  try {
    await adminCall("/api/admin/settings", {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        index_on_upload: settingsForm.index_on_upload.checked,
        photographer_assignment_emails_enabled: settingsForm.photographer_assignment_emails_enabled.checked,
        automatch_lookback_days: Number(settingsForm.automatch_lookback_days.value),
      }),
    });
    await loadSettings();
    out.textContent = `Saved. ${out.textContent}`;
  } catch (error) {
    out.textContent = error.message;
  }
});

start();
