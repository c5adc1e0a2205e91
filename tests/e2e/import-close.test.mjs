// "Import Files" of the database panel leaves the page usable, so Close can be pressed while it runs;
// the close waits for the import. In headless Chromium against `selvane --headless`, with generated
// cells and a default database file (filled by `selvane-invoke` in the temporary home before the
// program starts) that holds neurons without their evolving quadrics: after Import Files alone the
// page offers the computation for the database it shows; after Close pressed while Import Files runs,
// the import stores everything and nothing follows it — no offer, no computation, and the default
// file is neither read nor changed. Screenshots go to build/test-output/ for a person to look at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeSession,
  dataDir,
  generatedSwc,
  makeHome,
  outputDir,
  pageCalls,
  recordNotifications,
  scaled,
  selvaneBin,
  startSession,
  windowSize,
  writeGeneratedCells,
} from "./support.mjs";

// The command-line tool of the same build (SELVANE_INVOKE_BIN names another).
const invokeBin = process.env.SELVANE_INVOKE_BIN ?? path.join(path.dirname(selvaneBin), "selvane-invoke");

// The import that Close lands in: some seconds of work on a fast machine (and longer on a loaded one,
// as the click is), where the Close needs two short round trips once the import has begun.
const LONG_IMPORT = { cells: 24, samples: 1500 };

function sql(dbPath, query) {
  return execFileSync("sqlite3", [dbPath, query], { encoding: "utf8" }).trim();
}

// An init script: every call the page sends and every answer it gets, in order, in window.__calls
// ({sent: {id, cmd, args}} or {answered: id}), and the number of calls still unanswered in
// window.__unanswered. An answer is counted before the page reads it, and a call that the page sends
// on reading it is counted in the same task, so the count is 0 only once the page waits for nothing.
function recordSocket() {
  window.__calls = [];
  window.__unanswered = 0;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      const waiting = new Set();
      this.__waiting = waiting;
      this.addEventListener("message", (e) => {
        const message = JSON.parse(e.data);
        if (message.id === undefined || !waiting.delete(message.id)) return;
        window.__unanswered -= 1;
        window.__calls.push({ answered: message.id });
      });
    }
    send(data) {
      const message = JSON.parse(data);
      if (typeof message.cmd === "string") {
        this.__waiting.add(message.id);
        window.__unanswered += 1;
        window.__calls.push({ sent: message });
      }
      super.send(data);
    }
  };
}

describe("Import Files and the database it stored into", () => {
  const session = {};
  let page;
  let answersFile;
  let defaultDb;
  const pageErrors = [];
  const { invoke, clearNotes, waitNote, dataPage } = pageCalls(() => page);
  const db = (name) => path.join(session.home.home, name);
  const answer = (...values) => writeFileSync(answersFile, JSON.stringify(values));
  const shot = (name) => page.screenshot({ path: path.join(outputDir, `import-close-${name}.png`) });
  const cells = (folder) => readdirSync(folder).sort().map((f) => path.join(folder, f));
  const offerText = (count) => `${count} structure(s) are missing evolving quadric data. Compute now?`;
  const defaultRows = () => ({
    neurons: sql(defaultDb, "SELECT name FROM neurons ORDER BY name"),
    quadrics: sql(defaultDb, "SELECT count(*) FROM persistent_quadrics"),
  });
  // Whether the program holds the default database file open.
  const holdsDefault = () =>
    readdirSync(`/proc/${session.app.child.pid}/fd`).some((fd) => {
      try {
        return readlinkSync(`/proc/${session.app.child.pid}/fd/${fd}`).startsWith(defaultDb);
      } catch {
        return false; // closed meanwhile
      }
    });
  // Waits until the page has shown everything it does after its last calls: none is unanswered.
  const settled = () => page.waitForFunction(() => window.__unanswered === 0, null, { timeout: scaled(60000) });

  before(async () => {
    mkdirSync(outputDir, { recursive: true });
    session.home = makeHome("selvane-e2e-import-close-");
    answersFile = db("dialog-answers.json");
    answer();
    mkdirSync(db("few"));
    for (const seed of [1, 2, 3]) writeFileSync(path.join(db("few"), `few${seed}.swc`), generatedSwc(1000 + seed, 100));
    writeGeneratedCells(db("many"), LONG_IMPORT.cells, LONG_IMPORT.samples);
    // The default database file of this home, filled from a shell before the program starts.
    defaultDb = path.join(session.home.env.XDG_DATA_HOME, "selvane", "neurons.db");
    const filled = JSON.parse(
      execFileSync(
        invokeBin,
        ["import_swc_files_to_db", JSON.stringify({ filePaths: ["Neuron.swc", "simple.swc"].map((f) => path.join(dataDir, "neurom", f)) })],
        { env: session.home.env, encoding: "utf8" },
      ),
    );
    assert.equal(filled.importedCount, 2, JSON.stringify(filled));
    Object.assign(
      session,
      await startSession(session.home, {
        dialogAnswers: answersFile,
        viewport: windowSize,
        pageErrors,
        dialogs: [],
        initScripts: [recordNotifications, recordSocket],
        readyTimeout: scaled(20000),
      }),
    );
    page = session.page;
    answer(db("x.db"));
    await page.click("#ws-new-db-btn");
    await waitNote("Created new database - you can now import files");
    await dataPage();
  });

  after(() => closeSession(session));

  test("Import Files alone offers the computation for the database the page shows", async () => {
    const before = defaultRows();
    await clearNotes();
    answer(cells(db("few")));
    await page.click("#ws-import-files-to-db-btn");
    await waitNote("Imported 3 neuron(s)");
    await page.waitForSelector("#ws-eq-confirm", { state: "visible" });
    const missing = await invoke("check_evolving_quadrics");
    assert.equal(missing.hasMissingData, true);
    assert.equal(await page.textContent("#ws-eq-confirm-text"), offerText(missing.missingCount));
    await shot("offer");
    await page.click("#ws-eq-confirm-no");
    assert.deepEqual(defaultRows(), before);
  });

  test("Close pressed while Import Files runs: the import stores everything, and nothing follows it", async () => {
    const before = defaultRows();
    await clearNotes();
    await page.evaluate(() => (window.__calls.length = 0));
    answer(cells(db("many")));
    await page.click("#ws-import-files-to-db-btn");
    // The page's first sign of the import; the call is on its way from that moment.
    await waitNote(`Importing ${LONG_IMPORT.cells} file(s)...`);
    await page.click("#ws-close-db-toolbar-btn");
    await waitNote(`Imported ${LONG_IMPORT.cells} neuron(s)`);
    await waitNote("Database closed");
    await settled();

    const calls = await page.evaluate(() => window.__calls);
    const sentAt = (cmd) => calls.findIndex((c) => c.sent?.cmd === cmd);
    const importCall = calls[sentAt("import_swc_files_to_db")].sent;
    const importAnswered = calls.findIndex((c) => c.answered === importCall.id);
    assert.ok(sentAt("close_database") >= 0 && sentAt("close_database") < importAnswered, "the Close landed while the import ran");
    assert.equal(sql(db("x.db"), "SELECT count(*) FROM neurons"), String(3 + LONG_IMPORT.cells));

    assert.equal(await page.textContent("#ws-database-status"), "No database");
    assert.equal(await page.isVisible("#ws-eq-confirm"), false, await page.textContent("#ws-eq-confirm-text"));
    // Whatever the page read after the import named the database it imported into.
    const reads = calls.slice(importAnswered).filter((c) => ["list_neurons_db", "check_evolving_quadrics"].includes(c.sent?.cmd));
    assert.deepEqual(reads.filter((c) => c.sent.args.databasePath !== db("x.db")), []);
    assert.equal(sentAt("recompute_evolving_quadrics"), -1);
    assert.equal(holdsDefault(), false, "the program opened the default database file");
    assert.deepEqual(defaultRows(), before);
    await shot("closed");
    assert.deepEqual(pageErrors, []);
  });
});
