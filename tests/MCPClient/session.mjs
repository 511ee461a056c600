// One MCP session through zavon-mcp-bridge, driven by the official MCP TypeScript SDK's
// client (a client nobody here wrote), with the checks an agent's first session meets.
//
// Exported for run-session.mjs, which starts the editor (or the host probe) and calls
// editorSession() (or probeSession()) with the bridge and the published handshake.

import { readFileSync } from "node:fs";
import { createConnection } from "node:net";
import { setTimeout as delay } from "node:timers/promises";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

// The editor's tools in the order of its catalog.
export const catalogOrder = [
  "get_recipe", "get_selection", "list_presets", "apply_preset", "set_adjustment", "list_masks",
  "add_mask", "remove_mask", "set_mask_adjustment", "combine_masks", "undo", "redo",
];

// Collects failed checks instead of stopping at the first, so one run shows them all.
export class Checks {
  constructor() { this.failures = []; }
  equal(what, got, expected) {
    const a = JSON.stringify(got), b = JSON.stringify(expected);
    if (a !== b) this.failures.push(`${what}: got ${a}, expected ${b}`);
  }
  that(what, ok, detail = "") {
    if (!ok) this.failures.push(`${what}${detail ? ": " + detail : ""}`);
  }
}

// The bridge as the client starts it: nothing but the handshake path as argument, in
// the SDK's reduced environment.
async function connect(bridge, handshake) {
  const transport = new StdioClientTransport({ command: bridge, args: [handshake], stderr: "pipe" });
  let bridgeErrors = "";
  transport.stderr?.on("data", (chunk) => { bridgeErrors += chunk; });
  const client = new Client({ name: "vesk-mcp-client-session", version: "1.0.0" });
  try {
    await client.connect(transport);
  } catch (error) {
    throw new Error(`the client could not connect through the bridge: ${error.message}; bridge said: ${bridgeErrors.trim()}`);
  }
  return client;
}

// Connections to the server's socket that never send a byte, each reopened as soon as
// the server closes it, as any process of the same user could hold them. Resolves once
// all `count` are connected.
async function holdSilentConnections(handshake, count) {
  const { socketPath } = JSON.parse(readFileSync(handshake, "utf8"));
  const sockets = new Set();
  let holding = true;
  const open = () => new Promise((resolve) => {
    const socket = createConnection({ path: socketPath });
    sockets.add(socket);
    socket.once("connect", resolve);
    socket.on("error", () => {});
    socket.once("close", () => {
      sockets.delete(socket);
      resolve();
      if (holding) open();
    });
  });
  await Promise.all(Array.from({ length: count }, open));
  return { release() { holding = false; for (const socket of sockets) socket.destroy(); } };
}

// The first agent comes while 20 silent connections take every waiting place and are
// reopened as soon as they are closed: it connects and lists the tools all the same.
async function connectBehindSilentConnections(bridge, handshake) {
  const silent = await holdSilentConnections(handshake, 20);
  let client = null;
  try {
    client = await connect(bridge, handshake);
    const { tools } = await client.listTools();
    return { client, tools };
  } catch (error) {
    await client?.close();
    throw error;
  } finally {
    silent.release();
  }
}

// A second agent while the first is connected: the SDK's client hears the editor's
// refusal as the answer to its initialize; any other ending (the connection closed
// unanswered, the SDK's own time-out) is another error.
const anotherAgent = "Another agent is connected to Vesk; only one can be at a time.";
async function secondClientIsTurnedAway(bridge, handshake, checks) {
  const transport = new StdioClientTransport({ command: bridge, args: [handshake], stderr: "pipe" });
  const client = new Client({ name: "vesk-mcp-second-client", version: "1.0.0" });
  let refusal = null;
  try {
    await client.connect(transport);
  } catch (error) {
    refusal = error;
  }
  checks.equal("a second client's refusal", [refusal?.code, refusal?.message], [-32000, `MCP error -32000: ${anotherAgent}`]);
  await client.close();
}

function textOf(result) {
  return (result.content ?? []).filter((c) => c.type === "text").map((c) => c.text).join("");
}

// A recipe document holds exposureEV somewhere in its global settings.
function findNumber(value, key) {
  if (value === null || typeof value !== "object") return undefined;
  if (typeof value[key] === "number") return value[key];
  for (const child of Object.values(value)) {
    const found = findNumber(child, key);
    if (found !== undefined) return found;
  }
  return undefined;
}

// The editor opens its folder while the server starts: the selection may come a moment
// after the autostart line.
async function awaitSelection(client, checks, limitMs) {
  const until = Date.now() + limitMs;
  for (;;) {
    const result = await client.callTool({ name: "get_selection", arguments: {} });
    const body = result.isError ? null : JSON.parse(textOf(result));
    if (body && typeof body.selected === "string") return body;
    if (Date.now() > until) {
      checks.that("get_selection names a photo", false, textOf(result));
      return null;
    }
    await delay(200);
  }
}

// A selected photo still decoding refuses writes as not ready; an agent asks again.
const notReady = "Tool preparation failed. Reason: image-not-ready.";
async function callWhenReady(client, params, limitMs) {
  const until = Date.now() + limitMs;
  for (;;) {
    const result = await client.callTool(params);
    if (!(result.isError && textOf(result) === notReady) || Date.now() > until) return result;
    await delay(250);
  }
}

export async function editorSession({ bridge, handshake, checks, selectionLimitMs = 30000 }) {
  const { client, tools } = await connectBehindSilentConnections(bridge, handshake);
  try {
    const identity = client.getServerVersion();
    checks.equal("server identity", [identity?.name, identity?.version], ["app.zavon.vesk", "0.0.0-dev"]);
    checks.equal("tools in catalog order", tools.map((t) => t.name), catalogOrder);
    await secondClientIsTurnedAway(bridge, handshake, checks);

    const selection = await awaitSelection(client, checks, selectionLimitMs);
    if (!selection) return;

    const recipe = await client.callTool({ name: "get_recipe", arguments: {} });
    checks.that("get_recipe answers", !recipe.isError, textOf(recipe));
    checks.that("get_recipe is JSON", (() => { try { JSON.parse(textOf(recipe)); return true; } catch { return false; } })());

    const read = await client.readResource({ uri: "vesk://selection" });
    const readBody = JSON.parse(read.contents?.[0]?.text ?? "null");
    checks.equal("vesk://selection names the selected photo", readBody?.selected, selection.selected);

    const write = await callWhenReady(client, { name: "set_adjustment", arguments: { name: "exposureEV", value: 0.5 } },
                                      selectionLimitMs);
    checks.that("set_adjustment answers", !write.isError, textOf(write));
    if (!write.isError) {
      const response = JSON.parse(textOf(write));
      checks.equal("set_adjustment persistence state", response.persistence?.state, "committed");
      const sidecar = response.persistence?.sidecar;
      let stored;
      try { stored = findNumber(JSON.parse(readFileSync(sidecar, "utf8")), "exposureEV"); } catch (error) { stored = String(error); }
      checks.equal(`exposureEV in the sidecar ${sidecar}`, stored, 0.5);
    }

    const mask = await client.callTool({ name: "add_mask", arguments: { kind: "linear" } });
    checks.that("add_mask is refused", mask.isError === true, textOf(mask));
    checks.equal("add_mask refusal", textOf(mask), "Tool preparation failed. Reason: consent-masks.");
  } finally {
    await client.close();
  }
}

// The same client against mcp-host-probe serve and its demo adapter.
export async function probeSession({ bridge, handshake, checks }) {
  const { client, tools } = await connectBehindSilentConnections(bridge, handshake);
  try {
    const identity = client.getServerVersion();
    checks.equal("server identity", [identity?.name, identity?.version], ["app.zavon.vesk", "0.1-probe"]);
    checks.equal("tools in order", tools.map((t) => t.name), ["echo", "count", "reset"]);
    await secondClientIsTurnedAway(bridge, handshake, checks);
    const echo = await client.callTool({ name: "echo", arguments: { text: "through the bridge" } });
    checks.equal("echo", textOf(echo), "through the bridge");
    const { resources } = await client.listResources();
    checks.equal("resources", resources.map((r) => r.uri), ["demo://status"]);
    const status = await client.readResource({ uri: "demo://status" });
    checks.equal("demo://status", status.contents?.[0]?.text, "count=0");
    const big = "x".repeat(1 << 20);
    const bigEcho = await client.callTool({ name: "echo", arguments: { text: big } });
    checks.equal("a 1 MiB echo comes back whole", textOf(bigEcho).length, big.length);
  } finally {
    await client.close();
  }
}
