// Browser tests of the web pages: Debian's chromium, driven by playwright-core, against the
// real service with the real face models and the real photos of ../shared/data/faces.
//
//   node web_flows_test.mjs <orlune-api binary> <source dir> <screenshot dir>
//
// Flows: an administrator signs in, adds a photographer, creates a public and a private
// event and uploads photos; a visitor finds the public event, searches with a selfie, sees
// exactly that person's photos, downloads them as a ZIP and singly; a photographer uploads a
// folder to the private event; a visitor unlocks the private event with its key.
// Exits 77 (reported by CTest as skipped) when the photos, chromium or playwright-core are missing.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { ADMIN_PASSWORD, ADMIN_USERNAME, makeTempDir, startService } from "./service.mjs";
import { readZipEntries } from "./zip_entries.mjs";
import { blankPng } from "./blank_png.mjs";

const SKIP = 77;
const CHROMIUM = "/usr/bin/chromium";
const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1366, height: 900 };

const [binary, sourceDir, screenshotDir] = process.argv.slice(2);
if (!binary || !sourceDir || !screenshotDir) {
  console.error("usage: node web_flows_test.mjs <orlune-api binary> <source dir> <screenshot dir>");
  process.exit(2);
}
const facesDir = path.resolve(sourceDir, "..", "shared", "data", "faces");

function skip(reason) {
  console.log(`skipped: ${reason}`);
  process.exit(SKIP);
}
for (const dir of [facesDir, path.resolve(sourceDir, "..", "shared", "data", "rbnr-set1")]) {
  if (!fs.existsSync(dir)) skip(`the test photos are missing (${dir}); the browser tests need ../shared/data`);
}
if (!fs.existsSync(CHROMIUM)) skip(`${CHROMIUM} is missing; run scripts/setup to install chromium`);
let chromium;
try {
  ({ chromium } = await import(new URL("./node_modules/playwright-core/index.mjs", import.meta.url)));
} catch {
  skip("playwright-core is missing in tests/web/node_modules; run scripts/setup");
}

const face = (name) => path.join(facesDir, name);
const PUBLIC_PHOTOS = ["obama.jpg", "obama2.jpg", "obama_and_biden.jpg", "biden.jpg", "biden_biden2.jpg",
  "kit_harington_john1.jpeg", "kit_harington_john2.jpeg", "kit_with_rose.jpg", "rose_leslie_img1.jpg",
  "rose_leslie_img2.jpg", "astronaut.png"];
const OBAMA_PHOTOS = ["obama.jpg", "obama2.jpg", "obama_and_biden.jpg"];
const PRIVATE_ADMIN_PHOTOS = ["rose_leslie_img1.jpg", "kit_harington_john1.jpeg"];
const PHOTOGRAPHER_FOLDER = ["biden_biden2.jpg", "obama_and_biden.jpg", "kit_with_rose.jpg"];
const PUBLIC_EVENT = "City Marathon 2026";
const PRIVATE_EVENT = "Members Trail Run";
const PHOTOGRAPHER = { name: "Pat Lens", email: "pat.lens@example.com" };
// A third event gets more photos than one gallery page holds, with race bibs to search.
const RACE_EVENT = "Harbour 10K";
const racesDir = path.resolve(sourceDir, "..", "shared", "data", "rbnr-set1");
const RACE_PHOTOS = Array.from({ length: 26 }, (_, i) => `set1_${String(i + 1).padStart(2, "0")}.JPG`);
const RACE_BIB = { number: "3531", photos: ["set1_05.JPG", "set1_06.JPG"] };

fs.mkdirSync(screenshotDir, { recursive: true });
const workDir = makeTempDir("orlune-web-test");
const profileDir = makeTempDir("orlune-web-profile");
const downloadsDir = path.join(workDir, "downloads");
fs.mkdirSync(downloadsDir, { recursive: true });

let failures = 0;
async function step(name, body) {
  const started = Date.now();
  try {
    await body();
    console.log(`ok - ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  } catch (error) {
    failures += 1;
    console.log(`not ok - ${name}\n${String(error && error.stack || error).replace(/^/gm, "    ")}`);
    throw error;
  }
}

const shots = [];
// Whole pages are shot from the top; an open dialog is shot as the screen shows it.
async function screenshot(page, name, sizes = [PHONE, DESKTOP], { fullPage = true } = {}) {
  const original = page.viewportSize();
  for (const size of sizes) {
    await page.setViewportSize(size);
    if (fullPage) await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForTimeout(200);
    const file = path.join(screenshotDir, `${name}-${size === PHONE ? "phone" : "desktop"}.png`);
    await page.screenshot({ path: file, fullPage });
    shots.push(path.basename(file));
  }
  await page.setViewportSize(original);
}

async function tileNames(page, listSelector) {
  const labels = await page.locator(`${listSelector} .photo .thumb`).evaluateAll((nodes) => nodes.map((n) => n.getAttribute("aria-label")));
  return labels.map((label) => label.replace(/^Open /, "")).sort();
}

async function downloadTo(page, trigger) {
  const [download] = await Promise.all([page.waitForEvent("download"), trigger()]);
  const file = path.join(downloadsDir, download.suggestedFilename());
  await download.saveAs(file);
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(file) };
}

function checkZip(zip, expected) {
  const entries = readZipEntries(zip);
  const names = entries.map((e) => e.name);
  assert.equal(entries.length, expected.length, `ZIP entries: ${names.join(", ")}`);
  for (const entry of entries) {
    assert.equal(entry.method, 0, `${entry.name} is stored, not compressed`);
    assert.match(entry.name, /^[0-9a-f-]{8}_.+$/, "entry name: 8 id characters, _, file name");
  }
  const byFile = new Map(entries.map((e) => [e.name.slice(9), e]));
  assert.deepEqual([...byFile.keys()].sort(), [...expected].sort());
  for (const name of expected) {
    assert.ok(byFile.get(name).data.equals(fs.readFileSync(face(name))), `${name} in the ZIP holds the uploaded bytes`);
  }
}

const service = await startService({ binary, sourceDir, workDir: path.join(workDir, "service") });
console.log(`service at ${service.url}`);
const context = await chromium.launchPersistentContext(profileDir, {
  executablePath: CHROMIUM,
  headless: true,
  acceptDownloads: true,
  viewport: DESKTOP,
  args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"],
});
context.setDefaultTimeout(30_000);
const consoleErrors = [];
context.on("page", (p) => p.on("pageerror", (error) => consoleErrors.push(`${p.url()}: ${error.message}`)));

const state = {};
try {
  const admin = await context.newPage();
  const base = service.url;

  await step("administrator signs in (a wrong password shows the service's message)", async () => {
    await admin.goto(`${base}/admin`);
    await admin.getByLabel("User name").fill(ADMIN_USERNAME);
    await admin.getByLabel("Password").fill("not-the-password");
    await admin.getByRole("button", { name: "Sign in" }).click();
    await admin.locator("#login-status").getByText("Invalid admin username or password").waitFor();
    await screenshot(admin, "admin-sign-in");
    await admin.getByLabel("Password").fill(ADMIN_PASSWORD);
    await admin.getByRole("button", { name: "Sign in" }).click();
    await admin.locator("#console").waitFor();
    await admin.getByText(`Signed in as ${ADMIN_USERNAME}`).waitFor();
  });

  await step("administrator adds a photographer", async () => {
    await admin.getByRole("tab", { name: "Photographers" }).click();
    await admin.getByRole("button", { name: "New photographer" }).click();
    const dialog = admin.locator("#photographer-dialog");
    await dialog.getByLabel("Name").fill(PHOTOGRAPHER.name);
    await dialog.getByLabel("E-mail").fill(PHOTOGRAPHER.email);
    await dialog.getByLabel("City").fill("Lyon");
    await dialog.getByRole("button", { name: "Save photographer" }).click();
    await admin.locator("#photographer-list").getByText(PHOTOGRAPHER.name).waitFor();
    await admin.getByRole("tab", { name: "Events" }).click();
  });

  await step("administrator creates a public event with a card image", async () => {
    await admin.getByRole("button", { name: "New event" }).click();
    const dialog = admin.locator("#event-dialog");
    await dialog.getByRole("button", { name: "Create event" }).click();
    await dialog.getByText("Give the event a name.").waitFor();
    await dialog.getByLabel("Name").fill(PUBLIC_EVENT);
    await dialog.getByLabel("Date").fill("2026-05-03");
    await dialog.getByLabel("Description").fill("42 km through the old town.");
    await dialog.getByLabel("Visitors can search by bib number").check();
    await dialog.getByLabel("Card image").setInputFiles(face("kit_with_rose.jpg"));
    await screenshot(admin, "admin-event-form", [PHONE, DESKTOP], { fullPage: false });
    await dialog.getByRole("button", { name: "Create event" }).click();
    await admin.locator("#console-status").getByText(`Created “${PUBLIC_EVENT}”`).waitFor();
    const row = admin.locator(".admin-item", { hasText: PUBLIC_EVENT });
    state.publicId = await row.getAttribute("data-event-id");
    assert.ok(state.publicId);
  });

  await step("administrator creates a private event and sees its access key", async () => {
    await admin.getByRole("button", { name: "New event" }).click();
    const dialog = admin.locator("#event-dialog");
    await dialog.getByLabel("Name").fill(PRIVATE_EVENT);
    await dialog.getByLabel("Date").fill("2026-04-12");
    await dialog.getByLabel("Private: visitors need an access key").check();
    await dialog.getByLabel(PHOTOGRAPHER.name).check();
    await dialog.getByRole("button", { name: "Create event" }).click();
    await admin.locator("#console-status").getByText(`Created “${PRIVATE_EVENT}”`).waitFor();
    const row = admin.locator(".admin-item", { hasText: PRIVATE_EVENT });
    state.privateId = await row.getAttribute("data-event-id");
    state.accessKey = (await row.locator("code.access-key").textContent()).trim();
    state.eventCode = (await row.locator("code.event-code").textContent()).trim();
    assert.match(state.accessKey, /^[A-HJ-NP-Z2-9]{8}$/);
    assert.match(state.eventCode, /^\d{8}$/);
    await row.getByText(`Photographers: ${PHOTOGRAPHER.name}`).waitFor();
  });

  await step("administrator edits the private event; key and photographers stay", async () => {
    const row = admin.locator(".admin-item", { hasText: PRIVATE_EVENT });
    await row.getByRole("button", { name: "Edit" }).click();
    const dialog = admin.locator("#event-dialog");
    assert.equal(await dialog.getByLabel("Name").inputValue(), PRIVATE_EVENT);
    assert.ok(await dialog.getByLabel(PHOTOGRAPHER.name).isChecked());
    assert.ok(await dialog.getByLabel("Private: visitors need an access key").isChecked());
    await dialog.getByLabel("Stored photo size").selectOption("2mb");
    await dialog.getByLabel("Description").fill("Club members only.");
    await dialog.getByRole("button", { name: "Save changes" }).click();
    await admin.locator("#console-status").getByText(`Saved “${PRIVATE_EVENT}”`).waitFor();
    await row.getByText("Max 2MB").waitFor();
    await row.getByText(`Photographers: ${PHOTOGRAPHER.name}`).waitFor();
    assert.equal((await row.locator("code.access-key").textContent()).trim(), state.accessKey);
  });

  await step(`administrator uploads ${PUBLIC_PHOTOS.length} photos to the public event`, async () => {
    await admin.getByLabel("Event", { exact: true }).selectOption({ label: PUBLIC_EVENT });
    await admin.locator("#upload-files").setInputFiles(PUBLIC_PHOTOS.map(face));
    await admin.getByText(`${PUBLIC_PHOTOS.length} photos chosen`).waitFor();
    await admin.locator("#upload-start").click();
    await admin.locator("#upload-summary").getByText(`Finished: ${PUBLIC_PHOTOS.length} photos uploaded.`).waitFor({ timeout: 600_000 });
    assert.equal(await admin.locator("#upload-list .upload-row.done").count(), PUBLIC_PHOTOS.length);
    const row = admin.locator(".admin-item", { hasText: PUBLIC_EVENT });
    await row.getByText(`${PUBLIC_PHOTOS.length} photos`).waitFor();
    await row.getByText(`faces 100% (${PUBLIC_PHOTOS.length} of ${PUBLIC_PHOTOS.length})`).waitFor();
  });

  await step("administrator uploads photos to the private event", async () => {
    await admin.getByLabel("Event", { exact: true }).selectOption({ label: PRIVATE_EVENT });
    await admin.locator("#upload-files").setInputFiles(PRIVATE_ADMIN_PHOTOS.map(face));
    await admin.locator("#upload-start").click();
    await admin.locator("#upload-summary").getByText(`Finished: ${PRIVATE_ADMIN_PHOTOS.length} photos uploaded.`).waitFor({ timeout: 300_000 });
    await admin.evaluate(() => window.scrollTo(0, 0));
    await screenshot(admin, "admin-events");
  });

  await step(`administrator uploads a folder of ${RACE_PHOTOS.length} race photos to a third event`, async () => {
    await admin.getByRole("button", { name: "New event" }).click();
    const dialog = admin.locator("#event-dialog");
    await dialog.getByLabel("Name").fill(RACE_EVENT);
    await dialog.getByLabel("Date").fill("2026-03-22");
    await dialog.getByLabel("Visitors can search by bib number").check();
    await dialog.getByRole("button", { name: "Create event" }).click();
    await admin.locator("#console-status").getByText(`Created “${RACE_EVENT}”`).waitFor();
    const folder = path.join(workDir, "harbour-10k");
    fs.mkdirSync(folder);
    for (const name of RACE_PHOTOS) fs.copyFileSync(path.join(racesDir, name), path.join(folder, name));
    // A freshly created event is already chosen for the upload.
    assert.equal(await admin.locator("#upload-event option:checked").textContent(), RACE_EVENT);
    await admin.locator("#upload-folder").setInputFiles(folder);
    await admin.getByText(`${RACE_PHOTOS.length} photos chosen`).waitFor();
    await admin.locator("#upload-start").click();
    await admin.locator("#upload-summary").getByText(`Finished: ${RACE_PHOTOS.length} photos uploaded.`).waitFor({ timeout: 900_000 });
  });

  await step("administrator changes a setting", async () => {
    await admin.getByRole("tab", { name: "Settings" }).click();
    await admin.getByLabel("My Photos looks back this many days").fill("30");
    await admin.getByRole("button", { name: "Save settings" }).click();
    await admin.locator("#settings-status").getByText("Saved. Last changed").waitFor();
    await admin.reload();
    await admin.getByRole("tab", { name: "Settings" }).click();
    assert.equal(await admin.getByLabel("My Photos looks back this many days").inputValue(), "30");
  });

  await context.clearCookies(); // from here on, visitors and photographers without a session
  await admin.close();

  const visitor = await context.newPage();
  visitor.setViewportSize(PHONE);

  await step("visitor finds the public event on the home page", async () => {
    await visitor.goto(base);
    await visitor.locator(".event-grid .card").first().waitFor();
    assert.equal(await visitor.locator(".event-grid .card").count(), 3);
    await visitor.locator(".card", { hasText: PRIVATE_EVENT }).getByText("Private").waitFor();
    await screenshot(visitor, "home");
    await visitor.getByLabel("Search events").fill("marathon");
    await visitor.getByText("1 event found.").waitFor();
    assert.equal(await visitor.locator(".event-grid .card").count(), 1);
    await visitor.getByLabel("Search events").fill("no such race");
    await visitor.getByText("No event matches").waitFor();
    await visitor.getByLabel("Search events").fill("city");
    await visitor.locator(".card", { hasText: PUBLIC_EVENT }).click();
    await visitor.waitForURL(/\/search\?event=/);
    await visitor.getByRole("heading", { name: PUBLIC_EVENT }).waitFor();
    await visitor.getByText(`${PUBLIC_PHOTOS.length} photos in this event. Selfie search covers all of them.`).waitFor();
    await visitor.locator("#gallery .photo").nth(PUBLIC_PHOTOS.length - 1).waitFor();
    assert.equal(await visitor.locator("#gallery .photo").count(), PUBLIC_PHOTOS.length);
    await visitor.waitForFunction(() => [...document.querySelectorAll("#gallery img")].slice(0, 6).every((img) => img.complete));
    await screenshot(visitor, "event");
  });

  await step("a selfie finds exactly that person's photos", async () => {
    await visitor.locator("#selfie-file").setInputFiles(face("obama3.jpg"));
    await visitor.locator("#selfie-preview img").waitFor();
    await visitor.getByRole("button", { name: "Search my photos" }).click();
    await visitor.getByText(`We found ${OBAMA_PHOTOS.length} photos of you.`).waitFor({ timeout: 120_000 });
    assert.deepEqual(await tileNames(visitor, "#results"), [...OBAMA_PHOTOS].sort());
    const confidences = await visitor.locator("#results .confidence").allTextContents();
    assert.equal(confidences.length, OBAMA_PHOTOS.length);
    for (const text of confidences) assert.match(text, /^\d{1,3}% match$/);
    await visitor.waitForFunction(() => [...document.querySelectorAll("#results img")].every((img) => img.complete));
    await screenshot(visitor, "selfie-results");
  });

  await step("the lightbox opens, steps and closes with the keyboard", async () => {
    await visitor.locator("#results .photo .thumb").first().click();
    const lightbox = visitor.locator("#lightbox");
    await lightbox.waitFor();
    await visitor.locator("#lightbox-caption").getByText(`1 / ${OBAMA_PHOTOS.length}`).waitFor();
    await visitor.keyboard.press("ArrowRight");
    await visitor.locator("#lightbox-caption").getByText(`2 / ${OBAMA_PHOTOS.length}`).waitFor();
    await visitor.waitForFunction(() => document.getElementById("lightbox-image").complete);
    await screenshot(visitor, "lightbox", [PHONE, DESKTOP], { fullPage: false });
    await visitor.keyboard.press("Escape");
    await lightbox.waitFor({ state: "hidden" });
  });

  await step("the visitor downloads the found photos as one ZIP", async () => {
    await visitor.getByRole("button", { name: "Select all" }).click();
    await visitor.getByText(`${OBAMA_PHOTOS.length} photos selected`).waitFor();
    await screenshot(visitor, "selection", [PHONE], { fullPage: false });
    const zip = await downloadTo(visitor, () => visitor.getByRole("button", { name: "Download ZIP" }).click());
    assert.equal(zip.name, `${PUBLIC_EVENT}-matches.zip`);
    checkZip(zip.bytes, OBAMA_PHOTOS);
    await visitor.getByRole("button", { name: "Clear" }).click();
    await visitor.locator("#selection-bar").waitFor({ state: "hidden" });
  });

  await step("the visitor downloads a single photo", async () => {
    const tile = visitor.locator("#results .photo", { has: visitor.getByRole("button", { name: "Open obama2.jpg" }) });
    const single = await downloadTo(visitor, () => tile.getByRole("button", { name: "Download obama2.jpg" }).click());
    assert.equal(single.name, "obama2.jpg");
    assert.ok(single.bytes.equals(fs.readFileSync(face("obama2.jpg"))));
  });

  await step("a selfie without a face and an unknown bib say so plainly", async () => {
    const blank = path.join(workDir, "no-face.png");
    fs.writeFileSync(blank, blankPng(160, 200));
    await visitor.locator("#selfie-file").setInputFiles(blank);
    await visitor.getByRole("button", { name: "Search my photos" }).click();
    await visitor.locator("#search-status").getByText("No photos found.").waitFor({ timeout: 60_000 });
    assert.ok(await visitor.locator("#results-section").isHidden());
    await visitor.getByRole("tab", { name: "Bib number" }).click();
    await visitor.getByRole("textbox", { name: "Bib number" }).fill("no 4321");
    await visitor.getByRole("button", { name: "Search", exact: true }).click();
    await visitor.locator("#search-status").getByText("No photo shows bib NO4321.").waitFor();
    await visitor.getByRole("textbox", { name: "Bib number" }).fill("--");
    await visitor.getByRole("button", { name: "Search", exact: true }).click();
    await visitor.locator("#search-status").getByText("Enter a valid bib number").waitFor();
  });

  await step("the gallery pages on scrolling, and a bib number finds its photos", async () => {
    await visitor.goto(base);
    await visitor.locator(".card", { hasText: RACE_EVENT }).click();
    await visitor.getByText(`24 of ${RACE_PHOTOS.length} photos`).waitFor();
    await visitor.locator("#gallery .photo").last().scrollIntoViewIfNeeded();
    await visitor.getByText(`${RACE_PHOTOS.length} of ${RACE_PHOTOS.length} photos`).waitFor();
    assert.equal(await visitor.locator("#gallery .photo").count(), RACE_PHOTOS.length);
    assert.ok(await visitor.locator("#load-more").isHidden(), "nothing more to load");
    await visitor.getByRole("tab", { name: "Bib number" }).click();
    await visitor.getByRole("textbox", { name: "Bib number" }).fill(` ${RACE_BIB.number} `);
    await visitor.getByRole("button", { name: "Search", exact: true }).click();
    await visitor.getByText(`${RACE_BIB.photos.length} photos with bib ${RACE_BIB.number}.`).waitFor();
    assert.deepEqual(await tileNames(visitor, "#results"), RACE_BIB.photos);
    await visitor.waitForFunction(() => [...document.querySelectorAll("#results img")].every((img) => img.complete));
    await screenshot(visitor, "bib-results");
  });

  await step("a photographer uploads a folder to the private event", async () => {
    const photographer = await context.newPage();
    await photographer.setViewportSize(DESKTOP);
    const folder = path.join(workDir, "finish-line");
    fs.mkdirSync(folder);
    for (const name of PHOTOGRAPHER_FOLDER) fs.copyFileSync(face(name), path.join(folder, name));
    fs.writeFileSync(path.join(folder, "notes.txt"), "camera 2, finish line\n");

    await photographer.goto(`${base}/photographer`);
    await photographer.getByLabel("Event code").fill("00000000");
    await photographer.getByLabel("E-mail").fill(PHOTOGRAPHER.email);
    await photographer.getByRole("button", { name: "Continue" }).click();
    await photographer.getByText("Invalid event code. The event code does not match any event.").waitFor();
    await photographer.getByLabel("Event code").fill(state.eventCode);
    await photographer.getByLabel("E-mail").fill(PHOTOGRAPHER.email.toUpperCase());
    await photographer.getByRole("button", { name: "Continue" }).click();
    await photographer.getByText(`Uploading to “${PRIVATE_EVENT}” as ${PHOTOGRAPHER.name}. 0 photos already uploaded.`).waitFor();

    await photographer.locator("#pick-folder").setInputFiles(folder);
    await photographer.getByText(`${PHOTOGRAPHER_FOLDER.length} photos ready to upload (1 file that is not a photo ignored).`).waitFor();
    await photographer.getByRole("button", { name: `Upload ${PHOTOGRAPHER_FOLDER.length} photos` }).click();
    await photographer.locator("#upload-summary").getByText(`Finished: ${PHOTOGRAPHER_FOLDER.length} photos uploaded.`).waitFor({ timeout: 300_000 });
    await photographer.getByText(`${PHOTOGRAPHER_FOLDER.length} photos already uploaded.`).waitFor();
    await screenshot(photographer, "photographer-upload");

    // Choosing the same folder again skips what is already there.
    await photographer.locator("#pick-folder").setInputFiles(folder);
    await photographer.getByText(`0 photos ready to upload (${PHOTOGRAPHER_FOLDER.length} already uploaded and skipped`).waitFor();
    assert.ok(await photographer.locator("#start-upload").isDisabled());

    // A file the service refuses is marked failed with its reason and can be retried.
    const empty = path.join(workDir, "empty.jpg");
    fs.writeFileSync(empty, "");
    await photographer.locator("#pick-files").setInputFiles(empty);
    await photographer.getByRole("button", { name: "Upload 1 photo" }).click();
    await photographer.locator("#upload-summary").getByText("Finished: 0 photos uploaded, 1 failed.").waitFor();
    await photographer.locator(".upload-row.failed").getByText("Empty file").waitFor();
    await photographer.getByRole("button", { name: "Retry failed photos" }).click();
    await photographer.locator("#upload-summary").getByText("Finished: 0 photos uploaded, 1 failed.").waitFor();
    await photographer.close();
  });

  await step("the private event asks for its key and opens with it", async () => {
    const page = await context.newPage();
    await page.setViewportSize(PHONE);
    await page.goto(base);
    await page.locator(".card", { hasText: PRIVATE_EVENT }).click();
    const dialog = page.locator("#key-dialog");
    await dialog.waitFor();
    assert.ok(await page.locator("#content").isHidden(), "no photos before the key");
    await dialog.getByLabel("Access key").fill("WRONGKEY");
    await dialog.getByRole("button", { name: "Unlock" }).click();
    await dialog.getByText("That access key is not right.").waitFor();
    await screenshot(page, "private-key", [PHONE, DESKTOP], { fullPage: false });
    // Typed in lower case with blanks around it, as people do on phones.
    await dialog.getByLabel("Access key").fill(` ${state.accessKey.toLowerCase()} `);
    await dialog.getByRole("button", { name: "Unlock" }).click();
    await dialog.waitFor({ state: "hidden" });
    const total = PRIVATE_ADMIN_PHOTOS.length + PHOTOGRAPHER_FOLDER.length;
    await page.locator("#gallery .photo").nth(total - 1).waitFor();
    assert.equal(await page.locator("#gallery .photo").count(), total);

    await page.locator("#selfie-file").setInputFiles(face("biden.jpg"));
    await page.getByRole("button", { name: "Search my photos" }).click();
    await page.getByText("We found 2 photos of you.").waitFor({ timeout: 120_000 });
    assert.deepEqual(await tileNames(page, "#results"), ["biden_biden2.jpg", "obama_and_biden.jpg"]);
    await page.waitForFunction(() => [...document.querySelectorAll("#results img")].every((img) => img.complete));
    await screenshot(page, "private-results");
    await page.getByRole("button", { name: "Select all" }).click();
    const zip = await downloadTo(page, () => page.getByRole("button", { name: "Download ZIP" }).click());
    checkZip(zip.bytes, ["biden_biden2.jpg", "obama_and_biden.jpg"]);

    // The token lasts for the browser session: a reload goes straight to the photos.
    await page.reload();
    await page.locator("#gallery .photo").nth(total - 1).waitFor();
    assert.ok(await page.locator("#key-dialog").isHidden());
    await page.close();
  });

  await step("the downloads page says plainly that no package is available", async () => {
    const page = await context.newPage();
    await page.setViewportSize(PHONE);
    await page.goto(`${base}/downloads`);
    await page.getByText("Windows: not available yet").first().waitFor();
    assert.equal(await page.locator(".downloads .unavailable").count(), 4);
    await screenshot(page, "downloads");
    await page.close();
  });

  await step("the pages ran without script errors", async () => {
    assert.deepEqual(consoleErrors, []);
  });
} catch {
  // the failing step has been reported
} finally {
  await context.close().catch(() => {});
  await service.stop();
  if (failures) console.log(`service log: ${service.logPath}`);
  else fs.rmSync(workDir, { recursive: true, force: true });
  fs.rmSync(profileDir, { recursive: true, force: true });
}

console.log(`screenshots in ${screenshotDir}: ${shots.join(", ")}`);
if (failures) {
  console.log(`FAILED: ${failures} step(s)`);
  process.exit(1);
}
console.log("all browser flows passed");
