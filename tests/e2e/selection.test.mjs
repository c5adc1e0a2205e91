// One neuron at a time across the 3-D viewer, the Data Explorer, the Analysis view and the subtree
// view, in headless Chromium against `selvane --headless`: a cell imported through the Data Loader
// (its whole tree stored under the file's name), a cell imported through "Import File", and a plain
// file. At each step the names shown, the vertex counts and the numbers drawn are compared with the
// commands' own answers for the neuron and compartment shown, and the arguments the page sends are
// read from the command socket. Screenshots go to build/test-output/.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { chromium, chromiumArgs, chromiumPath, dataDir, makeHome, recordCalls, root, scaled, startHeadless, webglArgs, closeSession } from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");
const LOADER_DIR = path.join(dataDir, "tmd");
const LOADER_NAME = "C010398B-P2.CNG";
const IMPORTED = path.join(dataDir, "neurom", "Neuron.swc");
const PLAIN = path.join(dataDir, "neurom", "strahler.swc");

describe("one selection across the views", () => {
  let home;
  let app;
  let browser;
  let page;
  const frames = [];
  const alerts = [];
  const pageErrors = [];
  // The two stored cells: id, structures, whole tree.
  const cell = {};

  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]);
  const text = (id) => page.$eval(`[id="${id}"]`, (e) => e.textContent.trim());
  const sent = (cmd) => frames.filter((f) => f.cmd === cmd).map((f) => f.args);
  const shot = (name) => page.screenshot({ path: path.join(outputDir, `selection-${name}.png`) });
  const visible = (id) => page.waitForSelector(`[id="${id}"]`, { state: "visible" });
  const waitText = (id, wanted) =>
    page.waitForFunction(([i, w]) => document.getElementById(i)?.textContent.trim() === w, [id, wanted]);
  const boxLabels = (container) =>
    page.$$eval(`#${container} label`, (ls) => ls.map((l) => l.textContent.trim()));
  const boxStates = (container) =>
    page.$$eval(`#${container} input`, (bs) => bs.map((b) => [b.value, b.checked]));
  const nav = (view) => page.click(`.nav-item[data-view="${view}"]`);
  const structureOf = (c, name) => c.structures.find((s) => s.name === name);

  before(async () => {
    home = makeHome("selvane-selection-e2e-");
    const answers = path.join(home.home, "dialog-answers.json");
    writeFileSync(answers, JSON.stringify([path.join(home.home, "walk.db")]));
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answers });
    const url = await app.url;
    browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: [...chromiumArgs, ...webglArgs],
    });
    page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    // The machine may be busy with builds; give every wait room.
    page.setDefaultTimeout(scaled(120000));
    page.on("pageerror", (e) => pageErrors.push(e.message));
    page.on("dialog", (d) => {
      alerts.push(d.message());
      void d.accept();
    });
    recordCalls(page, frames);
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]');
    mkdirSync(outputDir, { recursive: true });
    // Every tree the scene is asked to draw, by the window events the viewer sends it.
    await page.evaluate(() => {
      window.__drawn = [];
      const note = (name, count) => window.__drawn.push({ name, count });
      window.addEventListener("load3d", (e) => note("load3d", e.detail.vertices.length));
      window.addEventListener("update3d", (e) => note("update3d", e.detail.vertices.length));
      window.addEventListener("update3DPlot", (e) =>
        note("update3DPlot", e.detail.traces.reduce((n, t) => n + t.vertices.length, 0)),
      );
    });

    // The Data Loader's import (the whole tree under the file's name) and "Import File".
    await invoke("create_database_file");
    await invoke("load_directory", { directoryPath: LOADER_DIR });
    const files = await invoke("get_loaded_files");
    const loaded = await invoke("import_files", { request: { fileIds: files.filter((f) => f.parsed).map((f) => f.id) } });
    assert.equal(loaded.importedCount, 1, JSON.stringify(loaded));
    const imported = await invoke("import_swc_files_to_db", { filePaths: [IMPORTED] });
    assert.equal(imported.importedCount, 1, JSON.stringify(imported));
    const listing = await invoke("list_neurons_db");
    for (const [key, name] of [["loader", LOADER_NAME], ["imported", "Neuron"]]) {
      const n = listing.neurons.find((x) => x.name === name);
      assert.ok(n, `${name} listed`);
      const structures = await invoke("get_neuron_structures", { neuronId: n.id });
      const whole = structures.find((s) => s.structureType === "full");
      cell[key] = { id: n.id, summary: n, structures, whole, path: `db:${n.id}:${whole.id}` };
    }
    assert.equal(cell.loader.whole.name, LOADER_NAME, "the Data Loader stores the whole tree under the file's name");
    await page.evaluate(() => window.listNeuronsFromDBMain());
  });

  after(() => closeSession({ browser, app, home }));

  test("3-D view: the Data Loader's cell is drawn whole, its drop-down names it, its boxes are its compartments", async () => {
    const a = cell.loader;
    const option = await page.$eval(`#swc-file-select option[value="db:${a.id}"]`, (o) => o.textContent);
    assert.equal(option, `${LOADER_NAME} (${a.structures.length} struct, ${a.whole.numVertices} vert)`);

    await nav("3d");
    await page.selectOption("#swc-file-select", `db:${a.id}`);
    await waitText("vertex-count", String(a.whole.numVertices));
    assert.equal(await text("3d-file-name"), `${LOADER_NAME} (DB)`);
    assert.equal(await page.$eval("#swc-file-select", (s) => s.value), `db:${a.id}`);
    assert.equal(await page.$eval("#swc-file-select-data", (s) => s.value), `db:${a.id}`);
    const compartments = a.structures.filter((s) => s.structureType !== "full");
    assert.deepEqual(await boxLabels("compartment-checkboxes-3d"), [
      "Full Structure",
      ...compartments.map((s) => `${s.name[0].toUpperCase()}${s.name.slice(1)} (${s.numVertices} vertices)`),
    ]);
    assert.ok((await boxStates("compartment-checkboxes-3d")).every(([, checked]) => checked), "Full Structure ticked");
    await page.waitForFunction((n) => window.__drawn.some((d) => d.name === "load3d" && d.count === n), a.whole.numVertices);
    await shot("1-loader-cell-3d");

    // Two compartments drawn together, then one alone.
    await page.uncheck('#compartment-checkboxes-3d input[value="axon"]');
    // The Data Loader stores the soma too.
    if (structureOf(a, "soma")) await page.uncheck('#compartment-checkboxes-3d input[value="soma"]');
    const basal = structureOf(a, "basal");
    const apical = structureOf(a, "apical");
    await waitText("vertex-count", String(basal.numVertices + apical.numVertices));
    assert.equal(await page.isChecked('#compartment-checkboxes-3d input[value=""]'), false);
    await page.uncheck('#compartment-checkboxes-3d input[value="apical"]');
    await waitText("vertex-count", String(basal.numVertices));
    await page.waitForFunction((n) => window.__drawn.at(-1)?.count === n, basal.numVertices);
    await shot("2-loader-cell-basal");
  });

  test("Data Explorer: the compartment shown is the one computed on, and a new neuron clears every result", async () => {
    const a = cell.loader;
    const basal = structureOf(a, "basal");
    await nav("data");
    await page.check('input[name="de-compartment-mode"][value="per_compartment"]');
    await waitText("data-subject", `${LOADER_NAME} · basal`);
    await waitText("stat-total-vertices", String(basal.numVertices));
    frames.length = 0;
    await page.click("#batch-run-sholl-btn");
    await visible("sholl-results");
    assert.deepEqual(sent("compute_sholl_analysis")[0], { swcPath: a.path, compartment: "basal", stepSize: 10 });
    const sholl = await invoke("compute_sholl_analysis", { swcPath: a.path, compartment: "basal", stepSize: 10 });
    assert.equal(await text("sholl-max-intersections"), String(sholl.maxIntersections));
    assert.equal(await page.$eval("#sholl-results .result-subject", (e) => e.textContent), `${LOADER_NAME} · basal`);
    await page.click("#batch-run-validation-btn");
    await visible("validation-results");
    await shot("3-explorer-basal-results");

    // Neuron B from the explorer's own drop-down: nothing of A survives.
    const b = cell.imported;
    await page.selectOption("#swc-file-select-data", `db:${b.id}`);
    await waitText("data-subject", "Neuron · whole tree");
    await waitText("stat-total-vertices", String(b.whole.numVertices));
    assert.equal(await page.isVisible("#sholl-results"), false);
    assert.equal(await page.isVisible("#validation-results"), false);
    const labels = await boxLabels("compartment-checkboxes");
    assert.equal(labels[0], "Full Structure");
    assert.ok(!labels.some((l) => l.startsWith("Basal (") && l.includes(String(basal.numVertices))), labels.join("|"));
    assert.equal(await page.$eval("#swc-file-select", (s) => s.value), `db:${b.id}`);

    // Every tool on B's whole tree (Full Structure ticked), numbers as the commands answer.
    frames.length = 0;
    for (const tool of ["sholl", "lmeasure", "tortuosity", "features", "validation", "dendrogram"]) {
      await page.click(`#batch-run-${tool}-btn`);
      await visible(`${tool}-results`);
      assert.equal(
        await page.$eval(`#${tool}-results .result-subject`, (e) => e.textContent),
        "Neuron · whole tree",
        tool,
      );
    }
    for (const args of frames.map((f) => f.args)) assert.equal(args.compartment, undefined, JSON.stringify(args));
    const validation = await invoke("validate_morphology", { swcPath: b.path, strict: false });
    assert.doesNotMatch(JSON.stringify(validation), /disconnected components/);
    const lm = await invoke("compute_lmeasure_metrics", { swcPath: b.path });
    assert.equal(await text("lm-total-length"), lm.totalLength.toFixed(2));
    await shot("4-explorer-neuron-b");
  });

  test("3-D view of B: every display control redraws B, never A's compartments", async () => {
    const b = cell.imported;
    await nav("3d");
    await waitText("vertex-count", String(b.whole.numVertices));
    assert.equal(await text("3d-file-name"), "Neuron (DB)");
    assert.equal(await page.$eval("#swc-file-select", (s) => s.value), `db:${b.id}`);
    await page.evaluate(() => {
      window.__drawn.length = 0;
    });
    await page.$eval("#point-size", (r) => {
      r.value = "1.2";
      r.dispatchEvent(new Event("input"));
    });
    for (const id of ["show-connections", "show-branch-points", "scale-by-radius"]) {
      await page.click(`#${id}`);
      await page.click(`#${id}`);
    }
    await page.waitForFunction(() => window.__drawn.filter((d) => d.name !== "load3d").length >= 7);
    const drawn = await page.evaluate(() => window.__drawn.filter((d) => d.name !== "load3d"));
    for (const d of drawn) assert.deepEqual(d, { name: "update3d", count: b.whole.numVertices });
    await shot("5-neuron-b-3d");
  });

  test("Analysis view: the selected stored neuron, whole; its tools on the whole tree", async () => {
    const b = cell.imported;
    await nav("analysis");
    await waitText("single-file-name", "Neuron");
    const analysis = await invoke("analyse_swc_file", { filePath: b.path });
    await waitText("single-stat-roots", String(analysis.rootNodes));
    assert.equal(await text("single-stat-vertices"), String(b.whole.numVertices));
    assert.equal(await text("single-subject"), "Neuron · whole tree");
    assert.equal(await page.isVisible("#analysis-no-file"), false);
    frames.length = 0;
    await page.click("#btn-sholl");
    await page.click("#run-sholl-btn");
    await page.waitForSelector("#panel-sholl #sholl-results", { state: "visible" });
    assert.deepEqual(sent("compute_sholl_analysis")[0], { swcPath: b.path, stepSize: 10, maxRadius: null, compartment: null });
    const sholl = await invoke("compute_sholl_analysis", { swcPath: b.path, stepSize: 10 });
    assert.equal(await text("sholl-max-intersections"), String(sholl.maxIntersections));
    assert.equal(await page.$eval("#sholl-results .result-subject", (e) => e.textContent), "Neuron · whole tree");
    await page.waitForSelector("#panel-sholl #sholl-plot-container .main-svg");
    await shot("6-analysis-neuron-b");
  });

  test("Subtree: the compartment of the selection goes with the vertex, for stored neurons and files", async () => {
    const b = cell.imported;
    await nav("3d");
    await page.uncheck('#compartment-checkboxes-3d input[value="basal"]');
    await page.uncheck('#compartment-checkboxes-3d input[value="apical"]');
    await page.uncheck('#compartment-checkboxes-3d input[value="soma"]');
    const axon = structureOf(b, "axon");
    await waitText("vertex-count", String(axon.numVertices));
    const tree = await invoke("load_structure_from_db", { structureId: axon.id });
    const vertex = tree.vertices.find((v) => v.isBranchPoint) ?? tree.vertices[1];
    await page.evaluate((v) => {
      window.dispatchEvent(new CustomEvent("vertexSelected", { detail: { vertexId: v.id, x: v.x, y: v.y, z: v.z, isRoot: v.isRoot, isLeaf: v.isLeaf, isBranchPoint: v.isBranchPoint } }));
    }, vertex);
    await visible("selected-vertex-info");
    frames.length = 0;
    await page.click("#analyse-subtree-btn");
    await visible("subtree-view");
    const subtree = await invoke("analyse_subtree", { swcPath: b.path, vertexId: vertex.id, compartment: "axon" });
    await waitText("subtree-page-vertices", String(subtree.nVertices));
    assert.deepEqual(sent("analyse_subtree")[0], { swcPath: b.path, vertexId: vertex.id, compartment: "axon" });
    assert.equal(await text("subtree-subject"), "Neuron · axon");
    await shot("7-subtree-axon");

    // A plain file typed in the Analysis view becomes the page's selection; its whole tree.
    await nav("analysis");
    await page.fill("#analysis-file-path", PLAIN);
    await page.press("#analysis-file-path", "Enter");
    await page.$eval("#analysis-file-path", (e) => e.blur());
    await waitText("single-file-name", "strahler.swc");
    const plainTree = await invoke("load_swc_structure", { swcPath: PLAIN });
    await waitText("single-stat-vertices", String(plainTree.vertices.length));
    await nav("3d");
    await waitText("vertex-count", String(plainTree.vertices.length));
    assert.equal(await text("3d-file-name"), "strahler.swc");
    assert.equal(await page.$eval("#swc-file-select", (s) => s.value), PLAIN);
    assert.equal(await page.isVisible("#selected-vertex-info"), false, "the vertex of the previous neuron is gone");
    const v = plainTree.vertices.find((x) => x.isBranchPoint);
    await page.evaluate((x) => {
      window.dispatchEvent(new CustomEvent("vertexSelected", { detail: { vertexId: x.id, x: x.x, y: x.y, z: x.z, isRoot: false, isLeaf: false, isBranchPoint: true } }));
    }, v);
    frames.length = 0;
    await page.click("#analyse-subtree-btn");
    const plainSubtree = await invoke("analyse_subtree", { swcPath: PLAIN, vertexId: v.id, compartment: null });
    await waitText("subtree-page-vertices", String(plainSubtree.nVertices));
    assert.deepEqual(sent("analyse_subtree")[0], { swcPath: PLAIN, vertexId: v.id, compartment: null });
    assert.equal(await text("subtree-subject"), "strahler.swc · whole tree");

    // The explorer: Whole Neuron with Full Structure is the whole tree, not the first box.
    await nav("data");
    await page.check('input[name="de-compartment-mode"][value="whole"]');
    await waitText("data-subject", "strahler.swc · whole tree");
    await waitText("stat-total-vertices", String(plainTree.vertices.length));
    assert.equal((await boxLabels("compartment-checkboxes"))[0], "Full Structure");
    await shot("8-explorer-plain-file");
    assert.deepEqual(alerts, []);
    assert.deepEqual(pageErrors, []);
  });
});
