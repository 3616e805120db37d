// Starts the real web service on a free loopback port in a temporary working folder and
// stops it again; the browser tests talk to it like a visitor would.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

export const ADMIN_API_KEY = "web-test-admin-key";
export const ADMIN_USERNAME = "admin";
export const ADMIN_PASSWORD = "web-test-password";

export async function startService({ binary, sourceDir, workDir }) {
  fs.mkdirSync(workDir, { recursive: true });
  const logPath = path.join(workDir, "service.log");
  const log = fs.openSync(logPath, "w");
  const env = {};
  for (const keep of ["PATH", "HOME", "LD_LIBRARY_PATH", "ORLUNE_MODELS_DIR"]) {
    if (process.env[keep]) env[keep] = process.env[keep];
  }
  if (!env.ORLUNE_MODELS_DIR && fs.existsSync(path.join(sourceDir, "models"))) env.ORLUNE_MODELS_DIR = path.join(sourceDir, "models");
  Object.assign(env, {
    ADMIN_API_KEY, ADMIN_USERNAME, ADMIN_PASSWORD,
    FACE_MODE: "local", DATA_MODE: "local", INDEX_ON_UPLOAD: "true",
  });
  const child = spawn(binary, ["--host", "127.0.0.1", "--port", "0", "--web-dir", path.join(sourceDir, "src", "web")], {
    cwd: workDir, env, stdio: ["ignore", log, log],
  });
  fs.closeSync(log);
  let exited = null;
  child.on("exit", (code, signal) => { exited = { code, signal }; });

  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    if (exited) break;
    const text = fs.readFileSync(logPath, "utf8");
    const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(text);
    if (match) {
      return {
        url: `http://127.0.0.1:${match[1]}`,
        logPath,
        async stop() {
          if (exited) return;
          const done = new Promise((resolve) => child.once("exit", resolve));
          child.kill("SIGTERM");
          const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
          await done;
          clearTimeout(timer);
        },
      };
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  child.kill("SIGKILL");
  throw new Error(`the service did not start:\n${fs.readFileSync(logPath, "utf8")}`);
}

export function makeTempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `${prefix}-`));
}
