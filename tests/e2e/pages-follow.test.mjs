// Two pages against one `selvane --headless` (two tabs, or a page reloaded while the first still
// runs): when page A creates, opens or closes a database, page B shows the database the back end has
// open, lists its neurons, and its Data Loader imports into what it shows; an import B sent before it
// heard of A's switch stores nothing; after A's Move and Save of a file, B's box-plot curve of that
// file is the file's as it is on disk. Screenshots of B go to build/test-output/ for a person to
// look at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeSession,
  dataDir,
  makeHome,
  openPage,
  outputDir,
  pageCalls,
  recordNotifications,
  scaled,
  startSession,
  windowSize,
} from "./support.mjs";

function storedNames(dbPath) {
  return execFileSync("sqlite3", [dbPath, "SELECT name FROM neurons ORDER BY name"], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean);
}

describe("a second page follows the first page's changes of database and of files", () => {
  const session = {};
  let a;
  let b;
  let answersFile;
  const pageErrors = [];
  const dialogs = [];
  const files = {};
  const db = (name) => path.join(session.home.home, name);
  const answer = (...values) => writeFileSync(answersFile, JSON.stringify(values));
  const A = pageCalls(() => a);
  const B = pageCalls(() => b);
  const pageOptions = { viewport: windowSize, pageErrors, dialogs, initScripts: [recordNotifications], readyTimeout: scaled(20000) };

  async function shot(name) {
    mkdirSync(outputDir, { recursive: true });
    await b.screenshot({ path: path.join(outputDir, `pages-follow-${name}.png`) });
  }

  // What B shows of the database, as its user sees it.
  const shownByB = () =>
    b.evaluate(() => ({
      status: document.getElementById("ws-database-status").textContent,
      neurons: [...document.querySelectorAll("#ws-database-list .ws-neuron-name")].map((n) => n.textContent),
      importEnabled: !document.getElementById("ws-import-btn").disabled,
    }));

  // `neurons`: their names in alphabetical order.
  async function waitShownByB(status, neurons) {
    try {
      await b.waitForFunction(
        ([s, n]) =>
          document.getElementById("ws-database-status").textContent === s &&
          JSON.stringify([...document.querySelectorAll("#ws-database-list .ws-neuron-name")].map((x) => x.textContent).sort()) ===
            JSON.stringify(n),
        [status, neurons],
        { timeout: scaled(15000) },
      );
    } catch {
      assert.fail(`B shows ${JSON.stringify(await shownByB())}, not ${status} with ${JSON.stringify(neurons)}`);
    }
  }

  // A's user creates, opens and closes a database as in the Data Loader.
  async function createInA(name) {
    answer(db(name));
    await a.evaluate(() => window.switchWorkspacePage("loading"));
    if (await a.isVisible("#ws-back-to-start-btn")) await a.click("#ws-back-to-start-btn");
    await A.clearNotes();
    await a.click("#ws-new-db-btn");
    await A.waitNote("Created new database - you can now import files");
    await A.dataPage();
  }
  async function openInA(name, count) {
    answer(db(name));
    await A.clearNotes();
    await a.click("#ws-change-db-btn");
    await A.waitNote(`Opened database with ${count} neuron(s)`);
    if (await a.isVisible("#ws-eq-confirm")) await a.click("#ws-eq-confirm-no");
  }

  // B's Data Loader imports the files it has ticked, as its user does it.
  async function importInB() {
    await B.clearNotes();
    await b.click("#ws-select-all-dir-btn");
    await b.click("#ws-import-btn");
    return B.waitNote(/^Imported|^Error importing|^All |^Open or create/);
  }

  before(async () => {
    session.home = makeHome("selvane-e2e-pages-");
    answersFile = path.join(session.home.home, "dialog-answers.json");
    answer();
    for (const [key, source, folder] of [
      ["first", "neurom/simple.swc", "one"],
      ["second", "neurom/Neuron.swc", "two"],
    ]) {
      mkdirSync(db(folder));
      files[key] = path.join(db(folder), `${key}.swc`);
      copyFileSync(path.join(dataDir, source), files[key]);
    }
    Object.assign(session, await startSession(session.home, { dialogAnswers: answersFile, ...pageOptions }));
    a = session.page;
    b = await openPage(session.browser, await session.app.url, pageOptions);
    for (const calls of [A, B]) await calls.dataPage();
    // B's Data Loader holds the folder of the second file, with metadata of its own (no preview asked).
    answer([db("two")]);
    await b.click("#ws-directory-list .ws-add-dir-btn");
    await B.waitNote(/^Added 1 directory/);
    const editor = b.locator("#ws-batch-metadata-overlay");
    await editor.locator('input[data-field="species"]').fill("rat");
    await editor.getByRole("button", { name: "Save Metadata" }).click();
    await B.waitNote("Batch metadata saved");
  });

  after(() => closeSession(session));

  test("A creates, opens and closes databases: B shows each, and B's Data Loader imports into what B shows", async () => {
    await createInA("x.db");
    await waitShownByB("x.db", []);
    answer(files.first);
    await A.clearNotes();
    await a.click("#ws-import-file-to-db-btn");
    await A.waitNote("Imported 1 neuron(s)");

    await createInA("y.db");
    await waitShownByB("y.db", []);
    assert.equal((await B.waitNote("Another window created the database y.db")).type, "info");

    await openInA("x.db", 1);
    await waitShownByB("x.db", ["first"]);
    await shot("opened-elsewhere");

    // B imports into x.db, the database it shows and the back end has open; y.db is left alone.
    assert.deepEqual(await importInB(), { text: "Imported 1 files (skipped: 0, errors: 0)", type: "success" });
    await waitShownByB("x.db *", ["first", "second"]);
    assert.deepEqual(storedNames(db("x.db")), ["first", "second"]);
    assert.deepEqual(storedNames(db("y.db")), []);
    await shot("imported-into-shown");

    // A closes: B shows no database, and its Data Loader stores nowhere (not into the default file).
    await A.clearNotes();
    await a.click("#ws-close-db-toolbar-btn");
    await A.waitNote("Database closed");
    await waitShownByB("No database", []);
    assert.equal((await shownByB()).importEnabled, false);
    await b.evaluate(() => window.switchView("main"));
    await shot("closed-elsewhere");
    await B.dataPage();

    // A creates another: B imports into it.
    await createInA("z.db");
    await waitShownByB("z.db", []);
    assert.deepEqual(await importInB(), { text: "Imported 1 files (skipped: 0, errors: 0)", type: "success" });
    await waitShownByB("z.db *", ["second"]);
    assert.deepEqual(storedNames(db("z.db")), ["second"]);
    assert.deepEqual(storedNames(db("x.db")), ["first", "second"]);
    const defaultDb = path.join(session.home.home, "data", "selvane", "neurons.db");
    if (existsSync(defaultDb)) assert.deepEqual(storedNames(defaultDb), [], "nothing went into the default database");
    // A made its own changes once: no notice of another window's change reached it.
    assert.deepEqual(await a.evaluate(() => window.__notes.filter((n) => n.text.startsWith("Another window"))), []);
  });

  test("an import B sent before it heard of A's switch stores nothing, and B then shows A's database", async () => {
    // B's events of switches are held back, as when they are still on their way.
    const held = [];
    let holding = true;
    let release = () => {};
    await b.routeWebSocket(/\/ipc$/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => server.send(message));
      server.onMessage((message) => {
        if (holding && JSON.parse(message).event === "database-changed") held.push(message);
        else ws.send(message);
      });
      release = () => {
        holding = false;
        for (const message of held.splice(0)) ws.send(message);
      };
    });
    await b.reload();
    await b.waitForSelector('body[data-ready="true"]');
    await B.dataPage();
    // The reloaded page shows the open database with the back end's mark of its changes.
    await waitShownByB("z.db *", ["second"]);

    await openInA("y.db", 0);
    assert.equal(held.length, 1);
    const refused = await importInB();
    assert.equal(refused.type, "error");
    assert.equal(refused.text, `Error importing files: The open database is now ${db("y.db")}, no longer ${db("z.db")}. Nothing was stored.`);
    assert.deepEqual(storedNames(db("y.db")), []);

    release();
    await waitShownByB("y.db", []);
    await shot("refused-then-followed");
  });

  test("A's Move and Save of a file: B's box-plot curve of it is the file's as it is on disk", async () => {
    const file = files.second;
    const curveInB = () => b.evaluate((name) => window.hexBoxPlotState.curves.find((c) => c.name === name)?.eigenvalues ?? null, path.basename(file));
    // A database to draw the box plot from: z.db holds the file's neuron.
    await openInA("z.db", 1);
    await waitShownByB("z.db", ["second"]);

    await B.nav("hexboxplot");
    await b.click("#generate-hexboxplot-btn");
    await b.waitForFunction(() => window.hexBoxPlotState.data !== null && document.getElementById("hexboxplot-canvas").style.display !== "none");
    await b.selectOption("#hexboxplot-eq-file", file);
    await B.clearNotes();
    await b.click("#hexboxplot-add-eq-curve-btn");
    await B.waitNote(`Added evolving quadric curve for ${path.basename(file)}`);
    const before = await curveInB();
    assert.deepEqual(before, (await B.invoke("compute_evolving_quadric", { swcPath: file, compartment: null, reverse: false })).eigenvalues);

    // A chooses the file in its Analysis view and moves a leaf of it in the 3-D view.
    await A.nav("analysis");
    await a.fill("#analysis-file-path", file);
    await a.press("#analysis-file-path", "Enter");
    await A.waitText("single-file-name", path.basename(file));
    await A.pickLeaf(file);
    await A.moveSelected(123.5);
    const now = (await B.invoke("compute_evolving_quadric", { swcPath: file, compartment: null, reverse: false })).eigenvalues;
    assert.notDeepEqual(now, before, "the save changed the file's curve");
    try {
      await b.waitForFunction(
        ([name, want]) => JSON.stringify(window.hexBoxPlotState.curves.find((c) => c.name === name)?.eigenvalues) === JSON.stringify(want),
        [path.basename(file), now],
        { timeout: scaled(15000) },
      );
    } catch {
      assert.fail(`B's curve still ends at ${JSON.stringify((await curveInB())?.at(-1))}, the file's at ${JSON.stringify(now.at(-1))}`);
    }
    await shot("curve-after-save-elsewhere");
  });

  test("neither page raised a script error", () => {
    assert.deepEqual(pageErrors, []);
  });
});
