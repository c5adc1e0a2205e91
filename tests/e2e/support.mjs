// Shared pieces of the end-to-end tests: where the program and the browser are, a fresh home for
// each run (so logs and browser data never touch the user's), and starting `selvane --headless`.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { cpus, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const selvaneBin = process.env.SELVANE_BIN ?? path.join(root, "build", "src", "selvane");
export const chromiumPath = process.env.SELVANE_CHROMIUM ?? "/usr/bin/chromium";
export const dataDir = path.resolve(root, "..", "shared", "data");
// Where the tests put their screenshots for a person to look at.
export const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");

// playwright-core is a dependency of the page's package; resolve it from there.
const requireFromUi = createRequire(path.join(root, "ui", "package.json"));
export const { chromium } = requireFromUi("playwright-core");

export const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Software WebGL (SwiftShader) for the 3-D scene in a browser without a GPU.
export const webglArgs = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"];

// How much slower than an idle machine this one runs now: the load average per core, at least 1. A
// wait for something the user would see is stretched by it, so a busy machine (CI shares one) does
// not fail a test that an idle one passes.
export function loadFactor() {
  return Math.max(1, loadavg()[0] / Math.max(1, cpus().length));
}

export function scaled(ms) {
  return Math.round(ms * loadFactor());
}

// Waits until `done()` (checked here in the test, every 20 ms) holds; after `limit` ms (stretched with
// the machine's load) fails naming `what` was awaited.
export async function waitUntil(what, done, limit = scaled(20000)) {
  const until = Date.now() + limit;
  while (!(await done())) {
    if (Date.now() > until) throw new Error(`waited ${limit} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// An init script for the page: window.__callsInFlight counts the calls that the page has sent over
// its sockets and that are not answered yet. An answer and the calls that the page's code sends on
// hearing it are handled in one task, so a count of 0 seen from the test is never a gap between them.
export function countCallsInFlight() {
  const pending = new Set();
  let sockets = 0;
  window.__callsInFlight = 0;
  const callId = (data) => {
    try {
      const message = JSON.parse(data);
      return message && typeof message.cmd === "string" && message.id !== undefined ? message.id : undefined;
    } catch {
      return undefined;
    }
  };
  window.WebSocket = class extends window.WebSocket {
    constructor(...args) {
      super(...args);
      const socket = (sockets += 1);
      this.__key = (id) => `${socket}:${id}`;
      this.addEventListener("message", (e) => {
        try {
          const message = JSON.parse(e.data);
          if (message && typeof message.event !== "string") pending.delete(this.__key(message.id));
        } catch {
          // Not an answer.
        }
        window.__callsInFlight = pending.size;
      });
      this.addEventListener("close", () => {
        for (const key of [...pending]) if (key.startsWith(`${socket}:`)) pending.delete(key);
        window.__callsInFlight = pending.size;
      });
    }

    send(data) {
      const id = callId(data);
      if (id !== undefined) pending.add(this.__key(id));
      window.__callsInFlight = pending.size;
      return super.send(data);
    }
  };
}

// Waits until the page has done reacting to what the test just did, before a check that something
// did not happen: an animation frame has run since (the handlers, a view's entry actions and its
// redraws are done) and every call the page sent has its answer (the page needs countCallsInFlight
// among its init scripts). `what` names the step in the error.
export async function waitSettled(page, what, limit = scaled(20000)) {
  try {
    await page.evaluate(() => {
      if (typeof window.__callsInFlight !== "number") throw new Error("the page does not count its calls (countCallsInFlight)");
      return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    });
    await page.waitForFunction(() => window.__callsInFlight === 0, null, { timeout: limit });
  } catch (error) {
    const left = await page.evaluate(() => window.__callsInFlight).catch(() => "?");
    throw new Error(`${what}: the page had not settled within ${limit} ms (${left} calls unanswered): ${error.message}`);
  }
}

export function makeHome(prefix) {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    NO_COLOR: "1",
    GSETTINGS_BACKEND: "memory",
    NO_AT_BRIDGE: "1",
  };
  return { home, env, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// A generated cell: a soma with four wavy branches of `samples` samples each, so that every step adds
// to an evolving quadric; `seed` makes every file its own.
export function generatedSwc(seed, samples) {
  const lines = ["1 1 0 0 0 5 -1"];
  let id = 1;
  for (let branch = 0; branch < 4; branch++) {
    const angle = (branch * Math.PI) / 2 + seed * 0.01;
    let parent = 1;
    for (let k = 1; k <= samples; k++) {
      id++;
      lines.push(`${id} 3 ${k * Math.cos(angle) + Math.sin(k + seed)} ${k * Math.sin(angle)} ${Math.cos(0.3 * k + seed)} 0.5 ${parent}`);
      parent = id;
    }
  }
  return `${lines.join("\n")}\n`;
}

// A new folder of `count` generated cells (c0000.swc, c0001.swc, ...) of `samples` samples a branch.
export function writeGeneratedCells(folder, count, samples) {
  mkdirSync(folder);
  for (let i = 0; i < count; i++) writeFileSync(path.join(folder, `c${String(i).padStart(4, "0")}.swc`), generatedSwc(i, samples));
}

export function logDir(home) {
  return path.join(home, "data", "org.selvane.desktop", "logs");
}

// Starts `selvane` (by default with --headless; `bin` names another build of it) and resolves with
// the printed URL (token in its fragment).
export function startHeadless(env, args = ["--headless"], bin = selvaneBin) {
  const child = spawn(bin, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  const url = new Promise((resolve, reject) => {
    const limit = scaled(20000);
    const timer = setTimeout(() => reject(new Error(`no URL within ${limit} ms; output:\n${output}`)), limit);
    const onData = (chunk) => {
      output += chunk.toString();
      const match = /^(http:\/\/127\.0\.0\.1:\d+\/index\.html#token=[0-9a-f]{64})$/m.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", (chunk) => { output += chunk.toString(); });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`selvane ended early with ${code}; output:\n${output}`));
    });
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return { child, url, exited, output: () => output };
}

// An init script for the page: every notification it shows is recorded in window.__notes as it
// appears ({text, type}), so a test can wait for one even after an older message's timer hid it.
export function recordNotifications() {
  window.__notes = [];
  new MutationObserver((records) => {
    for (const r of records) {
      const node = r.target.nodeType === Node.TEXT_NODE ? r.target.parentElement : r.target;
      if (node?.id === "app-notification" && r.type === "childList" && r.addedNodes.length > 0) {
        window.__notes.push({ text: node.textContent, type: node.dataset.type });
      }
    }
  }).observe(document, { subtree: true, childList: true });
}

// Waits until the page has shown a notification whose text is `wanted` (a text, matched whole, or a
// RegExp), recorded by recordNotifications; fails with the notifications seen. Resolves to it.
export async function waitNotification(page, wanted, timeout = scaled(20000)) {
  const pattern = wanted instanceof RegExp ? wanted.source : null;
  const text = wanted instanceof RegExp ? null : wanted;
  const matches = ([p, t]) => window.__notes.find((n) => (p === null ? n.text === t : new RegExp(p).test(n.text)));
  try {
    await page.waitForFunction(matches, [pattern, text], { timeout });
  } catch {
    const seen = await page.evaluate(() => window.__notes.slice());
    throw new Error(`no notification ${wanted instanceof RegExp ? wanted : `"${wanted}"`}; seen: ${JSON.stringify(seen)}`);
  }
  return page.evaluate(matches, [pattern, text]);
}

// Every command the page sends over its socket, pushed to `calls` as the frame leaves ({cmd, args, ...}).
export function recordCalls(page, calls) {
  page.on("websocket", (ws) =>
    ws.on("framesent", (frame) => {
      try {
        const message = JSON.parse(frame.payload);
        if (message && typeof message.cmd === "string") calls.push(message);
      } catch {
        // Not a call.
      }
    }),
  );
}

// Population view: the first filter row of population `index` set to species = `value`.
export async function chooseFilter(page, index, value) {
  const row = page.locator(`#pop-${index}-filters .pop-filter-row`).first();
  await row.locator(".pop-filter-field").selectOption("species");
  await page.waitForFunction(
    ([i, v]) => [...document.querySelectorAll(`#pop-${i}-filters .pop-filter-value option`)].some((o) => o.value === v),
    [index, value],
  );
  await row.locator(".pop-filter-value").selectOption(value);
}

// The size of the window the page is laid out for in the tests that look at it as a user would.
export const windowSize = { width: 1400, height: 900 };

// Debian's Chromium, headless, with the usual switches and `extraArgs` after them.
export function launchBrowser(extraArgs = []) {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: [...chromiumArgs, ...extraArgs] });
}

// Opens the program's page at `url` in a new page of `browser` and resolves with it once it is ready:
// `ready` "page" waits for the page to mark its body ready (within `readyTimeout`, else the page's
// default timeout: `defaultTimeout`, else 30 s stretched with the load), "bridge" only for the shell's bridge. Everything that must watch the page from its
// first moment is attached before it loads: `pageErrors` collects its uncaught errors, `dialogs` (an
// array) the messages of its alerts and confirms, each accepted, `initScripts` run in every document,
// and `onPage(page)` attaches anything else. A page that fails to come up is closed again.
export async function openPage(browser, url, options = {}) {
  const { viewport, defaultTimeout, pageErrors, dialogs, initScripts = [], onPage, ready = "page", readyTimeout } = options;
  const page = await browser.newPage(viewport ? { viewport } : {});
  try {
    // Playwright's own default of 30 s, stretched with the machine's load, unless the caller names one.
    page.setDefaultTimeout(defaultTimeout ?? scaled(30000));
    if (pageErrors) page.on("pageerror", (e) => pageErrors.push(e.message));
    if (dialogs) {
      page.on("dialog", (d) => {
        dialogs.push(d.message());
        void d.accept();
      });
    }
    onPage?.(page);
    for (const script of initScripts) await page.addInitScript(script);
    await page.goto(url);
    if (ready === "bridge") await page.waitForFunction(() => window.__SELVANE_SHELL__ !== undefined);
    else await page.waitForSelector('body[data-ready="true"]', readyTimeout === undefined ? {} : { timeout: readyTimeout });
    return page;
  } catch (error) {
    await page.close().catch(() => {});
    throw error;
  }
}

// A test file's session: `selvane --headless` started in `home` (its dialogs answered from the file
// `dialogAnswers`, when given), a browser launched with `browserArgs` added, and the page opened in it
// with the other options (see openPage). Resolves with { home, app, browser, page } for closeSession;
// when a step fails, what it had started is ended before the error passes on (the home folder is the
// caller's to remove).
export async function startSession(home, { dialogAnswers, browserArgs = [], ...pageOptions } = {}) {
  const session = {};
  try {
    session.app = startHeadless(dialogAnswers ? { ...home.env, SELVANE_DIALOG_ANSWERS: dialogAnswers } : home.env);
    const url = await session.app.url;
    session.browser = await launchBrowser(browserArgs);
    session.page = await openPage(session.browser, url, pageOptions);
    return { home, ...session };
  } catch (error) {
    await closeSession(session);
    throw error;
  }
}

// What a test file does through the page it drives (`getPage()`, read at each call): a command called as
// the page calls it, a view or the data page shown, notifications cleared and awaited (within
// `noteTimeout`), an element's text awaited, and "Move and Save" in the 3-D view as the user does it.
export function pageCalls(getPage, noteTimeout = scaled(60000)) {
  const calls = {
    invoke: (cmd, args = {}) => getPage().evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]),
    nav: (view) => getPage().evaluate((v) => window.switchView(v), view),
    clearNotes: () => getPage().evaluate(() => (window.__notes.length = 0)),
    waitNote: (wanted) => waitNotification(getPage(), wanted, noteTimeout),
    dataPage: () => getPage().evaluate(() => window.switchWorkspacePage("data")),
    waitText: (id, wanted) =>
      getPage().waitForFunction(([i, w]) => document.getElementById(i)?.textContent.trim() === w, [id, wanted]),
    /**
     * The tree of `file` drawn in the 3-D view and its first leaf other than the root that `accept` takes
     * picked, as the scene reports a click on it; resolves with that leaf once its panel shows.
     */
    pickLeaf: async (file, accept = () => true) => {
      await calls.nav("3d");
      const tree = await calls.invoke("load_swc_structure", { swcPath: file });
      await calls.waitText("vertex-count", String(tree.vertices.length));
      const leaf = tree.vertices.find((v) => v.isLeaf && !v.isRoot && accept(v));
      await getPage().evaluate((x) => {
        const detail = { vertexId: x.id, x: x.x, y: x.y, z: x.z, isRoot: x.isRoot, isLeaf: x.isLeaf, isBranchPoint: x.isBranchPoint };
        window.dispatchEvent(new CustomEvent("vertexSelected", { detail }));
      }, leaf);
      await getPage().waitForSelector("#selected-vertex-info", { state: "visible" });
      return leaf;
    },
    /** The picked vertex moved to `x` and its file saved ("Move and Save"). */
    moveSelected: async (x) => {
      await getPage().fill("#adj-x", String(x));
      await calls.clearNotes();
      await getPage().click("#apply-vertex-move-btn");
      await calls.waitNote("Vertex position updated and SWC file saved");
    },
  };
  return calls;
}

// Ends a test file's session: its browser, its `selvane` and its home folder (each may be missing when
// the set-up failed part way).
export async function closeSession({ browser, app, home }) {
  await browser?.close();
  if (app) {
    app.child.kill("SIGTERM");
    await app.exited;
  }
  home?.remove();
}
