// The Data Loader's database side in headless Chromium against `selvane --headless`, with real
// database files in a temporary home: create, import real reconstructions, list and select, edit
// metadata, the metadata-field editor, recompute evolving quadrics with progress, merge a second
// database, remove duplicates, relocate moved files, delete, load a stored neuron into the 3-D
// viewer, save and close. A neuron named like markup must show as text. Screenshots of each state
// go to build/test-output/ (SELVANE_TEST_OUTPUT names another folder) for a person to look at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeSession,
  countCallsInFlight,
  dataDir,
  makeHome,
  root,
  scaled,
  startSession,
  waitNotification,
  waitSettled,
  waitUntil,
  windowSize,
} from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");
const HOSTILE = "<img src=x onerror=window.__pwned=1>";

describe("the database panel against selvane --headless", () => {
  let home;
  let app;
  let browser;
  let page;
  let answersFile;
  const dialogs = [];
  const confirmAnswers = [];
  const consoleErrors = [];
  let swcDir;
  let dbA;
  let dbB;

  /** Queues the answers of the next native file dialogs. */
  const answer = (...values) => writeFileSync(answersFile, JSON.stringify(values));
  const shot = (name) => page.screenshot({ path: path.join(outputDir, `database-${name}.png`) });
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]);
  const clearNotes = () => page.evaluate(() => (window.__notes.length = 0));
  const notes = () => page.evaluate(() => window.__notes.slice());
  async function waitNote(text, type) {
    const note = await waitNotification(page, text);
    if (type) assert.equal(note.type, type, text);
  }
  const texts = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
  const itemNames = () => texts("#ws-database-list .ws-neuron-name");
  const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  const itemByName = (name) =>
    page.locator("#ws-database-list .ws-neuron-item").filter({ has: page.locator(".ws-neuron-name", { hasText: exactly(name) }) });

  before(async () => {
    mkdirSync(outputDir, { recursive: true });
    home = makeHome("selvane-database-e2e-");
    answersFile = path.join(home.home, "dialog-answers.json");
    answer();
    swcDir = path.join(home.home, "swc");
    mkdirSync(swcDir);
    for (const name of ["neurom/Neuron.swc", "neurom/simple.swc", "neurom/strahler.swc", "tmd/C010398B-P2.CNG.swc"]) {
      copyFileSync(path.join(dataDir, name), path.join(swcDir, path.basename(name)));
    }
    copyFileSync(path.join(dataDir, "morphio/simple-all-types.swc"), path.join(swcDir, `${HOSTILE}.swc`));
    dbA = path.join(home.home, "first.db");
    dbB = path.join(home.home, "second.db");

    ({ app, browser, page } = await startSession(home, {
      dialogAnswers: answersFile,
      viewport: windowSize,
      pageErrors: consoleErrors,
      onPage: (p) => {
        p.on("console", (m) => {
          if (m.type() === "error") consoleErrors.push(m.text());
        });
        p.on("dialog", async (dialog) => {
          dialogs.push({ type: dialog.type(), message: dialog.message() });
          if (dialog.type() === "confirm" && confirmAnswers.length > 0 && !confirmAnswers.shift()) await dialog.dismiss();
          else await dialog.accept();
        });
      },
      // Every notification the page shows, in order, with its type.
      initScripts: [
        countCallsInFlight,
        () => {
          window.__notes = [];
          new MutationObserver((records) => {
            for (const r of records) {
              if (r.target.id === "app-notification") window.__notes.push({ text: r.target.textContent, type: r.target.dataset.type });
            }
          }).observe(document, { childList: true, subtree: true });
        },
      ],
      readyTimeout: scaled(20000),
    }));
  });

  after(() => closeSession({ browser, app, home }));

  test("the starter cards; a second database is created and filled, then closed", async () => {
    assert.equal(await page.isVisible("#ws-start-section"), true);
    assert.equal(await page.textContent("#ws-start-heading"), "Get Started");
    assert.equal(await page.isVisible("#ws-db-status-area"), false);
    await shot("1-start");

    answer(dbB);
    await page.click("#ws-new-db-btn");
    await waitNote("Created new database - you can now import files", "success");
    assert.ok(existsSync(dbB));
    assert.equal(await page.textContent("#ws-post-db-name"), "second.db");
    assert.equal(await page.textContent("#ws-post-db-stats"), "0 neurons");
    assert.equal(
      await page.textContent("#ws-post-db-neuron-list"),
      'No neurons yet. Press "Continue to Data" to import SWC files.',
    );
    const imported = await invoke("import_swc_files_to_db", {
      filePaths: ["Neuron.swc", "strahler.swc", "C010398B-P2.CNG.swc"].map((f) => path.join(swcDir, f)),
    });
    assert.equal(imported.importedCount, 3);
    await page.evaluate(() => window.refreshWorkspaceNeurons());
    await page.click("#ws-continue-data-btn");
    assert.equal(await page.textContent("#ws-database-status"), "second.db");
    assert.equal(await page.textContent("#ws-database-count"), "3 neurons");
    assert.equal(await page.isDisabled("#ws-save-db-btn"), true);
    await page.click("#ws-back-btn");
    assert.equal(await page.textContent("#ws-post-db-stats"), "3 neurons");
    await page.click("#ws-post-close-db-btn");
    await waitNote("Database closed", "success");
    assert.equal(await page.isVisible("#ws-start-section"), true);
    assert.equal(await page.isVisible("#ws-post-db-section"), false);
    assert.equal(await page.isVisible("#ws-db-status-area"), false);
  });

  test("create, import real files through the panel, the offer of the computation, and a hostile name as text", async () => {
    answer(dbA);
    await page.click("#ws-new-db-btn");
    await waitNote("Created new database - you can now import files", "success");
    await page.click("#ws-continue-data-btn");
    assert.equal(await page.textContent("#ws-database-count"), "0 neurons");
    assert.match(await page.textContent("#ws-database-list"), /^This database is empty\./);
    assert.equal(await page.isDisabled("#ws-select-all-db-btn"), true);
    assert.equal(await page.isEnabled("#ws-import-files-to-db-btn"), true);
    assert.equal(await page.isEnabled("#ws-merge-db-btn"), true);
    await shot("2-empty-data-page");

    await clearNotes();
    answer(["Neuron.swc", "simple.swc", `${HOSTILE}.swc`].map((f) => path.join(swcDir, f)));
    await page.click("#ws-import-files-to-db-btn");
    await waitNote("Importing 3 file(s)...", "info");
    await waitNote("Imported 3 neuron(s)", "success");
    await page.waitForFunction(() => document.querySelectorAll("#ws-database-list .ws-neuron-item").length === 3);
    assert.deepEqual((await itemNames()).sort(), ["Neuron", "simple", HOSTILE].sort());
    assert.equal(await page.textContent("#ws-database-count"), "3 neurons");
    const listed = (await invoke("list_neurons_db")).neurons;
    assert.deepEqual(
      await texts("#ws-database-list .ws-neuron-structures"),
      listed.map((n) => `${n.numStructures} structure${n.numStructures === 1 ? "" : "s"}`),
    );
    // The markup-like name is text: no element was made from it and its script never ran.
    assert.equal(await page.$("#ws-database-list img, #ws-post-db-neuron-list img"), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.ok((await texts("#ws-post-db-neuron-list .ws-post-db-row-name")).includes(HOSTILE));

    // Importing a file whose neuron exists: 0 imported, 1 skipped, a warning, no offer.
    await clearNotes();
    answer(path.join(swcDir, "simple.swc"));
    await page.click("#ws-import-file-to-db-btn");
    await waitNote("Imported 0 neuron(s), 1 skipped", "warning");

    // The offer made after the first import waits on the loading page, counting what a recompute
    // would fill in (an import's own rows are of the other quadric mode).
    const missing = await invoke("check_evolving_quadrics");
    assert.equal(missing.hasMissingData, true);
    await page.click("#ws-back-btn");
    assert.equal(await page.isVisible("#ws-eq-confirm"), true);
    assert.equal(
      await page.textContent("#ws-eq-confirm-text"),
      `${missing.missingCount} structure(s) are missing evolving quadric data. Compute now?`,
    );
    assert.equal(await page.textContent("#ws-db-status-text"), "Database loaded");
    assert.equal(await page.textContent("#ws-db-path-text"), "first.db");
    assert.equal(await page.textContent("#ws-db-stats-text"), "3 neurons");
    await shot("3-summary-with-offer");
  });

  test("recomputing evolving quadrics: all present, then forced with the progress of every structure", async () => {
    const pattern = /^EQ: (\d+)\/(\d+) structures have data \(3 neurons\)$/;
    const structures = (await invoke("list_neurons_db")).totalStructures;
    await page.click("#ws-continue-data-btn");
    await clearNotes();
    await page.click("#ws-recompute-eq-btn");
    await page.waitForFunction(() => window.__notes.some((n) => n.text.startsWith("EQ: ")));
    const first = (await notes()).find((n) => n.text.startsWith("EQ: "));
    const [, withData, total] = pattern.exec(first.text).map(Number);
    assert.equal(first.type, "success");
    assert.equal(total, structures);
    assert.ok(withData > 0 && withData <= total);
    assert.equal(await page.textContent("#ws-progress-title"), "Computing Evolving Quadrics");
    await page.waitForSelector("#ws-progress-modal", { state: "hidden", timeout: scaled(5000) });
    // Run again: now every structure has its data.
    await clearNotes();
    await page.click("#ws-recompute-eq-btn");
    await waitNote(first.text, "success");
    assert.equal(await page.textContent("#ws-progress-text"), `All ${withData} structure(s) already have EQ data.`);
    await page.waitForSelector("#ws-progress-modal", { state: "hidden", timeout: scaled(5000) });

    await page.evaluate(() => {
      window.__counts = [];
      new MutationObserver(() => window.__counts.push(document.getElementById("ws-progress-count").textContent)).observe(
        document.getElementById("ws-progress-count"),
        { childList: true },
      );
    });
    await clearNotes();
    await page.evaluate(() => window.handleForceRecomputeEvolvingQuadrics());
    await waitNote(first.text, "success");
    const counts = await page.evaluate(() => window.__counts);
    // Before the final count, the progress events counted the structures one by one.
    const progress = counts.slice(1, -1);
    assert.ok(progress.length >= 2, counts.join(","));
    assert.equal(progress[0], `1 / ${total}`, counts.join(","));
    assert.equal(progress.at(-1), `${total} / ${total}`, counts.join(","));
    assert.equal(await page.textContent("#ws-progress-text"), `Done! Computed EQ for ${withData} new structure(s).`);
    await shot("4-recompute-done");
    await page.waitForSelector("#ws-progress-modal", { state: "hidden", timeout: scaled(5000) });
  });

  test("selection, select all, and editing the metadata of two neurons", async () => {
    await itemByName("Neuron").click();
    await itemByName("simple").locator("input[type=checkbox]").click();
    assert.equal(await page.textContent("#ws-database-count"), "2 / 3 selected");
    assert.equal(await page.isEnabled("#ws-edit-metadata-btn"), true);
    await page.click("#ws-select-all-db-btn");
    assert.equal(await page.textContent("#ws-database-count"), "3 / 3 selected");
    await page.click("#ws-select-all-db-btn");
    assert.equal(await page.textContent("#ws-database-count"), "3 neurons");
    assert.equal(await page.isDisabled("#ws-delete-btn"), true);

    await itemByName("Neuron").click();
    await itemByName(HOSTILE).click();
    await page.click("#ws-edit-metadata-btn");
    await page.waitForSelector("#ws-metadata-modal", { state: "visible" });
    assert.equal(await page.textContent("#ws-confirm-import-btn"), "Save Changes");
    assert.deepEqual(await texts("#ws-metadata-thead th"), ["File", "Pattern", "Species", "Brain Region", "Cell Type", "Notes"]);
    assert.deepEqual((await texts("#ws-metadata-tbody tr td:first-child")).sort(), ["Neuron", HOSTILE].sort());
    await page.fill("#ws-global-species", "  mouse ");
    await page.fill("#ws-global-cell_type", "pyramidal");
    await page.click("#ws-apply-global-btn");
    await page.fill(`#ws-metadata-tbody tr:has(td:text-is("Neuron")) input[data-field="brain_region"]`, "CA1");
    await page.fill(`#ws-metadata-tbody tr:has(td:text-is("Neuron")) input[data-field="notes"]`, `${HOSTILE} note`);
    await shot("5-metadata-modal");
    await clearNotes();
    await page.click("#ws-confirm-import-btn");
    await waitNote("Metadata updated for 2 neurons", "success");
    assert.equal(await page.isVisible("#ws-metadata-modal"), false);
    assert.equal(await page.textContent("#ws-confirm-import-btn"), "Confirm Import");
    assert.equal(await itemByName("Neuron").locator(".ws-neuron-meta").textContent(), "mouse / CA1 / pyramidal");
    assert.equal(await itemByName(HOSTILE).locator(".ws-neuron-meta").textContent(), "mouse / pyramidal");
    assert.equal(await page.textContent("#ws-database-status"), "first.db *");
    assert.equal(await page.isEnabled("#ws-save-db-btn"), true);
    const stored = (await invoke("list_neurons_db")).neurons.find((n) => n.name === "Neuron");
    assert.equal(stored.species, "mouse");
    assert.equal(JSON.parse(stored.metadata).notes, `${HOSTILE} note`);
    assert.equal(await page.$("#ws-metadata-tbody img"), null);
    await shot("6-after-metadata");
  });

  test("the metadata-field editor: add, edit the notes field keeping its type, switch off, delete", async () => {
    await page.click('.nav-item[data-view="settings"]');
    await page.waitForSelector("#metadata-fields-list .metadata-field-item");
    const details = () => texts("#metadata-fields-list .metadata-field-details");
    assert.ok((await details()).includes("notes - textarea"));
    await page.click("#add-custom-field-btn");
    assert.equal(await page.textContent("#field-editor-title"), "Add Custom Field");
    assert.equal(await page.isVisible("#field-delete-btn"), false);
    await page.fill("#field-edit-name", "  Experiment   ID ");
    await page.fill("#field-edit-display", "Experiment ID");
    await page.selectOption("#field-edit-type", "select");
    assert.equal(await page.isVisible("#field-edit-options-group"), true);
    await page.fill("#field-edit-options", " A \n\n B ");
    await shot("7-field-editor");
    await page.click('#field-editor-form button[type="submit"]');
    await page.waitForFunction(() => document.getElementById("field-editor-panel").style.display === "none");
    assert.ok((await details()).includes("experiment_id - select"));
    const created = (await invoke("get_metadata_fields")).find((f) => f.fieldName === "experiment_id");
    assert.deepEqual(created.options, ["A", "B"]);

    // The built-in notes field is a text area: the drop-down shows no type, and saving keeps it.
    await page.locator(".metadata-field-item", { hasText: "notes - textarea" }).click();
    assert.equal(await page.textContent("#field-editor-title"), "Edit Built-in Field");
    assert.equal(await page.isVisible("#field-delete-btn"), false);
    assert.equal(await page.isDisabled("#field-edit-name"), true);
    assert.equal(await page.inputValue("#field-edit-type"), "");
    await page.fill("#field-edit-description", "Free text");
    await page.click('#field-editor-form button[type="submit"]');
    await page.waitForFunction(() => document.getElementById("field-editor-panel").style.display === "none");
    const notes = (await invoke("get_metadata_fields")).find((f) => f.fieldName === "notes");
    assert.equal(notes.fieldType, "textarea");
    assert.equal(notes.description, "Free text");

    const toggle = page.locator(".metadata-field-item", { hasText: "experiment_id - select" }).locator(".metadata-field-toggle");
    assert.equal(await toggle.getAttribute("title"), "Disable this field");
    await toggle.click();
    await page.waitForSelector('.metadata-field-item.disabled:has-text("experiment_id")');
    assert.equal(await page.isVisible("#field-editor-panel"), false, "the switch does not open the editor");
    assert.equal((await invoke("get_metadata_fields")).find((f) => f.fieldName === "experiment_id").isEnabled, false);
    await shot("8-fields-list");

    await page.locator(".metadata-field-item", { hasText: "experiment_id - select" }).click();
    assert.equal(await page.textContent("#field-editor-title"), "Edit Custom Field");
    confirmAnswers.push(true);
    await page.click("#field-delete-btn");
    await page.waitForFunction(() => !document.getElementById("metadata-fields-list").textContent.includes("experiment_id"));
    assert.equal(dialogs.at(-1).message, 'Are you sure you want to delete the field "Experiment ID"?');
    assert.equal((await invoke("get_metadata_fields")).some((f) => f.fieldName === "experiment_id"), false);
    await page.click('.nav-item[data-view="main"]');
  });

  test("merging the second database: conflicts kept, then kept both twice under free names", async () => {
    assert.equal(await page.isVisible("#ws-data-page"), true, "the data page stays shown across views");
    answer(dbB);
    await page.click("#ws-merge-db-btn");
    await page.waitForSelector("#ws-merge-panel", { state: "visible" });
    assert.equal(await page.textContent(".ws-merge-summary"), "1 conflicts found. 2 neurons will be imported automatically.");
    assert.deepEqual(await texts(".merge-conflict-name"), ["Neuron"]);
    assert.equal(await page.isChecked('.merge-conflict-item input[value="keepExisting"]'), true);
    await shot("9-merge-panel");
    await clearNotes();
    await page.click("#ws-confirm-merge-btn");
    await waitNote("Merged: 2 imported, 0 replaced, 1 skipped", "success");
    assert.equal(await page.isVisible("#ws-merge-panel"), false);
    await page.waitForFunction(() => document.querySelectorAll("#ws-database-list .ws-neuron-item").length === 5);

    // Again: now all three are conflicts; "Keep Both" for all copies each under "<name>_imported".
    answer(dbB);
    await page.click("#ws-merge-db-btn");
    await page.waitForFunction(() => document.querySelectorAll(".merge-conflict-item").length === 3);
    await page.selectOption("#ws-merge-apply-all", "");
    await page.click("#ws-apply-all-btn");
    assert.equal(await page.$$eval('.merge-conflict-item input[value="keepExisting"]', (els) => els.every((e) => e.checked)), true);
    await page.selectOption("#ws-merge-apply-all", "keepBoth");
    await page.click("#ws-apply-all-btn");
    assert.equal(await page.$$eval('.merge-conflict-item input[value="keepBoth"]', (els) => els.every((e) => e.checked)), true);
    await clearNotes();
    await page.click("#ws-confirm-merge-btn");
    await waitNote("Merged: 3 imported, 0 replaced, 0 skipped", "success");
    await page.waitForFunction(() => document.querySelectorAll("#ws-database-list .ws-neuron-item").length === 8);
    assert.ok((await itemNames()).includes("Neuron_imported"));

    // Once more: each "<name>_imported" is taken now, so the copies take the next free name.
    answer(dbB);
    await page.click("#ws-merge-db-btn");
    await page.waitForFunction(() => document.querySelectorAll(".merge-conflict-item").length === 3);
    await page.selectOption("#ws-merge-apply-all", "keepBoth");
    await page.click("#ws-apply-all-btn");
    await clearNotes();
    await page.click("#ws-confirm-merge-btn");
    await waitNote("Merged: 3 imported, 0 replaced, 0 skipped", "success");
    await page.waitForFunction(() => document.querySelectorAll("#ws-database-list .ws-neuron-item").length === 11);
    const names = await itemNames();
    assert.ok(names.includes("Neuron_imported") && names.includes("Neuron_imported_2"), names.join(", "));

    // Names are unique in this database: nothing to remove.
    await clearNotes();
    await page.click("#ws-check-duplicates-btn");
    await waitNote("No duplicate neurons found", "success");
  });

  test("moved source files are flagged and relocated; closing then asks, since the back end holds a change", async () => {
    await page.click("#ws-save-db-btn");
    await waitNote("Database saved", "success");
    const moved = path.join(home.home, "moved");
    renameSync(swcDir, moved);
    await page.evaluate(() => window.refreshWorkspaceNeurons());
    const missing = itemByName("simple").locator(".ws-neuron-missing");
    assert.equal(await missing.textContent(), "Source file not found");
    assert.equal(
      await missing.getAttribute("title"),
      `Original file: ${path.join(swcDir, "simple.swc")}\nUse "Relocate Files" to update paths.`,
    );
    assert.equal(await itemByName("simple").locator(".ws-view-btn").getAttribute("title"), "Source file not found - relocate files first");
    await shot("10-missing-sources");

    await clearNotes();
    answer(moved);
    await page.click("#ws-relocate-files-btn");
    await waitNote("Relocating source files...", "info");
    await page.waitForFunction(() => window.__notes.length >= 2);
    const report = (await notes())[1];
    assert.match(report.text, /^All \d+ source files were relocated successfully$/);
    assert.equal(report.type, "success");
    await page.waitForFunction(() => document.querySelectorAll(".ws-neuron-missing").length === 0);
    assert.equal(await itemByName("simple").locator(".ws-view-btn").getAttribute("title"), "View in 3D");

    // Relocating set the back end's unsaved flag but not the page's mark: closing asks all the same;
    // declining keeps the database open.
    await clearNotes();
    confirmAnswers.push(false);
    const asked = dialogs.length;
    await page.click("#ws-close-db-toolbar-btn");
    await waitUntil("the question before closing", () => dialogs.length > asked);
    await waitSettled(page, "declining to close");
    assert.equal(dialogs.at(-1).message, "Your changes are already written to first.db and stay there. Close it?");
    assert.equal(await page.textContent("#ws-database-status"), "first.db");
    assert.equal(await page.isDisabled("#ws-save-db-btn"), true);
    await page.click("#ws-back-btn");
    await page.click("#ws-post-save-db-btn");
    await waitNote("Database saved", "success");
    await page.click("#ws-continue-data-btn");
  });

  test("a stored neuron opens in the 3-D viewer from its stored rows", async () => {
    await page.evaluate(() => {
      window.__load3d = [];
      window.addEventListener("load3d", (e) => window.__load3d.push(e.detail.vertices.length));
    });
    const neuron = (await invoke("list_neurons_db")).neurons.find((n) => n.name === "Neuron");
    const structures = await invoke("get_neuron_structures", { neuronId: neuron.id });
    const full = structures.find((s) => s.name === "full");
    await clearNotes();
    await itemByName("Neuron").locator(".ws-view-btn").click();
    await waitNote("Loading Neuron...", "info");
    await waitNote("Loaded Neuron in 3D viewer", "success");
    assert.equal(await page.evaluate(() => document.querySelector(".view.active").id), "3d-view");
    await page.waitForFunction(() => window.__load3d.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__load3d), [full.numVertices]);
    // The compartment boxes of the 3-D viewer, when its markup is there, list the stored compartments.
    if (await page.$("#compartment-checkboxes-3d")) {
      const labels = await texts("#compartment-checkboxes-3d label");
      assert.equal(labels[0].trim(), "Full Structure");
      assert.ok(labels.some((l) => /^Basal \(\d+ vertices\)$/.test(l.trim())), labels.join("|"));
      assert.equal(await page.$$eval('input[name="compartment-type-3d"]', (els) => els.every((e) => e.checked)), true);
    }
    await shot("11-viewer");

    // The hostile name reaches the viewer's header as text too.
    await page.click('.nav-item[data-view="main"]');
    await clearNotes();
    await itemByName(HOSTILE).locator(".ws-view-btn").click();
    await waitNote(`Loaded ${HOSTILE} in 3D viewer`, "success");
    assert.equal(await page.$("#3d-view img"), null);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.click('.nav-item[data-view="main"]');

    // A neuron copied by a merge has no structures: nothing loads and no success is reported.
    const copied = (await invoke("list_neurons_db")).neurons.find((n) => n.name === "strahler");
    if ((await invoke("get_neuron_structures", { neuronId: copied.id })).length === 0) {
      await clearNotes();
      await itemByName("strahler").locator(".ws-view-btn").click();
      await waitNote("No structures found for this neuron", "error");
      assert.equal((await notes()).some((n) => n.text.startsWith("Loaded strahler")), false);
    }
  });

  test("deleting selected neurons, then saving and closing", async () => {
    const before = (await itemNames()).length;
    await itemByName("simple").click();
    await itemByName("strahler").click();
    confirmAnswers.push(false);
    await page.click("#ws-delete-btn");
    assert.equal(dialogs.at(-1).message, "Delete 2 neuron(s) from the database?");
    assert.equal((await itemNames()).length, before, "declining deletes nothing");

    await clearNotes();
    confirmAnswers.push(true);
    await page.click("#ws-delete-btn");
    await waitNote("Deleted 2 neuron(s)", "success");
    assert.equal(await page.textContent("#ws-progress-title"), "Deleting Neurons");
    assert.equal(await page.textContent("#ws-progress-text"), "Deleted 2 neuron(s)");
    assert.equal(await page.textContent("#ws-progress-count"), "2 / 2");
    await shot("12-deleted");
    await page.waitForSelector("#ws-progress-modal", { state: "hidden", timeout: scaled(5000) });
    await page.waitForFunction((n) => document.querySelectorAll("#ws-database-list .ws-neuron-item").length === n, before - 2);
    assert.equal((await itemNames()).includes("simple"), false);

    // The page's own mark asks before closing; declining calls nothing.
    confirmAnswers.push(false);
    await clearNotes();
    await page.click("#ws-close-db-toolbar-btn");
    assert.equal(dialogs.at(-1).message, "Your changes are already written to first.db and stay there. Close it?");
    assert.equal(await page.textContent("#ws-database-status"), "first.db *");
    await page.click("#ws-save-db-btn");
    await waitNote("Database saved", "success");
    assert.equal(await page.textContent("#ws-database-status"), "first.db");
    await page.click("#ws-close-db-toolbar-btn");
    await waitNote("Database closed", "success");
    assert.equal(await page.textContent("#ws-database-status"), "No database");
    assert.equal(await page.isVisible("#ws-close-db-toolbar-btn"), false);
    assert.equal(await page.textContent("#ws-database-list"), "Open or create a database to see neurons here");

    // Opening it again lists what was kept.
    answer(dbA);
    await clearNotes();
    await page.click("#ws-change-db-btn");
    await waitNote(`Opened database with ${before - 2} neuron(s)`, "success");
    assert.equal((await texts("#ws-post-db-neuron-list .ws-post-db-row-name")).length, before - 2);
    await page.click("#ws-back-btn").catch(() => {});
    await shot("13-reopened");
  });

  test("duplicates in a database written before names were unique are found and removed", async () => {
    const legacy = path.join(home.home, "legacy.db");
    execFileSync("sqlite3", [
      legacy,
      `CREATE TABLE neurons (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, species TEXT,
         brain_region TEXT, source_file TEXT, date_imported TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
         metadata TEXT, is_active INTEGER NOT NULL DEFAULT 1);
       INSERT INTO neurons (id, name, date_imported, is_active) VALUES
         (9, 'cell_7', '2024-05-01 10:00:00', 1), (12, 'cell_7', '2024-05-02 10:00:00', 1),
         (3, 'cell_8', '2024-01-01 00:00:00', 0), (4, 'cell_8', '2024-01-02 00:00:00', 0),
         (20, 'single', '2024-01-03 00:00:00', 1);`,
    ]);
    await page.click("#ws-back-to-start-btn");
    answer(legacy);
    await clearNotes();
    await page.click("#ws-open-db-btn");
    await page.waitForFunction(() => window.__notes.some((n) => n.text.startsWith("Opened database with ")));
    await page.click("#ws-continue-data-btn");
    await clearNotes();
    confirmAnswers.push(true);
    await page.click("#ws-check-duplicates-btn");
    await waitNote("Removed 2 duplicate neuron(s)", "success");
    assert.equal(
      dialogs.at(-1).message,
      [
        "Found 2 duplicate(s) across 2 name(s):",
        "",
        '"cell_7" (2 copies):',
        "  - Keep: ID 12 (imported: 2024-05-02 10:00:00)",
        "  - Remove: ID 9 (active, imported: 2024-05-01 10:00:00)",
        '"cell_8" (2 copies):',
        "  - Keep: ID 4 (imported: 2024-01-02 00:00:00)",
        "  - Remove: ID 3 (inactive, imported: 2024-01-01 00:00:00)",
        "",
        "Remove 2 duplicate(s) and keep 2?",
      ].join("\n"),
    );
    const left = execFileSync("sqlite3", [legacy, "SELECT id FROM neurons ORDER BY id"], { encoding: "utf8" });
    assert.deepEqual(left.trim().split("\n"), ["4", "12", "20"]);
  });

  test("the page wrote nothing to the console's error output", () => {
    assert.deepEqual(consoleErrors, []);
  });
});
