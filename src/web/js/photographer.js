// The photographer upload page: check the event code and e-mail, choose photos or a
// whole folder, skip the names already uploaded, upload with a small parallel queue.
import { apiFetch, isImageFilename, plural, setStatus } from "./api.js";
import { UploadQueue } from "./upload-queue.js";

const $ = (id) => document.getElementById(id);
const checkForm = $("check");
let who = null; // { event_code, email, answer, uploaded: Set }
let pending = [];

const queue = new UploadQueue({
  list: $("upload-list"),
  url: "/api/photographer/upload-file",
  parallel: 3,
  makeForm: (file) => {
    const form = new FormData();
    form.append("event_code", who.event_code);
    form.append("email", who.email);
    form.append("file", file, file.name);
    return form;
  },
  onChange: (s) => {
    if (!s.total) return;
    const finished = s.done + s.failed;
    $("overall").value = Math.round((finished / s.total) * 100);
    const running = s.waiting + s.uploading;
    $("upload-summary").textContent = running
      ? `Uploading: ${s.done} of ${s.total} done${s.failed ? `, ${s.failed} failed` : ""}…`
      : summaryText(s);
  },
});

let lastSkipped = 0;
function summaryText(s) {
  const parts = [`${plural(s.done, "photo")} uploaded`];
  if (lastSkipped) parts.push(`${lastSkipped} skipped (already uploaded)`);
  if (s.failed) parts.push(`${s.failed} failed`);
  return `Finished: ${parts.join(", ")}.`;
}

function showTarget() {
  const a = who.answer;
  const quality = a.photo_quality && a.photo_quality !== "original"
    ? ` Photos larger than ${a.photo_quality.toUpperCase()} are reduced to that size.` : "";
  $("upload-target").textContent =
    `Uploading to “${a.event_name}” as ${a.photographer_name}. ${plural(who.uploaded.size, "photo")} already uploaded.${quality}`;
}

checkForm.addEventListener("input", () => setStatus($("check-status"), ""));
checkForm.addEventListener("submit", async (submit) => {
  submit.preventDefault();
  const code = checkForm.event_code.value.trim();
  const email = checkForm.email.value.trim();
  const out = $("check-status");
  if (!/^\d{8}$/.test(code)) { setStatus(out, "The event code has 8 digits.", "error"); checkForm.event_code.focus(); return; }
  if (!email || !email.includes("@")) { setStatus(out, "Enter your e-mail address.", "error"); checkForm.email.focus(); return; }
  $("check-button").disabled = true;
  setStatus(out, "Checking…");
  try {
    const form = new FormData();
    form.append("event_code", code);
    form.append("email", email);
    const answer = await apiFetch("/api/photographer/validate-upload", { method: "POST", body: form });
    who = { event_code: code, email, answer, uploaded: new Set(answer.uploaded_filenames || []) };
    setStatus(out, "");
    checkForm.hidden = true;
    $("lead").hidden = true;
    $("upload").hidden = false;
    showTarget();
    $("upload-title").focus?.();
  } catch (error) {
    setStatus(out, error.message, "error");
  } finally {
    $("check-button").disabled = false;
  }
});

$("change-event").addEventListener("click", () => {
  if (queue.busy) return;
  who = null;
  pending = [];
  queue.clear();
  $("progress-box").hidden = true;
  $("upload").hidden = true;
  $("lead").hidden = false;
  checkForm.hidden = false;
  $("selection-summary").textContent = "";
  $("start-upload").disabled = true;
  checkForm.event_code.focus();
});

function choose(files) {
  const all = [...files];
  const photos = all.filter((f) => isImageFilename(f.name));
  const seen = new Set();
  pending = [];
  let already = 0;
  let repeated = 0;
  for (const file of photos) {
    if (who.uploaded.has(file.name)) { already += 1; continue; }
    if (seen.has(file.name)) { repeated += 1; continue; }
    seen.add(file.name);
    pending.push(file);
  }
  lastSkipped = already;
  const notes = [];
  if (already) notes.push(`${already} already uploaded and skipped`);
  if (repeated) notes.push(`${repeated} with a repeated name skipped`);
  if (all.length > photos.length) notes.push(`${plural(all.length - photos.length, "file")} that ${all.length - photos.length === 1 ? "is" : "are"} not a photo ignored`);
  $("selection-summary").textContent = `${plural(pending.length, "photo")} ready to upload${notes.length ? ` (${notes.join(", ")})` : ""}.`;
  $("start-upload").disabled = pending.length === 0;
  $("start-upload").textContent = pending.length ? `Upload ${plural(pending.length, "photo")}` : "Upload";
}
$("pick-files").addEventListener("change", (e) => { choose(e.target.files); e.target.value = ""; });
$("pick-folder").addEventListener("change", (e) => { choose(e.target.files); e.target.value = ""; });

async function refreshUploaded() {
  try {
    const form = new FormData();
    form.append("event_code", who.event_code);
    form.append("email", who.email);
    const answer = await apiFetch("/api/photographer/uploaded-filenames", { method: "POST", body: form });
    who.uploaded = new Set(answer.filenames || []);
    showTarget();
  } catch { /* the list is a convenience; the summary above still stands */ }
}

async function run(startQueue) {
  $("start-upload").disabled = true;
  $("retry-failed").hidden = true;
  $("change-event").disabled = true;
  $("progress-box").hidden = false;
  window.addEventListener("beforeunload", warnLeaving);
  const summary = await startQueue();
  window.removeEventListener("beforeunload", warnLeaving);
  $("change-event").disabled = false;
  $("retry-failed").hidden = summary.failed === 0;
  const out = $("upload-summary");
  out.textContent = summaryText(summary);
  out.classList.toggle("error", summary.failed > 0);
  out.classList.toggle("success", summary.failed === 0);
  await refreshUploaded();
}

function warnLeaving(e) { e.preventDefault(); e.returnValue = ""; }

$("start-upload").addEventListener("click", () => {
  if (!pending.length) return;
  queue.clear();
  queue.add(pending);
  pending = [];
  $("selection-summary").textContent = "";
  $("start-upload").textContent = "Upload";
  run(() => queue.start());
});
$("retry-failed").addEventListener("click", () => run(() => queue.retryFailed()));

// Folder picking is a desktop feature; phones offer the photo library instead.
if (!("webkitdirectory" in document.createElement("input")) || window.matchMedia("(pointer: coarse)").matches) {
  for (const node of document.querySelectorAll(".folder-only")) node.hidden = true;
}
