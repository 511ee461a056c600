#!/usr/bin/env node
// Runs one MCP client session against the real editor, as an agent's client would:
//
//   node run-session.mjs --build BUILD_DIR --photo PHOTO            the editor
//   node run-session.mjs --build BUILD_DIR --probe                  mcp-host-probe serve
//
// The editor starts offscreen (under dbus-run-session when there is one) with HOME and
// the XDG folders in a temporary folder, a sample folder made from PHOTO by
// tools/make-sample-folder opened through VESK_OPEN, and VESK_MCP_AUTOSTART=writes.
// Once it says on standard error that the server is on, the SDK's client starts
// bin/zavon-mcp-bridge with the published handshake and runs the checks of session.mjs.
// The editor is stopped by its pid whatever happened. Exit status 0 when every check
// passed; otherwise each failure is printed and the status is 1.

import { spawn, spawnSync } from "node:child_process";
import { accessSync, chmodSync, constants, existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const autostartLine = "vesk: MCP server switched on by VESK_MCP_AUTOSTART (writes)";
const startLimitMs = 90000;
const wholeRunLimitMs = 180000;

function fail(message) {
  console.error(`run-session: ${message}`);
  process.exit(1);
}

function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}

function onPath(program) {
  for (const folder of (process.env.PATH ?? "").split(delimiter)) {
    try { accessSync(join(folder, program), constants.X_OK); return join(folder, program); } catch {}
  }
  return null;
}

// The SDK is installed by scripts/setup --tests; without it there is nothing to run.
if (!existsSync(join(here, "node_modules", "@modelcontextprotocol", "sdk")))
  fail(`the MCP SDK is not installed in ${here}: run scripts/setup --tests`);
const { Checks, editorSession, probeSession } = await import("./session.mjs");

const build = option("--build");
if (!build) fail("usage: run-session.mjs --build BUILD_DIR (--photo PHOTO | --probe)");
const probeMode = process.argv.includes("--probe");
const bridge = join(build, "bin", "zavon-mcp-bridge");
if (!existsSync(bridge)) fail(`no bridge at ${bridge}: build the target zavon_mcp_bridge`);

// Everything the run writes lives here, removed at the end.
const temp = mkdtempSync(join(tmpdir(), "vesk-mcp-client-"));
const environment = { ...process.env };
for (const [name, folder] of [["HOME", "home"], ["XDG_DATA_HOME", "data"], ["XDG_CONFIG_HOME", "config"],
                              ["XDG_CACHE_HOME", "cache"], ["XDG_STATE_HOME", "state"], ["XDG_RUNTIME_DIR", "runtime"]]) {
  environment[name] = join(temp, folder);
  mkdirSync(environment[name], { recursive: true, mode: 0o700 });
  chmodSync(environment[name], 0o700);
}

// The server process (editor or probe) and its pid, stopped whatever happens.
let server = null;
let serverPid = null;
let serverErrors = "";

function stopServer() {
  if (serverPid !== null) {
    try { process.kill(serverPid, "SIGKILL"); } catch {}
  }
  if (server && server.exitCode === null) {
    try { server.kill("SIGKILL"); } catch {}
  }
}

async function stopServerGently() {
  if (serverPid === null) return;
  try { process.kill(serverPid, "SIGTERM"); } catch { serverPid = null; return; }
  const exited = await Promise.race([
    new Promise((resolve) => server.once("exit", () => resolve(true))),
    new Promise((resolve) => setTimeout(() => resolve(false), 10000)),
  ]);
  if (!exited || server.exitCode === null) stopServer();
  serverPid = null;
}

function cleanUp() {
  stopServer();
  rmSync(temp, { recursive: true, force: true });
}
process.on("exit", cleanUp);
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(1));
setTimeout(() => {
  console.error(`run-session: the run took longer than ${wholeRunLimitMs / 1000} s; standard error so far:\n${serverErrors}`);
  process.exit(1);
}, wholeRunLimitMs).unref();

// Resolves when `line` appears on the server's standard error, or fails after the
// limit (or when the server ends first) with what it wrote.
function awaitErrorLine(line, limitMs) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no "${line}" within ${limitMs / 1000} s`)), limitMs);
    const look = () => {
      if (serverErrors.split("\n").includes(line)) { clearTimeout(timer); resolve(); }
    };
    server.stderr.on("data", look);
    server.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`it ended (status ${code}, signal ${signal}) before "${line}"`));
    });
    look();
  });
}

async function startEditor() {
  const photo = option("--photo");
  if (!photo || !existsSync(photo)) fail(`no sample photo at ${photo}`);
  const folder = join(temp, "Sample Photos");
  const made = spawnSync(join(build, "tools", "make-sample-folder"), [photo, folder], { encoding: "utf8" });
  if (made.status !== 0) fail(`make-sample-folder failed: ${made.stderr ?? made.error}`);

  Object.assign(environment, { QT_QPA_PLATFORM: "offscreen", VESK_OPEN: folder, VESK_MCP_AUTOSTART: "writes" });
  // The shell says its pid and becomes the editor, so the pid is the editor's even
  // under dbus-run-session.
  const editor = ["sh", "-c", 'echo "run-session: editor pid $$" >&2; exec "$0" "$@"', join(build, "bin", "vesk")];
  const dbus = onPath("dbus-run-session");
  const command = dbus ? [dbus, "--", ...editor] : editor;
  server = spawn(command[0], command.slice(1), { env: environment, stdio: ["ignore", "ignore", "pipe"] });
  server.stderr.setEncoding("utf8");
  server.stderr.on("data", (chunk) => {
    serverErrors += chunk;
    const pid = /run-session: editor pid (\d+)/.exec(serverErrors);
    if (pid && serverPid === null) serverPid = Number(pid[1]);
  });
  await awaitErrorLine(autostartLine, startLimitMs);
  return join(environment.XDG_DATA_HOME, "Vesk", "mcp-handshake.json");
}

async function startProbe() {
  const folder = join(environment.XDG_DATA_HOME, "Vesk");
  server = spawn(join(build, "tools", "mcp-host-probe"), ["serve", folder], { env: environment, stdio: ["ignore", "pipe", "pipe"] });
  serverPid = server.pid;
  server.stderr.setEncoding("utf8");
  server.stderr.on("data", (chunk) => { serverErrors += chunk; });
  server.stdout.setEncoding("utf8");
  await new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("mcp-host-probe never said it was listening")), 20000);
    server.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes("\n")) { clearTimeout(timer); resolve(); }
    });
    server.once("exit", (code) => { clearTimeout(timer); reject(new Error(`mcp-host-probe ended with status ${code}`)); });
  });
  return join(folder, "mcp-handshake.json");
}

const checks = new Checks();
try {
  const handshake = probeMode ? await startProbe() : await startEditor();
  await (probeMode ? probeSession : editorSession)({ bridge, handshake, checks });
} catch (error) {
  checks.that("the session ran", false, `${error.message}\n--- the server's standard error ---\n${serverErrors}`);
} finally {
  await stopServerGently();
}

if (checks.failures.length > 0) {
  for (const failure of checks.failures) console.error(`FAIL: ${failure}`);
  process.exit(1);
}
console.log(`run-session: every check passed (${probeMode ? "mcp-host-probe" : "editor"})`);
process.exit(0);
