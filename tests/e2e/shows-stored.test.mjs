// The page shows what is stored, in headless Chromium against `selvane --headless` with real
// database files and copies of real reconstructions in a temporary home: with no database open the
// Population view lists no neurons and the Analysis view refuses a typed "db:<id>" (neither reads
// the default database file, which `selvane-invoke` filled beforehand); custom fields named like
// columns of the neuron list ("Source File", "Date Imported", "Metadata") keep what was typed for
// them; population results go when a metadata edit moves a neuron to another population, and stay
// when an edit changes a shared value in letter case only; a stored neuron typed as "db:<id>" in
// the Analysis view is analysed, and as "db:<id>:<structure>" with its own structures; the results
// of a file in a folder reached through a symbolic link (a box-plot curve, a folder hexplot, the
// Data Explorer's compartment figures and a comparison) follow a save of that file through its real
// path. Screenshots go to build/test-output/ (SELVANE_TEST_OUTPUT names another folder) for a
// person to look at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chooseFilter,
  closeSession,
  dataDir,
  makeHome,
  pageCalls,
  recordCalls,
  recordNotifications,
  root,
  scaled,
  selvaneBin,
  startSession,
  webglArgs,
  windowSize,
} from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");
// The command-line tool of the same build (SELVANE_INVOKE_BIN names another).
const invokeBin = process.env.SELVANE_INVOKE_BIN ?? path.join(path.dirname(selvaneBin), "selvane-invoke");

function sql(dbPath, query) {
  return execFileSync("sqlite3", [dbPath, query], { encoding: "utf8" }).trim();
}

describe("the page shows what is stored", () => {
  let home;
  let app;
  let browser;
  let page;
  let answersFile;
  const dialogs = [];
  const pageErrors = [];
  const calls = [];

  const answer = (...values) => writeFileSync(answersFile, JSON.stringify(values));
  const { invoke, nav, clearNotes, waitNote, dataPage, waitText, pickLeaf, moveSelected } = pageCalls(() => page);
  const shot = async (name) => {
    // The population panels are shown from their top, where the counts are.
    if (await page.isVisible("#populations-container")) await page.locator("#populations-container").evaluate((e) => e.scrollIntoView());
    await page.screenshot({ path: path.join(outputDir, `shows-stored-${name}.png`) });
  };
  const neuronItem = (name) =>
    page.locator("#ws-database-list .ws-neuron-item").filter({ has: page.locator(".ws-neuron-name", { hasText: new RegExp(`^${name}$`) }) });

  /** A new database made through the Data Loader, left open (one still open is closed first). */
  async function newDatabase(file) {
    await nav("main");
    await dataPage();
    if (await page.isVisible("#ws-metadata-modal.active")) await page.click("#ws-close-metadata-btn");
    if (await page.isVisible("#ws-close-db-toolbar-btn")) {
      await invoke("clear_database_changes");
      await closeDatabase();
    }
    await page.evaluate(() => window.switchWorkspacePage("loading"));
    answer(file);
    await clearNotes();
    await page.click("#ws-new-db-btn");
    await waitNote(/^Created new database/);
    await dataPage();
  }

  async function closeDatabase() {
    await nav("main");
    await dataPage();
    await clearNotes();
    await page.click("#ws-close-db-toolbar-btn");
    await waitNote("Database closed");
  }

  /** The Data Loader's metadata editor for the one stored neuron `name`. */
  async function openEditor(name) {
    await nav("main");
    await dataPage();
    for (const item of await page.locator("#ws-database-list .ws-neuron-item.selected").all()) await item.click();
    await neuronItem(name).click();
    await page.click("#ws-edit-metadata-btn");
    await page.locator("#ws-metadata-modal.active").waitFor();
  }

  async function saveEditor() {
    await clearNotes();
    await page.click("#ws-confirm-import-btn");
    await waitNote(/^Metadata updated for 1 neurons$/);
  }

  /** The values the first filter row of population `index` offers for `field`. */
  async function offeredValues(index, field) {
    await nav("population");
    const row = page.locator(`#pop-${index}-filters .pop-filter-row`).first();
    await row.locator(".pop-filter-field").selectOption("");
    await row.locator(".pop-filter-field").selectOption(field);
    // The list is filled once the neurons are read, then the population is recounted.
    await page.waitForFunction(() => window.populationState.cachedNeurons !== null);
    return page.evaluate(
      (i) => [...document.querySelectorAll(`#pop-${i}-filters .pop-filter-value option`)].map((o) => o.value).filter((v) => v !== ""),
      index,
    );
  }

  /** A command run by the command-line tool on this home's default database file. */
  const tool = (cmd, args) => JSON.parse(execFileSync(invokeBin, [cmd, JSON.stringify(args)], { env: home.env, encoding: "utf8" }));

  before(async () => {
    mkdirSync(outputDir, { recursive: true });
    home = makeHome("selvane-shows-stored-e2e-");
    answersFile = path.join(home.home, "dialog-answers.json");
    answer();
    // The default database file of this home holds two mice, stored by the command-line tool.
    const files = ["neurom/Neuron.swc", "neurom/simple.swc"].map((f) => path.join(dataDir, f));
    assert.equal(tool("import_swc_files_to_db", { filePaths: files }).importedCount, 2);
    for (const n of tool("list_neurons_db", {}).neurons) tool("update_neuron_metadata", { neuronId: n.id, metadata: { species: "mouse" } });
    // Custom fields named like columns of the neuron list, there before the Population view first reads them.
    for (const [fieldName, displayName, order] of [["source_file", "Source File", 20], ["date_imported", "Date Imported", 21], ["metadata", "Metadata", 22]]) {
      tool("create_metadata_field", { fieldName, displayName, fieldType: "text", isEnabled: true, isRequired: false, displayOrder: order });
    }

    ({ app, browser, page } = await startSession(home, {
      dialogAnswers: answersFile,
      browserArgs: webglArgs,
      viewport: windowSize,
      pageErrors,
      dialogs,
      initScripts: [recordNotifications],
      onPage: (p) => recordCalls(p, calls),
      readyTimeout: scaled(30000),
    }));
  });

  after(() => closeSession({ browser, app, home }));

  test("with no database open the Population view lists no neurons, at start and after a Close", async () => {
    const noNeurons = async (label) => {
      assert.deepEqual(await offeredValues(0, "species"), [], `${label}: no species offered`);
      assert.equal(await page.textContent("#pop-0-count"), "0 neurons", label);
      dialogs.length = 0;
      calls.length = 0;
      await page.click("#run-population-analysis");
      await page.waitForFunction(() => !document.getElementById("run-population-analysis").disabled);
      assert.deepEqual(dialogs, ["Please define at least one population with matching neurons."], label);
      assert.deepEqual(calls.map((c) => c.cmd).filter((c) => c.includes("population")), [], `${label}: nothing computed`);
    };
    await noNeurons("at start");
    await shot("1-population-no-database");

    // A database of one rat, opened and closed again.
    await newDatabase(path.join(home.home, "closed.db"));
    await invoke("import_swc_files_to_db", { filePaths: [path.join(dataDir, "neurom/strahler.swc")] });
    const [rat] = (await invoke("list_neurons_db")).neurons;
    await invoke("update_neuron_metadata", { neuronId: rat.id, metadata: { species: "rat" } });
    await page.evaluate(() => window.refreshWorkspaceNeurons());
    assert.deepEqual(await offeredValues(0, "species"), ["rat"], "the open database's species");
    await invoke("clear_database_changes");
    await closeDatabase();
    await noNeurons("after Close");
  });

  test("with no database open a stored neuron typed in the Analysis view is refused, not read from the default file", async () => {
    await nav("main");
    await dataPage();
    assert.equal(await page.textContent("#ws-database-status"), "No database");
    // The default database file holds this neuron with its structures.
    const [stored] = tool("list_neurons_db", {}).neurons;
    const whole = tool("get_neuron_structures", { neuronId: stored.id }).find((s) => s.structureType === "full");
    const reading = ["get_neuron_structures", "load_structure_from_db", "load_swc_structure", "analyse_swc_file"];
    // Confirmed in the field, or read from it when the view is shown.
    const confirm = async () => page.press("#analysis-file-path", "Enter");
    const showAgain = async () => {
      await nav("main");
      await nav("analysis");
    };
    for (const [typed, how] of [[`db:${stored.id}`, confirm], [`db:${stored.id}:${whole.id}`, showAgain]]) {
      await nav("analysis");
      dialogs.length = 0;
      calls.length = 0;
      const alerted = page.waitForEvent("dialog");
      await page.fill("#analysis-file-path", typed);
      await how();
      await alerted;
      assert.deepEqual(dialogs, ["Failed to analyze file: No database open. Open a database to analyze its stored neurons."], typed);
      assert.deepEqual(calls.map((c) => c.cmd).filter((c) => reading.includes(c)), [], `${typed}: nothing read`);
      assert.equal(await page.isVisible("#single-file-results"), false, typed);
      assert.equal(await page.isVisible("#analysis-no-file"), true, typed);
    }
    await shot("1b-analysis-no-database");
    await page.fill("#analysis-file-path", "");
  });

  test("custom fields named like columns of the neuron list keep what was typed for them", async () => {
    const dbPath = path.join(home.home, "fields.db");
    await newDatabase(dbPath);
    const folder = path.join(home.home, "cells");
    mkdirSync(folder);
    for (const rel of ["neurom/Neuron.swc", "neurom/simple.swc"]) copyFileSync(path.join(dataDir, rel), path.join(folder, path.basename(rel)));

    // Typed in the batch editor, imported through the preview.
    answer([folder]);
    await clearNotes();
    await page.click("#ws-directory-list .ws-add-dir-btn");
    await waitNote(/^Added 1 directory: 2 files loaded/);
    const editor = page.locator("#ws-batch-metadata-overlay");
    await editor.getByLabel("Source File", { exact: true }).fill("lab-archive/cell-17");
    await editor.getByLabel("Date Imported", { exact: true }).fill("2019-03-02");
    await editor.getByLabel("Metadata", { exact: true }).fill("m1");
    await editor.getByRole("button", { name: "Save Metadata" }).click();
    await waitNote("Batch metadata saved");
    await page.click("#ws-select-all-dir-btn");
    await page.click("#ws-import-btn");
    await page.locator("#ws-metadata-modal.active").waitFor();
    await clearNotes();
    await page.click("#ws-confirm-import-btn");
    await waitNote(/^Imported 2 files/);
    const typed = '{"date_imported":"2019-03-02","metadata":"m1","source_file":"lab-archive/cell-17"}';
    const metadataOf = (name) => sql(dbPath, `SELECT coalesce(species, 'NULL') || ' ' || coalesce(metadata, 'NULL') FROM neurons WHERE name = '${name}'`);
    assert.equal(metadataOf("Neuron"), `NULL ${typed}`);

    // The editor shows what was typed; an edit of the species alone writes nothing else, twice.
    const shown = async () =>
      Object.fromEntries(
        await page.$$eval("#ws-metadata-tbody input", (inputs) => inputs.map((i) => [i.dataset.field, i.value])),
      );
    for (const species of ["rat", "mouse"]) {
      await openEditor("Neuron");
      const values = await shown();
      assert.equal(values.source_file, "lab-archive/cell-17");
      assert.equal(values.date_imported, "2019-03-02");
      assert.equal(values.metadata, "m1");
      if (species === "rat") await shot("2-editor-custom-fields");
      await page.fill('#ws-metadata-tbody input[data-field="species"]', species);
      await saveEditor();
      assert.equal(metadataOf("Neuron"), `${species} ${typed}`);
    }

    // A value an earlier build stored under the camelCase spelling is shown and kept.
    const simple = (await invoke("list_neurons_db")).neurons.find((n) => n.name === "simple");
    await invoke("update_neuron_metadata", { neuronId: simple.id, metadata: { source_file: null, sourceFile: "OLD" } });
    await page.evaluate(() => window.refreshWorkspaceNeurons());
    await openEditor("simple");
    assert.equal((await shown()).source_file, "OLD");
    await page.fill('#ws-metadata-tbody input[data-field="species"]', "rat");
    await saveEditor();
    assert.equal(metadataOf("simple"), 'rat {"date_imported":"2019-03-02","metadata":"m1","sourceFile":"OLD"}');

    // The population filter offers the typed values, not the file paths or the import times.
    assert.deepEqual(await offeredValues(0, "date_imported"), ["2019-03-02"]);
    assert.deepEqual(await offeredValues(0, "metadata"), ["m1"]);
    assert.deepEqual(await offeredValues(0, "source_file"), ["lab-archive/cell-17", "OLD"]);
    await page.locator("#pop-0-filters .pop-filter-row .pop-filter-value").first().selectOption("lab-archive/cell-17");
    await waitText("pop-0-count", "1 neurons");
    await shot("3-population-custom-field");
    await invoke("clear_database_changes");
    await closeDatabase();
  });

  test("population results go when a metadata edit moves a neuron to another population", async () => {
    const dbPath = path.join(home.home, "moves.db");
    await newDatabase(dbPath);
    const groups = [["neurom/Neuron.swc", "rat"], ["neurom/simple.swc", "rat"], ["neurom/strahler.swc", "mouse"], ["tmd/C010398B-P2.CNG.swc", "mouse"]];
    await invoke("import_swc_files_to_db", { filePaths: groups.map(([f]) => path.join(dataDir, f)) });
    for (const n of (await invoke("list_neurons_db")).neurons) {
      const species = groups.find(([f]) => path.basename(f, ".swc") === n.name)[1];
      await invoke("update_neuron_metadata", { neuronId: n.id, metadata: { species } });
    }
    await page.evaluate(() => window.refreshWorkspaceNeurons());

    await nav("population");
    await chooseFilter(page, 0, "rat");
    await chooseFilter(page, 1, "mouse");
    const run = async (cards) => {
      await page.click("#run-population-analysis");
      await page.waitForFunction(
        (want) => [...document.querySelectorAll("#population-summary-content .pop-card")].map((e) => e.textContent).join("|") === want,
        cards.join("|"),
        { timeout: scaled(120000) },
      );
      await page.waitForFunction(() => document.getElementById("mds-plot-container").data !== undefined);
    };
    await run(["rat2 structures", "mouse2 structures"]);

    await openEditor("simple");
    await page.fill('#ws-metadata-tbody input[data-field="species"]', "mouse");
    await saveEditor();
    await nav("population");
    await waitText("pop-0-count", "1 neurons");
    await waitText("pop-1-count", "3 neurons");
    // The old split is shown nowhere: the results are cleared as after a deletion.
    await page.waitForFunction(
      () => document.getElementById("population-summary-content").textContent.trim() === "Define populations and run analysis to see results.",
      null,
      { timeout: scaled(10000) },
    ).catch(async () => assert.fail(`the summary still shows: ${await page.textContent("#population-summary-content")}`));
    assert.equal((await page.textContent("#mds-plot-container")).trim(), "Run analysis to generate MDS plot.");
    await shot("4-population-after-move");
    await run(["rat1 structures", "mouse3 structures"]);
    await page.click('#population-view .analysis-tab[data-tab="mds"]');
    const traces = await page.evaluate(() => document.getElementById("mds-plot-container").data.map((t) => [t.name, [...t.text].sort()]));
    assert.deepEqual(traces, [["rat", ["Neuron"]], ["mouse", ["C010398B-P2.CNG", "simple", "strahler"]]]);
    await shot("5-population-mds-after-rerun");
    await page.click('#population-view .analysis-tab[data-tab="summary"]');
  });

  test("an edit of a shared value in letter case only keeps the filter, its count and its results", async () => {
    // The populations of the test before: rat (Neuron) and mouse (the three others), with their results.
    const valueSelect = (i) => page.locator(`#pop-${i}-filters .pop-filter-row .pop-filter-value`).first();
    assert.equal(await valueSelect(0).inputValue(), "rat");
    const summary = () => page.textContent("#population-summary-content");
    const before = await summary();

    await openEditor("Neuron");
    await page.fill('#ws-metadata-tbody input[data-field="species"]', "Rat");
    await saveEditor();
    await nav("population");
    await page
      .waitForFunction(() => document.querySelector("#pop-0-filters .pop-filter-row .pop-filter-value")?.value === "Rat", null, { timeout: scaled(10000) })
      .catch(async () => assert.fail(`the filter reads "${await valueSelect(0).inputValue()}", the badge ${await page.textContent("#pop-0-count")}`));
    assert.equal(await page.textContent("#pop-0-count"), "1 neurons");
    assert.equal(await page.textContent("#pop-1-count"), "3 neurons");
    assert.equal(await summary(), before, "the results of the same members stay");

    // One mouse spelled otherwise: the value list offers mouse once, as most mice spell it, and the
    // filter matches all three.
    // The panels are drawn anew once the view has read the edit: the list of the new row counts.
    await valueSelect(1).evaluate((s) => (s.dataset.beforeEdit = "true"));
    await openEditor("simple");
    await page.fill('#ws-metadata-tbody input[data-field="species"]', "MOUSE");
    await saveEditor();
    await nav("population");
    const offered = () => valueSelect(1).evaluate((s) => [...s.options].map((o) => o.value).join("|"));
    await page
      .waitForFunction(() => {
        const select = document.querySelector("#pop-1-filters .pop-filter-row .pop-filter-value");
        return !select.dataset.beforeEdit && [...select.options].map((o) => o.value).join("|") === "|mouse|Rat" && select.value === "mouse";
      }, null, { timeout: scaled(10000) })
      .catch(async () => assert.fail(`the value list offers ${await offered()}`));
    assert.equal(await page.textContent("#pop-1-count"), "3 neurons");
    assert.equal(await summary(), before);
    await shot("5b-population-case-edit");
  });

  test("a stored neuron typed as db:<id> in the Analysis view is analysed", async () => {
    const neuron = (await invoke("list_neurons_db")).neurons.find((n) => n.name === "strahler");
    const structures = await invoke("get_neuron_structures", { neuronId: neuron.id });
    const whole = structures.find((s) => s.structureType === "full" || s.structureType === "full_tree");
    const tree = await invoke("load_structure_from_db", { structureId: whole.id });
    await nav("analysis");
    await page.locator("#analysis-file-path").waitFor();

    // A reference the back end would refuse says why, and nothing is asked of the back end with it.
    dialogs.length = 0;
    calls.length = 0;
    const alerted = page.waitForEvent("dialog");
    await page.fill("#analysis-file-path", "db:x");
    await page.press("#analysis-file-path", "Enter");
    await alerted;
    assert.deepEqual(dialogs, ["Failed to analyze file: Invalid neuron ID in db path"]);
    assert.deepEqual(calls.filter((c) => c.cmd === "load_structure_from_db" || c.cmd === "analyse_swc_file"), []);

    // A neuron the database does not hold, likewise.
    dialogs.length = 0;
    const unknown = page.waitForEvent("dialog");
    await page.fill("#analysis-file-path", "db:999999");
    await page.press("#analysis-file-path", "Enter");
    await unknown;
    assert.deepEqual(dialogs, ["Failed to analyze file: No structures found for this neuron"]);

    // The neuron, as when it is chosen in a drop-down: its whole tree, under its name, in this view.
    dialogs.length = 0;
    await page.fill("#analysis-file-path", `db:${neuron.id}`);
    await page.press("#analysis-file-path", "Enter");
    await waitText("single-file-name", "strahler");
    await waitText("single-stat-vertices", String(tree.vertices.length));
    assert.deepEqual(dialogs, []);
    assert.ok(await page.isVisible("#single-file-results"), "the Analysis view stays shown");
    await shot("6-analysis-typed-db");
  });

  test("a stored neuron typed as db:<id>:<structure> is analysed with its own structures, not those of the neuron chosen before", async () => {
    const neurons = (await invoke("list_neurons_db")).neurons;
    const structuresOf = async (name) => invoke("get_neuron_structures", { neuronId: neurons.find((n) => n.name === name).id });
    const isWhole = (s) => s.structureType === "full" || s.structureType === "full_tree";
    const strahler = neurons.find((n) => n.name === "strahler");
    const [own, before] = [await structuresOf("strahler"), await structuresOf("Neuron")];
    const whole = own.find(isWhole);
    const part = own.find((s) => !isWhole(s) && s.structureType !== "soma");
    const tree = await invoke("load_structure_from_db", { structureId: whole.id });

    // Another neuron chosen in the 3-D view's drop-down: its structures are the page's.
    await nav("3d");
    await page.selectOption("#swc-file-select", `db:${neurons.find((n) => n.name === "Neuron").id}`);
    const neuronTree = await invoke("load_structure_from_db", { structureId: before.find(isWhole).id });
    await waitText("vertex-count", String(neuronTree.vertices.length));

    // Typed with its whole tree's structure: the decomposition's paths lie on this neuron's tree.
    await nav("analysis");
    await page.fill("#analysis-file-path", `db:${strahler.id}:${whole.id}`);
    await page.press("#analysis-file-path", "Enter");
    await waitText("single-stat-vertices", String(tree.vertices.length));
    await page.click("#btn-path-decomposition");
    await page.click("#run-path-decomposition-btn");
    await page.waitForSelector("#single-path-decomp-results", { state: "visible" });
    await page.evaluate(() => {
      window.__highlighted = null;
      window.addEventListener("highlightPathDecomposition", (e) => (window.__highlighted = e.detail), { once: true });
    });
    await page.click("#single-visualize-paths-3d-btn");
    await page.waitForFunction(() => window.__highlighted !== null);
    const unplaced = await page.evaluate(() =>
      window.__highlighted.paths.flatMap((p) => p.points).filter((point) => point === null).length);
    assert.equal(unplaced, 0, "every vertex of the paths is found on the neuron's own tree");
    assert.equal(await page.evaluate(() => document.getElementById("3d-file-name").textContent), "strahler (DB)");

    // Typed with one of its compartments: that structure is analysed, and named.
    const partTree = await invoke("load_structure_from_db", { structureId: part.id });
    await nav("analysis");
    await page.fill("#analysis-file-path", `db:${strahler.id}:${part.id}`);
    await page.press("#analysis-file-path", "Enter");
    await waitText("single-stat-vertices", String(partTree.vertices.length));
    // The cards of the whole tree and of the compartment can show the same vertex count; the subject line
    // is what tells them apart once the page has settled on the typed structure.
    await waitText("single-subject", `strahler · ${part.name}`);
    assert.equal(await page.textContent("#single-file-name"), "strahler");
    assert.equal(await page.textContent("#single-subject"), `strahler · ${part.name}`);
    await shot("6b-analysis-typed-db-structure");

    // A structure of another neuron is refused, saying why.
    dialogs.length = 0;
    const refused = page.waitForEvent("dialog");
    await page.fill("#analysis-file-path", `db:${strahler.id}:${before[0].id}`);
    await page.press("#analysis-file-path", "Enter");
    await refused;
    assert.deepEqual(dialogs, [`Failed to analyze file: Structure ${before[0].id} is not stored for neuron ${strahler.id}`]);
  });

  test("results of a file reached through a linked folder follow a save through its real path", async () => {
    const real = path.join(home.home, "real");
    mkdirSync(real);
    const file = path.join(real, "linked.swc");
    copyFileSync(path.join(dataDir, "neurom/Neuron.swc"), file);
    const link = path.join(home.home, "link");
    symlinkSync(real, link);
    const viaLink = path.join(link, "linked.swc");

    await nav("main");
    await dataPage();
    answer([link]);
    await clearNotes();
    await page.click("#ws-directory-list .ws-add-dir-btn");
    await waitNote(/^Added 1 directory: 1 files loaded/);
    await page.locator("#ws-batch-metadata-overlay").getByRole("button", { name: "Cancel" }).click();

    // The box plot of the stored neurons, with the curve of the file through the link.
    await nav("hexboxplot");
    await page.click("#generate-hexboxplot-btn");
    await page.waitForFunction(() => window.hexBoxPlotState.data !== null && document.getElementById("hexboxplot-canvas").style.display !== "none");
    await page.selectOption("#hexboxplot-eq-file", viaLink);
    await clearNotes();
    await page.click("#hexboxplot-add-eq-curve-btn");
    await waitNote("Added evolving quadric curve for linked.swc");
    const curveNow = () => page.evaluate(() => window.hexBoxPlotState.curves.find((c) => c.name === "linked.swc")?.eigenvalues);
    const curveBefore = await curveNow();

    // Without a database the hexplot draws the Data Loader's folders, the linked one among them.
    await invoke("clear_database_changes");
    await closeDatabase();
    await nav("plot");
    await page.click("#generate-btn");
    await page.waitForSelector("#plotly-plot .main-svg");
    const plotted = await page.evaluate(() => document.getElementById("plotly-plot").data.flatMap((t) => [t.name, t.text, t.hovertext].flat()).map(String));
    assert.ok(plotted.some((x) => x.includes("linked")), `the folder hexplot holds the file: ${plotted.slice(0, 5)}`);

    // The file through its real path: the Data Explorer's figures of its first compartment, and its
    // comparison with itself through the link.
    await nav("analysis");
    await page.fill("#analysis-file-path", file);
    await page.press("#analysis-file-path", "Enter");
    await waitText("single-file-name", "linked.swc");
    await nav("data");
    await page.waitForSelector("#data-content", { state: "visible" });
    await page.check('input[name="de-compartment-mode"][value="per_compartment"]');
    await page.waitForSelector("#compartment-info", { state: "visible" });
    const part = (await page.textContent("#compartment-name")).trim();
    await page.selectOption("#compare-file-path", viaLink);
    await page.click("#batch-run-compare-btn");
    await page.waitForSelector("#comparison-results", { state: "visible" });
    const figures = async () => {
      const neuron = await invoke("load_neuron_structure", { swcPath: viaLink });
      const comparison = await invoke("compare_neurons", { swcPath1: file, swcPath2: viaLink });
      return {
        compartment: neuron.compartments.find((c) => c.dendriteType === part).totalLength.toFixed(2),
        compared: comparison.totalLength2.toFixed(2),
      };
    };
    const shown = () => page.evaluate(() => ({
      compartment: document.getElementById("comp-length").textContent.trim(),
      compared: document.getElementById("cmp-total-length-2").textContent.trim(),
    }));
    const figuresBefore = await figures();
    assert.deepEqual(await shown(), figuresBefore);

    // A leaf of that compartment moved and saved through the real path.
    const inPart = new Set((await invoke("load_compartment_structure", { swcPath: file, compartmentType: part })).vertices.map((v) => v.id));
    const leaf = await pickLeaf(file, (v) => inPart.has(v.id));
    await moveSelected(leaf.x + 600);

    const want = (await invoke("compute_evolving_quadric", { swcPath: viaLink, compartment: null, reverse: false })).eigenvalues;
    assert.notDeepEqual(want, curveBefore, "the save changed the file's curve");
    await page
      .waitForFunction((w) => JSON.stringify(window.hexBoxPlotState.curves.find((c) => c.name === "linked.swc")?.eigenvalues) === JSON.stringify(w), want, { timeout: scaled(15000) })
      .catch(async () => assert.fail(`the curve keeps the old tree: last point ${JSON.stringify((await curveNow())?.at(-1))}, want ${JSON.stringify(want.at(-1))}`));
    await nav("plot");
    await page.waitForSelector("#plotly-plot", { state: "hidden" });
    const figuresNow = await figures();
    assert.notEqual(figuresNow.compartment, figuresBefore.compartment, "the save changed the compartment");
    assert.notEqual(figuresNow.compared, figuresBefore.compared, "the save changed the compared file");
    await nav("data");
    await page
      .waitForFunction((w) => document.getElementById("comp-length").textContent.trim() === w.compartment &&
        document.getElementById("cmp-total-length-2").textContent.trim() === w.compared, figuresNow, { timeout: scaled(15000) })
      .catch(async () => assert.fail(`the Data Explorer shows ${JSON.stringify(await shown())}, want ${JSON.stringify(figuresNow)}`));
    await page.locator("#compartment-info").evaluate((e) => e.scrollIntoView());
    await shot("7-data-explorer-after-save");
    // The box plot drawn again over the stored neurons shows the curve of the saved tree.
    await nav("main");
    await dataPage();
    answer(path.join(home.home, "moves.db"));
    await clearNotes();
    await page.click("#ws-change-db-btn");
    await waitNote(/^Opened database with \d+ neuron\(s\)$/);
    await nav("hexboxplot");
    await page.click("#generate-hexboxplot-btn");
    await page.waitForFunction(() => window.hexBoxPlotState.data !== null && document.getElementById("hexboxplot-canvas").style.display !== "none");
    await shot("8-boxplot-curve-after-save");
  });

  test("the page raised no script errors", () => {
    assert.deepEqual(pageErrors, []);
  });
});
