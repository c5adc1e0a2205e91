// Headless Chromium against `selvane --headless`: the page reaches the commands only through
// window.__SELVANE_SHELL__, and the socket behind it admits only our own page with the token.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { copyFileSync, existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chromium, chromiumArgs, chromiumPath, dataDir, logDir, makeHome, scaled, selvaneBin, startHeadless,
} from "./support.mjs";

// The window's libraries (GTK, WebKitGTK) that a running program has mapped.
function windowLibraries(pid) {
  const maps = readFileSync(`/proc/${pid}/maps`, "utf8");
  return [...new Set(maps.split("\n").map((l) => /\/(lib(?:gtk|gdk|webkit|javascriptcore)[^/]*)$/.exec(l)?.[1])
    .filter(Boolean))];
}

describe("selvane --headless in Chromium", () => {
  let home;
  let app;
  let url;
  let browser;
  let page;
  let answers;
  let exported;
  let database;
  const socketUrls = [];

  before(async () => {
    home = makeHome("selvane-e2e-");
    // Headless dialogs are answered from this queue, first entry first.
    answers = path.join(home.home, "dialog-answers.json");
    exported = path.join(home.home, "exported.log");
    database = path.join(home.home, "events.db");
    writeFileSync(answers, JSON.stringify([database, exported, null]));
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answers });
    url = await app.url;
    // Playwright gives each launch a fresh profile folder of its own (--user-data-dir).
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
    page = await browser.newPage();
    page.on("websocket", (ws) => socketUrls.push(ws.url()));
    await page.goto(url);
    await page.waitForFunction(() => window.__SELVANE_SHELL__ !== undefined);
  });

  after(async () => {
    await browser?.close();
    if (app) {
      app.child.kill("SIGTERM");
      const { code } = await app.exited;
      assert.equal(code, 0, "SIGTERM ends headless mode cleanly");
      const files = readdirSync(logDir(home.home)).filter((f) => f.startsWith("selvane-") && f.endsWith(".log"));
      assert.equal(files.length, 1);
      const log = readFileSync(path.join(logDir(home.home), files[0]), "utf8");
      assert.match(log, /INFO selvane: Selvane desktop starting \(log level: info\)/);
      const token = /#token=([0-9a-f]+)/.exec(url)[1];
      assert.ok(!log.includes(token), "the token is never logged");
    }
    home?.remove();
  });

  test("the token leaves the address bar and the interface has no file-system functions", async () => {
    assert.ok(!page.url().includes("token="));
    const keys = await page.evaluate(() => ({
      shell: Object.keys(window.__SELVANE_SHELL__).sort(),
      dialog: Object.keys(window.__SELVANE_SHELL__.dialog).sort(),
      frozen: Object.isFrozen(window.__SELVANE_SHELL__),
    }));
    assert.deepEqual(keys.shell, ["dialog", "invoke", "listen"]);
    assert.deepEqual(keys.dialog, ["ask", "confirm", "message", "open", "save"]);
    assert.equal(keys.frozen, true);
  });

  // The page's own start-up raises the level to "trace", so the answer is "info" or "trace".
  const levels = /^(info|trace)$/;

  test("headless, the window's libraries are never loaded", () => {
    assert.deepEqual(windowLibraries(app.child.pid), []);
  });

  test("invoke('get_log_level') resolves with the level", async () => {
    assert.match(await page.evaluate(() => window.__SELVANE_SHELL__.invoke("get_log_level")), levels);
    // The token reaches the socket in a header, never in its URL.
    assert.ok(socketUrls.length >= 1);
    for (const socketUrl of socketUrls) assert.equal(new URL(socketUrl).search, "", socketUrl);
  });

  test("an unknown command rejects with its text", async () => {
    const error = await page.evaluate(() =>
      window.__SELVANE_SHELL__.invoke("nope_nope_nope", {}).then(() => "resolved", (e) => e));
    assert.equal(error, "Command nope_nope_nope not found");
  });

  test("a missing argument rejects with the dispatcher's text, a plain string", async () => {
    const result = await page.evaluate(() =>
      window.__SELVANE_SHELL__.invoke("log_from_frontend").then(() => "resolved", (e) => ({ type: typeof e, e })));
    assert.deepEqual(result, {
      type: "string",
      e: "invalid args `level` for command `log_from_frontend`: command log_from_frontend missing required key level",
    });
  });

  test("a key whose value is undefined is left out, so an optional argument is absent", async () => {
    // get_recent_logs takes `count` and the optional `levelFilter`; undefined must not reach the back end.
    const lines = await page.evaluate(() =>
      window.__SELVANE_SHELL__.invoke("get_recent_logs", { count: 5, levelFilter: undefined }));
    assert.ok(Array.isArray(lines));
  });

  test("concurrent calls each get their own answer", async () => {
    const answers = await page.evaluate(() => {
      const shell = window.__SELVANE_SHELL__;
      return Promise.all([
        shell.invoke("get_log_level"),
        shell.invoke("nope_1").catch((e) => e),
        shell.invoke("get_log_retention"),
        shell.invoke("nope_2").catch((e) => e),
      ]);
    });
    assert.match(answers[0], levels);
    assert.equal(answers[1], "Command nope_1 not found");
    assert.equal(typeof answers[2], "number");
    assert.equal(answers[3], "Command nope_2 not found");
  });

  test("events of a command arrive before its reply", async (t) => {
    // A database with real reconstructions, then a forced recompute that reports "pq-progress" per neuron.
    // The save dialog of create_database_file takes the first answer of the queue.
    const result = await page.evaluate(async ({ dbPath, directoryPath }) => {
      const shell = window.__SELVANE_SHELL__;
      try {
        const created = await shell.invoke("create_database_file");
        if (created !== dbPath) return { setupError: `created ${created}` };
        await shell.invoke("import_directory_to_db", { directoryPath, includeSubdirectories: false });
      } catch (e) {
        return { setupError: String(e) };
      }
      const order = [];
      const unlisten = await shell.listen("pq-progress", (envelope) => order.push({ event: envelope.event }));
      let error = null;
      try {
        await shell.invoke("recompute_evolving_quadrics", { force: true });
        order.push({ reply: true });
      } catch (e) {
        error = e;
      } finally {
        unlisten();
      }
      return { order, error, unlistenType: typeof unlisten };
    }, { dbPath: database, directoryPath: path.join(dataDir, "neurom") });
    if (result.setupError !== undefined && /not available yet/.test(result.setupError)) {
      t.skip(`no database commands yet (${result.setupError}); the shell's own tests show the order`);
      return;
    }
    assert.equal(result.setupError, undefined);
    assert.equal(result.error, null);
    assert.equal(result.unlistenType, "function");
    assert.ok(result.order.length >= 2, "at least one progress event");
    assert.deepEqual(result.order.at(-1), { reply: true });
    assert.ok(result.order.slice(0, -1).every((o) => o.event === "pq-progress"));
  });

  test("a save dialog is answered from the answer file, a null answer cancels", async () => {
    const first = await page.evaluate(() => window.__SELVANE_SHELL__.invoke("export_logs", {}));
    assert.equal(first, exported);
    assert.ok(existsSync(exported));
    assert.match(readFileSync(exported, "utf8"), /Selvane desktop starting/);
    const second = await page.evaluate(() =>
      window.__SELVANE_SHELL__.invoke("export_logs", {}).then(() => "resolved", (e) => e));
    assert.equal(second, "Export cancelled");
    assert.equal(readFileSync(answers, "utf8"), "[]");
  });

  test("the page's own open and save dialogs are answered by the shell", async () => {
    writeFileSync(answers, JSON.stringify(["/data/cell.csv", ["/data/a.swc", "/data/b.swc"], null]));
    const result = await page.evaluate(async () => {
      const { dialog } = window.__SELVANE_SHELL__;
      return {
        save: await dialog.save({ defaultPath: "/data/cell.csv", filters: [{ name: "CSV", extensions: ["csv"] }] }),
        open: await dialog.open({ multiple: true, filters: [{ name: "SWC files", extensions: ["swc"] }] }),
        cancelled: await dialog.open({ directory: true }),
        refused: await dialog.save({ filters: "csv" }).then(() => "resolved", (e) => e),
      };
    });
    assert.deepEqual(result, {
      save: "/data/cell.csv",
      open: ["/data/a.swc", "/data/b.swc"],
      cancelled: null,
      refused: "Invalid dialog options: `filters` must be a list of {name, extensions}",
    });
  });

  test("without the token the page runs in browser mode", async () => {
    const other = await browser.newPage();
    await other.goto(url.replace(/#.*$/, ""));
    assert.equal(await other.evaluate(() => window.__SELVANE_SHELL__), undefined);
    // Guessing the socket from the page without the token fails.
    const opened = await other.evaluate(() => new Promise((resolve) => {
      const ws = new WebSocket(`ws://${location.host}/ipc`, ["selvane", `selvane-token-${"0".repeat(64)}`]);
      ws.onopen = () => resolve(true);
      ws.onerror = () => resolve(false);
    }));
    assert.equal(opened, false);
    await other.close();
  });

  test("another origin cannot open the socket even with the token", async () => {
    const token = /#token=([0-9a-f]+)/.exec(url)[1];
    const port = new URL(url).port;
    const other = await browser.newPage();
    await other.goto("data:text/html,<title>elsewhere</title>");
    const opened = await other.evaluate(({ token, port }) => new Promise((resolve) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/ipc`, ["selvane", `selvane-token-${token}`]);
      ws.onopen = () => resolve(true);
      ws.onerror = () => resolve(false);
    }), { token, port });
    assert.equal(opened, false);
    await other.close();
  });
});

test("without any display selvane says so in one line and runs headless; SIGINT ends it", async () => {
  const home = makeHome("selvane-nodisplay-");
  try {
    const env = { ...home.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const app = startHeadless(env, ["--debug"]);
    const url = await app.url;
    const response = await fetch(url.replace(/#.*$/, ""));
    assert.equal(response.status, 200);
    assert.match(response.headers.get("content-type"), /^text\/html/);
    assert.deepEqual(windowLibraries(app.child.pid), []);
    app.child.kill("SIGINT");
    const { code } = await app.exited;
    assert.equal(code, 0);
    const notices = app.output().split("\n").filter((l) => l.startsWith("No display found"));
    assert.deepEqual(notices, ["No display found (neither DISPLAY nor WAYLAND_DISPLAY is set); running headless"]);
    assert.match(app.output(), /Selvane desktop starting \(log level: debug\)/);
  } finally {
    home.remove();
  }
});

test("a log folder that cannot be created ends the start-up with the logging text", () => {
  const home = makeHome("selvane-nolog-");
  try {
    const blocker = path.join(home.home, "not-a-folder");
    writeFileSync(blocker, "");
    const run = spawnSync(selvaneBin, ["--headless"], {
      env: { ...home.env, XDG_DATA_HOME: blocker },
      encoding: "utf8",
      timeout: scaled(20000),
    });
    assert.equal(run.status, 1);
    assert.match(run.stderr, /^Failed to initialize logging: Failed to create log directory: .+\n$/);
    assert.doesNotMatch(run.stdout, /http:/);
  } finally {
    home.remove();
  }
});

test("without its window module beside it, window mode ends with a message that names the module", () => {
  const home = makeHome("selvane-nomodule-");
  try {
    // A copy alone in a folder: the module is looked for beside the program itself.
    const lone = path.join(home.home, "selvane");
    copyFileSync(selvaneBin, lone);
    const run = spawnSync(lone, [], {
      env: { ...home.env, DISPLAY: ":99999" },
      encoding: "utf8",
      timeout: scaled(20000),
    });
    assert.equal(run.status, 101);
    assert.match(run.stderr, /^error while running selvane application: cannot load the window module: .*selvane-window\.so: .+\n$/);
    assert.doesNotMatch(run.stdout, /http:/);
  } finally {
    home.remove();
  }
});
