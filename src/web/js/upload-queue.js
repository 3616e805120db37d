// A small parallel upload queue with per-file progress, used by the photographer and
// administrator pages. Each file is sent as its own multipart request (XMLHttpRequest,
// so the browser reports upload progress); failed files can be retried.
import { describe, el, formatBytes } from "./api.js";

function send(url, form, headers, onProgress) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("POST", url);
    request.withCredentials = true;
    for (const [name, value] of Object.entries(headers || {})) request.setRequestHeader(name, value);
    request.upload.addEventListener("progress", (event) => {
      if (event.lengthComputable) onProgress(event.loaded / event.total);
    });
    request.addEventListener("load", () => {
      let body = null;
      try { body = JSON.parse(request.responseText); } catch { body = null; }
      if (request.status >= 200 && request.status < 300) resolve(body);
      else reject(new Error(describe(body && body.detail, request.status)));
    });
    request.addEventListener("error", () => reject(new Error("Connection lost. Check your network and retry.")));
    request.addEventListener("abort", () => reject(new Error("Upload cancelled.")));
    request.send(form);
  });
}

const STATE_TEXT = { waiting: "Waiting", uploading: "Uploading", done: "Uploaded", failed: "Failed" };

export class UploadQueue {
  // options: list (element for the rows), url, makeForm(file) → FormData, headers(),
  // parallel (default 3), onChange(summary) after every state change.
  constructor(options) {
    this.options = { parallel: 3, ...options };
    this.items = [];
    this.running = 0;
  }

  add(files) {
    for (const file of files) {
      const bar = el("progress", { max: 100, value: 0, "aria-label": `Upload progress of ${file.name}` });
      const state = el("span", { class: "state" }, STATE_TEXT.waiting);
      const message = el("span", { class: "message" });
      const row = el("li", { class: "upload-row waiting" },
        el("span", { class: "name", title: file.webkitRelativePath || file.name }, file.name),
        el("span", { class: "size" }, formatBytes(file.size)),
        bar, state, message);
      this.items.push({ file, row, bar, state, message, status: "waiting" });
      this.options.list.append(row);
    }
    this.changed();
  }

  clear() {
    this.items = [];
    this.options.list.replaceChildren();
    this.changed();
  }

  summary() {
    const count = (status) => this.items.filter((item) => item.status === status).length;
    return {
      total: this.items.length, waiting: count("waiting"), uploading: count("uploading"),
      done: count("done"), failed: count("failed"),
    };
  }

  get busy() {
    return this.items.some((item) => item.status === "waiting" || item.status === "uploading");
  }

  start() {
    return new Promise((resolve) => {
      this.finished = resolve;
      this.pump();
    });
  }

  retryFailed() {
    for (const item of this.items.filter((i) => i.status === "failed")) this.mark(item, "waiting", "");
    return this.start();
  }

  mark(item, status, message) {
    item.status = status;
    item.row.className = `upload-row ${status}`;
    item.state.textContent = STATE_TEXT[status];
    item.message.textContent = message || "";
    if (status === "done") item.bar.value = 100;
    if (status === "waiting") item.bar.value = 0;
    this.changed();
  }

  changed() {
    if (this.options.onChange) this.options.onChange(this.summary());
  }

  pump() {
    while (this.running < this.options.parallel) {
      const item = this.items.find((i) => i.status === "waiting");
      if (!item) break;
      this.running += 1;
      this.mark(item, "uploading", "");
      const headers = this.options.headers ? this.options.headers() : {};
      send(this.options.url, this.options.makeForm(item.file), headers, (fraction) => {
        item.bar.value = Math.round(fraction * 95);
      }).then(() => this.mark(item, "done", ""))
        .catch((error) => this.mark(item, "failed", error.message))
        .finally(() => {
          this.running -= 1;
          this.pump();
        });
    }
    if (this.running === 0 && !this.busy && this.finished) {
      const done = this.finished;
      this.finished = null;
      done(this.summary());
    }
  }
}
