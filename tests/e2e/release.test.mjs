// Quitting `selvane --headless` (SIGTERM, as a closed window ends the event loop) after the open
// database's file was replaced or moved on disk: the program lets go of the database as every switch
// of database does, so the old file's log is folded into it and never read into the file now at its
// name. An outside sqlite3 reader keeps the edit in the log until the user quits, as another program
// reading the database would.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { outsideSqlite, quitWhileAnImportHoldsTheDatabase } from "./release_scenario.mjs";
import { dataDir, launchBrowser, makeHome, openPage, root, scaled, selvaneBin, startHeadless, waitUntil } from "./support.mjs";

const sqlite = (file, sql) => execFileSync("sqlite3", [file, sql], { encoding: "utf8" }).trim();

const waitFor = (what, done) => waitUntil(what, done, scaled(10000));
const waitForFile = (file) => waitFor(`${file} appearing`, () => existsSync(file));

// A browser for the tests of a describe block and a fresh home for each of them, all gone after the block.
function browserAndHomes() {
  let browser;
  const homes = [];
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    for (const home of homes) home.remove();
  });
  return {
    browser: () => browser,
    home(prefix) {
      const home = makeHome(prefix);
      homes.push(home);
      return home;
    },
  };
}

describe("quitting after the open database's file changed on disk", () => {
  const shared = browserAndHomes();

  // Opens a database in the program, edits a neuron while an outside reader keeps the edit in the log,
  // changes the file on disk with `change`, asks for the status, and quits. Answers the old path.
  // `foldedBeforeReader`: the import is in the file itself (the program rested) before the reader
  // begins, so that the file alone reads as it was before the edit.
  async function editChangeAndQuit(change, { readerThroughQuit = false, foldedBeforeReader = false } = {}) {
    const home = shared.home("selvane-release-e2e-");
    const lab = path.join(home.home, "lab");
    mkdirSync(lab, { recursive: true });
    const db = path.join(lab, "open.db");
    writeFileSync(db, "");
    const app = startHeadless(home.env);
    let page;
    let endReader = async () => {};
    try {
      page = await openPage(shared.browser(), await app.url, { ready: "bridge" });
      const invoke = (cmd, args = {}) =>
        page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]);

      await invoke("open_database", { dbPath: db });
      const imported = await invoke("import_swc_files_to_db", {
        filePaths: [path.join(dataDir, "morphio/simple-all-types.swc")],
      });
      assert.equal(imported.importedCount, 1);
      const [neuron] = (await invoke("list_neurons_db")).neurons;
      if (foldedBeforeReader) await waitFor("the fold of the import", () => statSync(`${db}-wal`).size === 0);

      const ready = path.join(home.home, "reader-ready");
      const reader = spawn("sqlite3", [db], { stdio: ["pipe", "ignore", "inherit"] });
      const readerDone = new Promise((resolve) => reader.on("exit", resolve));
      reader.stdin.write(`BEGIN; SELECT count(*) FROM neurons;\n.system touch '${ready}'\n`);
      await waitForFile(ready);
      await invoke("update_neuron_metadata", { neuronId: neuron.id, metadata: { species: "edited" } });
      assert.ok(statSync(`${db}-wal`).size > 0, "the reader kept the edit in the log");
      endReader = async () => {
        reader.stdin.end("COMMIT;\n.quit\n");
        await readerDone;
      };
      if (!readerThroughQuit) await endReader();

      await change(db);
      await invoke("get_database_status").catch(() => null);
    } finally {
      await page?.close();
      app.child.kill("SIGTERM");
    }
    const { code } = await app.exited;
    if (readerThroughQuit) await endReader();
    assert.equal(code, 0);
    return { db, home, output: app.output() };
  }

  test("another database renamed over it stays itself", async () => {
    const { db } = await editChangeAndQuit(async (open) => {
      const other = path.join(path.dirname(open), "other.db");
      sqlite(other, "PRAGMA journal_mode=WAL; CREATE TABLE neurons (id INTEGER PRIMARY KEY, name TEXT); " +
        "INSERT INTO neurons (name) VALUES ('b1'), ('b2');");
      renameSync(other, open);
    });
    assert.equal(existsSync(`${db}-wal`), false, "the old file's log went with its connection");
    assert.equal(sqlite(db, "PRAGMA integrity_check;"), "ok");
    assert.equal(sqlite(db, "SELECT group_concat(name, ',') FROM neurons;"), "b1,b2");
  });

  test("a moved file keeps the edit", async () => {
    let moved;
    const { db } = await editChangeAndQuit(async (open) => {
      moved = path.join(path.dirname(open), "moved.db");
      renameSync(open, moved);
    });
    assert.equal(sqlite(moved, "PRAGMA integrity_check;"), "ok");
    assert.equal(sqlite(moved, "SELECT species FROM neurons;"), "edited");
    assert.equal(existsSync(`${db}-wal`), false, "no log is left at the old name");
  });

  // The moved file is opened again and edited, and then the quit's error line is followed: the copy it
  // names holds the edit, and the moved file its own later one.
  test("an edit a reader holds back from a moved file is kept when the program quits", async () => {
    let moved;
    const { db, home, output } = await editChangeAndQuit(async (open) => {
      moved = path.join(path.dirname(open), "moved.db");
      renameSync(open, moved);
    }, { readerThroughQuit: true, foldedBeforeReader: true });
    const said = /A complete copy of the database with every change is kept in (.+?); open that copy, at any time/.exec(output);
    assert.ok(said, output);
    const copy = said[1];
    assert.equal(copy, path.join(path.dirname(db), "open-kept.db"));
    assert.equal(existsSync(`${db}-wal`), false, "no log is left at the old name");

    const app = startHeadless(home.env);
    let page;
    let inMoved;
    let inCopy;
    try {
      page = await openPage(shared.browser(), await app.url, { ready: "bridge" });
      const invoke = (cmd, args = {}) =>
        page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]);
      await invoke("open_database", { dbPath: moved });
      inMoved = (await invoke("list_neurons_db")).neurons;
      await invoke("update_neuron_metadata", { neuronId: inMoved[0].id, metadata: { species: "later" } });
      await invoke("open_database", { dbPath: copy });
      inCopy = (await invoke("list_neurons_db")).neurons;
    } finally {
      await page?.close();
      app.child.kill("SIGTERM");
    }
    assert.equal((await app.exited).code, 0);
    assert.equal(inMoved.length, 1);
    assert.deepEqual(inCopy.map((n) => n.species), ["edited"]);
    assert.equal(sqlite(copy, "PRAGMA integrity_check;"), "ok");
    assert.equal(sqlite(copy, "SELECT species FROM neurons;"), "edited");
    assert.equal(sqlite(moved, "PRAGMA integrity_check;"), "ok");
    assert.equal(sqlite(moved, "SELECT species FROM neurons;"), "later");
  });
});

// A client of the program's socket that is not the page: a document of the program's origin without
// the page's script. The page follows every switch of database with a listing of its own, which would
// open the file before the command under test. Answers call(command, args) and events() (those sent
// so far) in the browser's page, and the page to close.
async function socketClient(browser, url) {
  const page = await browser.newPage();
  await page.goto(new URL("/styles.css", url).href);
  await page.evaluate((token) => new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://${location.host}/ipc`, ["selvane", `selvane-token-${token}`]);
    const pending = new Map();
    let next = 1;
    window.__events = [];
    ws.onmessage = (e) => {
      const message = JSON.parse(e.data);
      if (typeof message.event === "string") {
        window.__events.push(message);
        return;
      }
      const call = pending.get(message.id);
      pending.delete(message.id);
      if ("err" in message) call.reject(new Error(message.err));
      else call.resolve(message.ok ?? null);
    };
    window.__call = (cmd, args) => new Promise((done, fail) => {
      const id = next++;
      pending.set(id, { resolve: done, reject: fail });
      ws.send(JSON.stringify({ id, cmd, args }));
    });
    ws.onopen = () => resolve();
    ws.onerror = () => reject(new Error("the program's socket did not open"));
  }), /#token=([0-9a-f]+)/.exec(url)[1]);
  return { page, call: (cmd, args = {}) => page.evaluate(([c, a]) => window.__call(c, a), [cmd, args]) };
}

// The first command after the open is an import, and the file is moved while it stores; then SIGTERM.
// SQLite makes the log and index at its first read, and the program knew them only once a command let
// go while the name still named the file: read by another program, the import stayed in a log at the
// old name (no copy, no error line), which a database put there later read as its own ("database disk
// image is malformed"); read by none, an empty log and index stayed at the old name.
describe("quitting after the file moved during the first command after the open", () => {
  const shared = browserAndHomes();
  const swc = path.join(dataDir, "morphio/simple-all-types.swc");
  const limitMs = scaled(20000);

  for (const read of [true, false]) {
    test(read ? "read by another program: a copy keeps the import" : "read by none: the moved file keeps the import",
      async () => {
        const home = shared.home("selvane-release-first-");
        const lab = path.join(home.home, "lab");
        const cells = path.join(home.home, "cells");
        mkdirSync(lab, { recursive: true });
        mkdirSync(cells, { recursive: true });
        const seed = path.join(home.home, "seed.db");
        const db = path.join(lab, "open.db");
        const moved = path.join(lab, "moved.db");
        writeFileSync(seed, "");
        copyFileSync(swc, path.join(cells, "c0.swc"));
        copyFileSync(swc, path.join(cells, "c1.swc"));
        const app = startHeadless(home.env);
        let client;
        let reader;
        let imported;
        try {
          client = await socketClient(shared.browser(), await app.url);
          // A database with the program's schema that the program has not opened: opening it writes nothing.
          await client.call("open_database", { dbPath: seed });
          await client.call("list_neurons_db");
          sqlite(seed, `VACUUM INTO '${db}';`);
          sqlite(db, "PRAGMA journal_mode=WAL;");

          await client.call("open_database", { dbPath: db });
          if (read) {
            reader = await outsideSqlite(db, "BEGIN; SELECT count(*) FROM neurons;", path.join(home.home, "reader"),
              limitMs);
          }
          // Keeps the import from storing until the file has moved.
          const writer = await outsideSqlite(db, "BEGIN IMMEDIATE;", path.join(home.home, "writer"), limitMs);
          const ids = (await client.call("add_import_batch", { directoryPath: cells })).files.map((f) => f.id);
          await client.page.evaluate((fileIds) => {
            window.__imported = window.__call("import_files", { request: { fileIds } });
          }, ids);
          await client.page.waitForFunction(
            () => window.__events.some((e) => e.event === "import-progress" && e.payload?.phase === "storing"),
            null, { timeout: limitMs });
          renameSync(db, moved);
          await writer.quit();
          imported = await client.page.evaluate(() => window.__imported);
          if (read) assert.ok(statSync(`${db}-wal`).size > 0, "the reader keeps the import in the log");
        } finally {
          await client?.page.close();
          app.child.kill("SIGTERM");
        }
        assert.equal((await app.exited).code, 0);
        await reader?.quit();
        assert.equal(imported.importedCount, 2, JSON.stringify(imported));
        assert.equal(existsSync(`${db}-wal`), false, "no log is left at the old name");
        assert.equal(existsSync(`${db}-shm`), false, "no index is left at the old name");
        const names = (file) =>
          sqlite(file, "SELECT group_concat(name, ',') FROM (SELECT name FROM neurons ORDER BY name);");
        if (read) {
          const said = /A complete copy of the database with every change is kept in (.+?); open that copy, at any time/
            .exec(app.output());
          assert.ok(said, app.output());
          assert.equal(said[1], path.join(lab, "open-kept.db"));
          assert.equal(sqlite(said[1], "PRAGMA integrity_check;"), "ok");
          assert.equal(names(said[1]), "c0,c1");
        } else {
          assert.equal(sqlite(moved, "PRAGMA integrity_check;"), "ok");
          assert.equal(names(moved), "c0,c1");
        }
        // A database put at the old name afterwards is itself.
        sqlite(db, "PRAGMA journal_mode=WAL; CREATE TABLE n (x); INSERT INTO n VALUES (1);");
        assert.equal(sqlite(db, "PRAGMA integrity_check;"), "ok");
        assert.equal(sqlite(db, "SELECT count(*) FROM n;"), "1");
      });
  }
});

// Quitting while a command holds the database (release_scenario.mjs): the end waits for the command,
// then lets go of the database, so that a file moved just before keeps what was committed to it.
// SIGHUP (the terminal closed) is such a quit too; it ended the program at once, as a kill. The
// window's close (and SIGTERM or SIGHUP, which close it) reaches the same end: window_release.mjs.
describe("quitting while a command holds the database", () => {
  const shared = browserAndHomes();

  const checkOutcome = (r) => {
    assert.equal(r.editInLog, true, "the reader kept the edit in the log");
    assert.equal(r.exit.code, 0);
    assert.equal(r.species, "edited", "the moved file holds the edit");
    assert.equal(r.logAtOldName, false, "no log is left at the old name");
    assert.equal(r.integrity, "ok");
    assert.equal(r.waited, true, "the end said it waits for the import");
  };

  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    test(`${signal} in the headless program`, async () => {
      const home = shared.home("selvane-release-busy-e2e-");
      const program = startHeadless(home.env);
      let page;
      try {
        page = await openPage(shared.browser(), await program.url, { ready: "bridge" });
        const limitMs = scaled(20000);
        const r = await quitWhileAnImportHoldsTheDatabase({
          folder: home.home,
          swc: path.join(dataDir, "morphio/simple-all-types.swc"),
          program,
          client: {
            call: (cmd, args = {}) => page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]),
            evaluate: (expression) => page.evaluate(expression),
            waitUntil: (expression) => page.waitForFunction(expression, null, { timeout: limitMs }),
          },
          quit: () => program.child.kill(signal),
          limitMs,
        });
        checkOutcome(r);
      } finally {
        await page?.close().catch(() => {});
        program.child.kill("SIGKILL");
      }
    });
  }

  for (const signal of ["SIGTERM", "SIGHUP"]) {
    test(`the window closed (${signal} closes it as its close button does)`, { timeout: scaled(300000) }, () => {
      const home = shared.home("selvane-release-window-");
      const env = { ...home.env };
      delete env.WAYLAND_DISPLAY;
      execFileSync(
        "xvfb-run",
        ["-a", "-s", "-screen 0 1400x900x24", process.execPath, "--experimental-websocket", "--no-warnings",
          path.join(root, "tests", "e2e", "window_release.mjs"), selvaneBin, home.home,
          path.join(dataDir, "morphio/simple-all-types.swc"), signal],
        { env, stdio: "inherit", timeout: scaled(280000) },
      );
      const r = JSON.parse(readFileSync(path.join(home.home, "result.json"), "utf8"));
      assert.equal(r.ok, true, `${r.error}\n${r.output}`);
      checkOutcome(r);
    });
  }
});
