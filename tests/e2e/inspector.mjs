// A client of WebKitGTK's remote inspector (WEBKIT_INSPECTOR_HTTP_SERVER), for scripts that drive
// the real window: find the page's socket, evaluate expressions in the page, wait for one to hold,
// call commands as the page does, and run a driver's steps against the window with its result saved.
// Needs node's --experimental-websocket.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { createServer } from "node:net";
import path from "node:path";

import { scaled } from "./support.mjs";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** The inspector socket of the program's page, once the inspector lists it. */
export async function pageSocket(port, pollMs = 500) {
  for (const end = Date.now() + scaled(60000); Date.now() < end;) {
    try {
      const html = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      const match = /Selvane Desktop[\s\S]*?(\/socket\/\d+\/\d+\/WebPage)/.exec(html);
      if (match) return `ws://127.0.0.1:${port}${match[1]}`;
    } catch {
      // Not listening yet.
    }
    await sleep(pollMs);
  }
  throw new Error("the page never appeared in the remote inspector");
}

/** A page connection that evaluates expressions and answers their JSON values. */
export async function connect(url) {
  const ws = new WebSocket(url);
  const pending = new Map();
  let nextId = 1;
  let targetId = null;
  const ready = new Promise((resolve, reject) => {
    ws.onerror = () => reject(new Error("inspector socket failed"));
    ws.onmessage = (event) => {
      const msg = JSON.parse(event.data);
      if (msg.method === "Target.targetCreated" && msg.params.targetInfo.type === "page") {
        targetId = msg.params.targetInfo.targetId;
        resolve();
      } else if (msg.method === "Target.dispatchMessageFromTarget") {
        const inner = JSON.parse(msg.params.message);
        const done = pending.get(inner.id);
        if (done) {
          pending.delete(inner.id);
          done(inner);
        }
      }
    };
  });
  await ready;
  const evaluate = (expression) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, (inner) => {
        const result = inner.result?.result;
        if (inner.error || inner.result?.wasThrown) reject(new Error(JSON.stringify(inner.error ?? result)));
        else resolve(result?.value);
      });
      const message = JSON.stringify({ id, method: "Runtime.evaluate", params: { expression, returnByValue: true } });
      ws.send(JSON.stringify({ id, method: "Target.sendMessageToTarget", params: { targetId, message } }));
    });
  return { evaluate, close: () => ws.close() };
}

/** Waits until `expression` holds in the page; `timeoutMs` is the limit on an idle machine, stretched
 * with the machine's load. */
export async function waitFor(page, expression, timeoutMs, pollMs = 100) {
  const limit = scaled(timeoutMs);
  const end = Date.now() + limit;
  while (Date.now() < end) {
    // Before the document exists an expression may throw; that counts as not yet.
    if (await page.evaluate(expression).catch(() => false)) return;
    await sleep(pollMs);
  }
  throw new Error(`timed out after ${limit} ms waiting for ${expression}`);
}

/** Starts the program's window with the remote inspector on a free loopback port, `env` added to its
 * environment. `exited` resolves with {code, signal}; `output()` is what it (and its dialog
 * processes, which share its outputs) wrote to both outputs so far. */
export async function startWindow(selvane, env = {}) {
  const port = await freePort();
  const child = spawn(selvane, [], {
    env: { ...process.env, ...env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (c) => { output += c; });
  child.stderr.on("data", (c) => { output += c; });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, port, exited, output: () => output };
}

let calls = 0;
/** A command called as the page calls it, through its bridge; resolves with its answer, rejects with
 * its error. Its answer is awaited for `timeoutMs` at the most (on an idle machine; see waitFor). */
export async function invoke(page, command, args, timeoutMs) {
  const id = `call${(calls += 1)}`;
  await page.evaluate(`(() => {
    window.__calls = window.__calls || {};
    window.__SELVANE_SHELL__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(
      (value) => { window.__calls.${id} = { value }; },
      (error) => { window.__calls.${id} = { error: String(error) }; });
    return true;
  })()`);
  await waitFor(page, `window.__calls.${id} !== undefined`, timeoutMs);
  const done = await page.evaluate(`window.__calls.${id}`);
  if ("error" in done) throw new Error(done.error);
  return done.value;
}

/** Runs a driver's `steps(page, program)` against the program's window (started with `env` added to its
 * environment) once its page is ready; the steps write what they see into `result`. Whatever happens,
 * the window is then sent SIGTERM and `outDir`/result.json holds `result` with `ok` (every step
 * ended), `error` (the one that did not), `exitCode` and the tail of the program's `output`. */
export async function driveWindow({ selvane, outDir, env = {}, result = {} }, steps) {
  const program = await startWindow(selvane, env);
  result.ok = false;
  try {
    const page = await connect(await pageSocket(program.port));
    await waitFor(page, "document.body.dataset.ready === 'true'", 60000);
    await steps(page, program);
    result.ok = true;
    page.close();
  } catch (error) {
    result.error = String(error?.stack ?? error);
  } finally {
    program.child.kill("SIGTERM");
    result.exitCode = (await program.exited).code;
    result.output = program.output().slice(-4000);
    writeFileSync(path.join(outDir, "result.json"), JSON.stringify(result, null, 2));
  }
}
