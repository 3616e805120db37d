// Small helpers shared by the pages: JSON calls that turn the service's `detail`
// answers into plain-language errors, the private-event unlock tokens kept for the
// browser session, and a tiny DOM builder.
export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const FIELD_NAMES = {
  name: "Name", email: "E-mail", event_code: "Event code", file: "File", bib_number: "Bib number",
  access_key: "Access key", username: "User name", password: "Password", image_ids: "Photos",
  automatch_lookback_days: "Days to look back",
};

function describeProblem(problem) {
  const field = (problem.loc || []).filter((part) => !["body", "query", "path", "form"].includes(part)).join(".");
  const label = FIELD_NAMES[field] || field;
  const message = String(problem.msg || "is not valid").replace(/^field required$/i, "is required");
  return label ? `${label}: ${message}` : message;
}

// Turns a `detail` (a text, or the list of problems of a refused request) into one sentence.
export function describe(detail, status) {
  if (typeof detail === "string" && detail.trim()) return detail;
  if (Array.isArray(detail) && detail.length) return detail.map(describeProblem).join("; ");
  if (status === 413) return "The file is too large for the server.";
  if (status >= 500) return "The server ran into a problem. Please try again in a moment.";
  return `The request failed (HTTP ${status}).`;
}

async function readBody(response) {
  const type = response.headers.get("content-type") || "";
  if (type.includes("application/json")) {
    try { return await response.json(); } catch { return null; }
  }
  return await response.text();
}

export async function apiFetch(path, options = {}) {
  const response = await apiResponse(path, options);
  if (response.status === 204) return null;
  return await readBody(response);
}

// Like apiFetch, but answers the Response itself (for downloads) once it is known to be a success.
export async function apiResponse(path, options = {}) {
  let response;
  try {
    response = await fetch(path, { credentials: "same-origin", ...options });
  } catch (error) {
    if (error && error.name === "AbortError") throw error;
    throw new ApiError(0, "Could not reach the server. Check your connection and try again.");
  }
  if (!response.ok) {
    const body = await readBody(response);
    throw new ApiError(response.status, describe(body && body.detail, response.status));
  }
  return response;
}

export function formBody(fields) {
  const form = new FormData();
  for (const [key, value] of Object.entries(fields)) {
    if (value === undefined || value === null) continue;
    if (Array.isArray(value)) value.forEach((item) => form.append(key, item));
    else form.append(key, value);
  }
  return form;
}

// ---- Private events: the unlock token lives for the browser session only. ----
const TOKEN_PREFIX = "orlune.unlock.";

export function unlockToken(eventId) {
  try {
    const saved = JSON.parse(sessionStorage.getItem(TOKEN_PREFIX + eventId) || "null");
    if (!saved || !saved.token) return null;
    if (saved.expires_at && saved.expires_at * 1000 < Date.now()) {
      sessionStorage.removeItem(TOKEN_PREFIX + eventId);
      return null;
    }
    return saved.token;
  } catch {
    return null;
  }
}

export function saveUnlockToken(eventId, answer) {
  sessionStorage.setItem(TOKEN_PREFIX + eventId, JSON.stringify({ token: answer.token, expires_at: answer.expires_at }));
}

export function forgetUnlockToken(eventId) {
  sessionStorage.removeItem(TOKEN_PREFIX + eventId);
}

export function eventHeaders(eventId, extra = {}) {
  const token = unlockToken(eventId);
  return token ? { ...extra, "X-Event-Unlock-Token": token } : { ...extra };
}

// ---- Formatting ----
export function formatDate(text) {
  if (!text) return "";
  const [y, m, d] = text.slice(0, 10).split("-").map(Number);
  if (!y || !m || !d) return text;
  return new Date(Date.UTC(y, m - 1, d)).toLocaleDateString(undefined, {
    year: "numeric", month: "short", day: "numeric", timeZone: "UTC",
  });
}

export function plural(count, one, many = `${one}s`) {
  return `${count} ${count === 1 ? one : many}`;
}

export function formatBytes(bytes) {
  if (!bytes) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit += 1; }
  return `${value.toFixed(value < 10 && unit ? 1 : 0)} ${units[unit]}`;
}

// The extensions the service accepts as photos.
export const IMAGE_EXTENSIONS = [".bmp", ".gif", ".jpg", ".jpeg", ".png", ".tif", ".tiff", ".heic", ".webp"];

export function isImageFilename(name) {
  const base = String(name || "").split(/[\\/]/).pop();
  const dot = base.lastIndexOf(".");
  return dot >= 0 && IMAGE_EXTENSIONS.includes(base.slice(dot).toLowerCase());
}

// The file name a download should be saved under, from its Content-Disposition header.
export function downloadName(response, fallback) {
  const header = response.headers.get("content-disposition") || "";
  const extended = /filename\*=UTF-8''([^;]+)/i.exec(header);
  if (extended) {
    try { return decodeURIComponent(extended[1]); } catch { /* fall through */ }
  }
  const plain = /filename="([^"]+)"/i.exec(header) || /filename=([^;]+)/i.exec(header);
  return plain ? plain[1].trim() : fallback;
}

export function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = el("a", { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (key === "dataset") Object.assign(node.dataset, value);
    else node.setAttribute(key, value === true ? "" : value);
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// Shows a message in a status element; kind is "", "error" or "success".
export function setStatus(node, message, kind = "") {
  node.textContent = message || "";
  node.hidden = !message;
  node.classList.toggle("error", kind === "error");
  node.classList.toggle("success", kind === "success");
}
