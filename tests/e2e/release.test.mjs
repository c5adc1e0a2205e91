// Quitting `selvane --headless` (SIGTERM, as a closed window ends the event loop) after the open
// database's file was replaced or moved on disk: the program lets go of the database as every switch
// of database does, so the old file's log is folded into it and never read into the file now at its
// name. An outside sqlite3 reader keeps the edit in the log until the user quits, as another program
// reading the database would.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { quitWhileAnImportHoldsTheDatabase } from "./release_scenario.mjs";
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

// Quitting while a command holds the database (release_scenario.mjs): the end waits for the command,
// then lets go of the database, so that a file moved just before keeps what was committed to it. The
// window's close (and SIGTERM, which closes it) reaches the same end: window_release.mjs.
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

  for (const signal of ["SIGTERM", "SIGINT"]) {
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

  test("the window closed (SIGTERM closes it as its close button does)", { timeout: scaled(300000) }, () => {
    const home = shared.home("selvane-release-window-");
    const env = { ...home.env };
    delete env.WAYLAND_DISPLAY;
    execFileSync(
      "xvfb-run",
      ["-a", "-s", "-screen 0 1400x900x24", process.execPath, "--experimental-websocket", "--no-warnings",
        path.join(root, "tests", "e2e", "window_release.mjs"), selvaneBin, home.home,
        path.join(dataDir, "morphio/simple-all-types.swc")],
      { env, stdio: "inherit", timeout: scaled(280000) },
    );
    const r = JSON.parse(readFileSync(path.join(home.home, "result.json"), "utf8"));
    assert.equal(r.ok, true, `${r.error}\n${r.output}`);
    checkOutcome(r);
  });
});
