import { apiFetch } from "./api.js";

const login = document.getElementById("login");
const consoleSection = document.getElementById("console");
const settingsForm = document.getElementById("settings");

function show(signedIn) {
  login.hidden = signedIn;
  consoleSection.hidden = !signedIn;
}

async function loadSettings() {
  const settings = await apiFetch("/api/admin/settings");
  settingsForm.index_on_upload.checked = settings.index_on_upload;
  settingsForm.photographer_assignment_emails_enabled.checked = settings.photographer_assignment_emails_enabled;
  settingsForm.automatch_lookback_days.value = settings.automatch_lookback_days;
  document.getElementById("settings-status").textContent =
    settings.updated_at ? `Last changed ${new Date(settings.updated_at).toLocaleString()}` : "Defaults in use";
}

async function start() {
  try {
    const me = await apiFetch("/api/admin/me");
    document.getElementById("who").textContent = `Signed in as ${me.username}`;
    show(true);
    await loadSettings();
  } catch {
    show(false);
  }
}

login.addEventListener("submit", async (event) => {
  event.preventDefault();
  const out = document.getElementById("login-status");
  out.textContent = "Signing in…";
  try {
    await apiFetch("/api/admin/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ username: login.username.value, password: login.password.value }),
    });
    out.textContent = "";
    login.password.value = "";
    await start();
  } catch (error) {
    out.textContent = error.message;
  }
});

document.getElementById("logout").addEventListener("click", async () => {
  await apiFetch("/api/admin/logout", { method: "POST" });
  show(false);
});

settingsForm.addEventListener("submit", async (event) => {
  event.preventDefault();
  const out = document.getElementById("settings-status");
  try {
    await apiFetch("/api/admin/settings", {
      method: "PUT",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({
        index_on_upload: settingsForm.index_on_upload.checked,
        photographer_assignment_emails_enabled: settingsForm.photographer_assignment_emails_enabled.checked,
        automatch_lookback_days: Number(settingsForm.automatch_lookback_days.value),
      }),
    });
    await loadSettings();
    out.textContent = "Saved. " + out.textContent;
  } catch (error) {
    out.textContent = error.message;
  }
});

start();
