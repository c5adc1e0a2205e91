// The page follows the database and the files, in headless Chromium against `selvane --headless`
// with real database files and copies of real reconstructions in a temporary home: opening another
// database, closing one and creating one leave no view on a neuron of the old database; deleting the
// shown neuron takes it out of every view; a file edited by "Move and Save" (or changed on disk and
// typed again) is analysed again; the intersecting-edges modal describes the edges of the tree it
// analysed; the path overlay colours its paths whatever compartments the 3-D view draws. At each step
// the names and counts shown are compared with the commands' own answers. Screenshots go to
// build/test-output/ (SELVANE_TEST_OUTPUT names another folder) for a person to look at.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeSession,
  dataDir,
  makeHome,
  recordNotifications,
  root,
  scaled,
  startSession,
  waitNotification,
  webglArgs,
  windowSize,
} from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");

describe("the page follows the database and the files", () => {
  let home;
  let app;
  let browser;
  let page;
  let answersFile;
  let swcDir;
  const dialogs = [];
  const pageErrors = [];
  const db = {};

  const answer = (...values) => writeFileSync(answersFile, JSON.stringify(values));
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]);
  const text = (id) => page.$eval(`[id="${id}"]`, (e) => e.textContent.trim());
  const shot = (name) => page.screenshot({ path: path.join(outputDir, `follow-${name}.png`) });
  const nav = (view) => page.click(`.nav-item[data-view="${view}"]`);
  const shown = (id) => page.isVisible(`[id="${id}"]`);
  const waitText = (id, wanted) =>
    page.waitForFunction(([i, w]) => document.getElementById(i)?.textContent.trim() === w, [id, wanted]);
  const optionTexts = (id) => page.$$eval(`#${id} option`, (os) => os.map((o) => o.textContent));
  const clearNotes = () => page.evaluate(() => (window.__notes.length = 0));
  const notes = () => page.evaluate(() => window.__notes.slice());
  const waitNote = (wanted) => waitNotification(page, wanted, scaled(60000));
  /** A vertex of the drawn tree picked in the 3-D view, as the scene reports a click on it. */
  const pickVertex = (v) =>
    page.evaluate((x) => {
      const detail = { vertexId: x.id, x: x.x, y: x.y, z: x.z, isRoot: x.isRoot, isLeaf: x.isLeaf, isBranchPoint: x.isBranchPoint };
      window.dispatchEvent(new CustomEvent("vertexSelected", { detail }));
    }, v);
  const fixed = (value, digits) => (typeof value === "number" && Number.isFinite(value) ? value.toFixed(digits) : "-");

  /** The stored neurons of the open database with their whole trees. */
  async function storedNeurons() {
    const out = [];
    for (const n of (await invoke("list_neurons_db")).neurons) {
      const structures = await invoke("get_neuron_structures", { neuronId: n.id });
      const whole = structures.find((s) => s.structureType === "full");
      out.push({ ...n, structures, whole, path: `db:${n.id}:${whole.id}` });
    }
    return out;
  }

  /** Every neuron drop-down lists exactly these stored neurons (after its placeholder). */
  async function dropdownsList(neurons) {
    const wanted = neurons.map((n) => `${n.name} (${n.numStructures} struct, ${n.wholeTreeVertices} vert)`);
    for (const id of ["swc-file-select", "swc-file-select-data", "main-file-select"]) {
      if (!(await page.$(`#${id}`))) continue;
      assert.deepEqual((await optionTexts(id)).slice(1), wanted, id);
    }
  }

  /** Nothing of a neuron is left in the 3-D view, the Data Explorer or the Analysis view. */
  async function nothingShown() {
    await nav("3d");
    assert.equal(await shown("three-container"), false, "no drawing");
    assert.equal(await shown("swc-info"), false, "no counts");
    assert.equal(await page.$$eval("#compartment-checkboxes-3d input", (bs) => bs.map((b) => b.value).join(",")), "");
    await nav("data");
    assert.equal(await shown("data-content"), false, "no explorer figures");
    await nav("analysis");
    assert.equal(await shown("single-file-results"), false, "no analysis figures");
    assert.equal(await shown("analysis-no-file"), true);
    for (const id of ["swc-file-select", "swc-file-select-data"]) assert.equal(await page.$eval(`#${id}`, (s) => s.value), "", id);
  }

  /** A stored neuron chosen in the 3-D view: every view shows its own name and numbers. */
  async function showStored(neuron) {
    await nav("3d");
    await page.selectOption("#swc-file-select", `db:${neuron.id}`);
    await waitText("vertex-count", String(neuron.whole.numVertices));
    assert.equal(await text("3d-file-name"), `${neuron.name} (DB)`);
    await nav("data");
    await waitText("data-subject", `${neuron.name} · whole tree`);
    await waitText("stat-total-vertices", String(neuron.whole.numVertices));
    await nav("analysis");
    const analysis = await invoke("analyse_swc_file", { filePath: neuron.path });
    await waitText("single-subject", `${neuron.name} · whole tree`);
    await waitText("single-stat-vertices", String(neuron.whole.numVertices));
    assert.equal(await text("single-stat-edge-total"), fixed(analysis.edgeStats.total, 2));
    assert.equal(await text("single-stat-leaves"), String(analysis.leafNodes));
  }

  before(async () => {
    mkdirSync(outputDir, { recursive: true });
    home = makeHome("selvane-follow-e2e-");
    answersFile = path.join(home.home, "dialog-answers.json");
    answer();
    swcDir = path.join(home.home, "swc");
    mkdirSync(swcDir);
    for (const name of ["neurom/Neuron.swc", "neurom/simple.swc", "neurom/strahler.swc", "tmd/C010398B-P2.CNG.swc"]) {
      copyFileSync(path.join(dataDir, name), path.join(swcDir, path.basename(name)));
    }
    ({ app, browser, page } = await startSession(home, {
      dialogAnswers: answersFile,
      browserArgs: webglArgs,
      viewport: windowSize,
      defaultTimeout: scaled(60000),
      pageErrors,
      dialogs,
      initScripts: [recordNotifications],
    }));

    // Two databases whose second neurons share their id: A holds simple and Neuron, B holds
    // strahler and C010398B-P2.CNG.
    for (const [key, files] of [
      ["a", ["simple.swc", "Neuron.swc"]],
      ["b", ["strahler.swc", "C010398B-P2.CNG.swc"]],
    ]) {
      const file = path.join(home.home, `${key}.db`);
      answer(file);
      await invoke("create_database_file");
      const imported = await invoke("import_swc_files_to_db", { filePaths: files.map((f) => path.join(swcDir, f)) });
      assert.equal(imported.importedCount, 2, JSON.stringify(imported));
      db[key] = { file, neurons: await storedNeurons() };
      await invoke("close_database");
    }
    const shared = db.a.neurons.find((n) => n.name === "Neuron").id;
    assert.ok(db.b.neurons.some((n) => n.id === shared), "a neuron of each database with one id");
  });

  after(() => closeSession({ browser, app, home }));

  test("another database opened from the data page: every view forgets A's neuron and lists B's only", async () => {
    answer(db.a.file);
    await page.click("#ws-open-db-btn");
    await waitNote("Opened database with 2 neuron(s)");
    const neuron = db.a.neurons.find((n) => n.name === "Neuron");
    await showStored(neuron);
    await nav("3d");
    await shot("1-a-neuron-3d");

    // "Open..." on the data page replaces A by B.
    await nav("main");
    await page.click("#ws-continue-data-btn");
    await clearNotes();
    answer(db.b.file);
    await page.click("#ws-change-db-btn");
    await waitNote("Opened database with 2 neuron(s)");
    assert.equal(await text("ws-database-status"), "b.db");
    await dropdownsList(db.b.neurons);
    await nothingShown();
    await nav("3d");
    await shot("3-b-opened-3d-empty");

    // The missing evolving quadrics are offered on the page in front, the data page.
    await nav("main");
    const missing = await invoke("check_evolving_quadrics");
    assert.equal(missing.hasMissingData, true);
    await page.waitForSelector("#ws-eq-confirm", { state: "visible" });
    assert.equal(await shown("ws-data-page"), true);
    assert.equal(
      await text("ws-eq-confirm-text"),
      `${missing.missingCount} structure(s) are missing evolving quadric data. Compute now?`,
    );
    await shot("2-b-opened-data-page");
    await page.click("#ws-eq-confirm-no");

    // B's neuron of the same id shows B's own structures and numbers.
    const twin = db.b.neurons.find((n) => n.id === neuron.id);
    await showStored(twin);
    await nav("data");
    const labels = await page.$$eval("#compartment-checkboxes label", (ls) => ls.map((l) => l.textContent.trim()));
    const compartments = twin.structures.filter((s) => s.structureType !== "full");
    assert.deepEqual(labels.slice(1), compartments.map((s) => `${s.name} (${s.numVertices} vertices)`.replace(/^./, (c) => c.toUpperCase())));
    await nav("analysis");
    await shot("4-b-twin-analysis");
  });

  test("Close then Create: nothing of the closed database stays; the hexplot and the toolbar forget it", async () => {
    // A hexplot of B with its filters, drawn before the close.
    await nav("plot");
    await page.click("#generate-btn");
    await page.waitForSelector("#plotly-plot .main-svg", { timeout: scaled(120000) });
    const speciesFilters = () => page.$$eval("#filter-species input", (bs) => bs.length);
    const colourBy = () => page.$$eval("#color-by option", (os) => os.map((o) => o.value));

    await nav("main");
    await clearNotes();
    await page.click("#ws-close-db-toolbar-btn");
    await waitNote("Database closed");
    assert.equal(await shown("ws-save-db-btn"), false, "no Save without a database");
    assert.equal(await shown("ws-merge-db-btn"), false, "no Merge without a database");
    assert.equal(await shown("ws-close-db-toolbar-btn"), false);
    await shot("5-closed-toolbar");
    await nothingShown();
    for (const id of ["swc-file-select", "swc-file-select-data"]) {
      assert.equal((await optionTexts(id)).length, 1, `${id} keeps only its placeholder`);
    }
    await nav("plot");
    assert.equal(await shown("plotly-plot"), false, "the closed database's plot is gone");
    assert.equal(await shown("plot-placeholder"), true);
    assert.equal(await speciesFilters(), 0);
    assert.deepEqual(await colourBy(), ["", "fileName"]);
    await shot("6-closed-hexplot");

    // Create a new one: still nothing, and the lists stay empty.
    await nav("main");
    await page.click("#ws-back-btn");
    await clearNotes();
    answer(path.join(home.home, "c.db"));
    await page.click("#ws-new-db-btn");
    await waitNote("Created new database - you can now import files");
    await nothingShown();
    await dropdownsList([]);
  });

  test("deleting the shown neuron takes it out of every view; Close says the change stays, and it does", async () => {
    await nav("main");
    if (await shown("ws-back-to-start-btn")) await page.click("#ws-back-to-start-btn");
    answer(db.a.file);
    await clearNotes();
    await page.click("#ws-open-db-btn");
    await waitNote("Opened database with 2 neuron(s)");
    const neuron = db.a.neurons.find((n) => n.name === "Neuron");
    await showStored(neuron);

    await nav("main");
    await page.click("#ws-continue-data-btn");
    await page.locator("#ws-database-list .ws-neuron-item", { hasText: "Neuron" }).click();
    await clearNotes();
    await page.click("#ws-delete-btn");
    await waitNote("Deleted 1 neuron(s)");
    await page.waitForSelector("#ws-progress-modal", { state: "hidden", timeout: scaled(10000) });
    await dropdownsList(db.a.neurons.filter((n) => n.id !== neuron.id));
    await nothingShown();
    assert.deepEqual(
      (await notes()).filter((n) => n.type === "error"),
      [],
      "no view asked the back end for the deleted neuron",
    );
    await nav("3d");
    await shot("7-deleted-3d");

    // The page marks the delete; Close asks a true question, and the delete stays in the file.
    await nav("main");
    const asked = dialogs.length;
    await clearNotes();
    await page.click("#ws-close-db-toolbar-btn");
    await waitNote("Database closed");
    assert.equal(dialogs.length, asked + 1);
    assert.equal(dialogs.at(-1), "Your changes are already written to a.db and stay there. Close it?");
    answer(db.a.file);
    await page.click("#ws-change-db-btn");
    await waitNote("Opened database with 1 neuron(s)");
    assert.deepEqual((await invoke("list_neurons_db")).neurons.map((n) => n.name), ["simple"]);
  });

  test("Move and Save: the Analysis view analyses the saved file; a path typed again is analysed again", async () => {
    const copy = path.join(home.home, "moved.swc");
    copyFileSync(path.join(dataDir, "neurom/Neuron.swc"), copy);
    await nav("analysis");
    await page.fill("#analysis-file-path", copy);
    await page.press("#analysis-file-path", "Enter");
    const before = await invoke("analyse_swc_file", { filePath: copy });
    await waitText("single-file-name", "moved.swc");
    await waitText("single-stat-edge-max", fixed(before.edgeStats.max, 4));

    // A leaf moved far out in the 3-D view and saved.
    await nav("3d");
    const tree = await invoke("load_swc_structure", { swcPath: copy });
    await waitText("vertex-count", String(tree.vertices.length));
    const leaf = tree.vertices.find((v) => v.isLeaf && !v.isRoot);
    await pickVertex(leaf);
    await page.waitForSelector("#selected-vertex-info", { state: "visible" });
    await page.fill("#adj-x", String(leaf.x + 3));
    await clearNotes();
    await page.click("#apply-vertex-move-btn");
    await waitNote("Vertex position updated and SWC file saved");
    const after = await invoke("analyse_swc_file", { filePath: copy });
    assert.notEqual(fixed(after.edgeStats.total, 2), fixed(before.edgeStats.total, 2), "the save changed the file");

    await nav("analysis");
    await waitText("single-stat-edge-total", fixed(after.edgeStats.total, 2));
    assert.equal(await text("single-stat-edge-max"), fixed(after.edgeStats.max, 4));
    await shot("8-moved-analysis");

    // The file changed on disk, then its path typed again: analysed again.
    const lines = readFileSync(copy, "utf8").split("\n");
    const last = lines.findLastIndex((l) => /^\s*\d/.test(l));
    const cells = lines[last].trim().split(/\s+/);
    cells[2] = String(Number(cells[2]) + 5);
    lines[last] = cells.join(" ");
    writeFileSync(copy, lines.join("\n"));
    const edited = await invoke("analyse_swc_file", { filePath: copy });
    assert.notEqual(fixed(edited.edgeStats.total, 2), fixed(after.edgeStats.total, 2));
    await page.fill("#analysis-file-path", copy);
    await page.press("#analysis-file-path", "Enter");
    await waitText("single-stat-edge-total", fixed(edited.edgeStats.total, 2));
  });

  test("the intersecting-edges modal describes the edges of the tree it analysed, whatever the 3-D view draws", async () => {
    const file = path.join(swcDir, "Neuron.swc");
    await nav("analysis");
    await page.fill("#analysis-file-path", file);
    await page.press("#analysis-file-path", "Enter");
    await waitText("single-file-name", "Neuron.swc");
    // Only the basal dendrite drawn.
    await nav("3d");
    await page.waitForFunction(() => document.querySelectorAll('#compartment-checkboxes-3d input:not([value=""])').length > 1);
    const values = await page.$$eval("#compartment-checkboxes-3d input", (bs) => bs.map((b) => b.value).filter((v) => v !== ""));
    const kept = values.find((v) => v.toLowerCase().startsWith("basal"));
    for (const part of values.filter((v) => v !== kept)) await page.uncheck(`#compartment-checkboxes-3d input[value="${part}"]`);
    const basal = await invoke("load_compartment_structure", { swcPath: file, compartmentType: kept });
    await waitText("vertex-count", String(basal.vertices.length));

    await nav("data");
    await page.waitForSelector("#show-intersections-btn", { state: "visible" });
    await page.click("#show-intersections-btn");
    const crossings = await invoke("find_intersecting_edges", { swcPath: file });
    assert.ok(crossings.length > 0);
    await page.waitForFunction((n) => document.querySelectorAll("#intersection-details .intersection-item").length === n, crossings.length);
    const whole = await invoke("load_swc_structure", { swcPath: file });
    const at = (id) => whole.vertices.find((v) => v.id === id);
    const describe = (index, a, b) => {
      const f = (v) => `${v.x.toFixed(1)}, ${v.y.toFixed(1)}, ${v.z.toFixed(1)}`;
      return `Edge ${index}: (${f(at(a))}) to (${f(at(b))})`;
    };
    const rows = await page.$$eval("#intersection-details .intersection-item", (items) =>
      items.map((i) => [...i.querySelectorAll(".intersection-row")].slice(0, 2).map((r) => r.textContent.replace(/^Edge \d:\s*/, "").trim())),
    );
    assert.deepEqual(
      rows,
      crossings.map((c) => [describe(c.edge1Index, c.edge1Vertex1, c.edge1Vertex2), describe(c.edge2Index, c.edge2Vertex1, c.edge2Vertex2)]),
    );
    // Each described edge is the analysed tree's edge of that index.
    for (const c of crossings) assert.deepEqual(whole.edges[c.edge1Index], { vertex1Id: c.edge1Vertex1, vertex2Id: c.edge1Vertex2 });
    await shot("9-intersections-modal");
    await page.click("#close-modal-btn");
  });

  test("the path overlay colours the paths with two compartments of a stored neuron ticked", async () => {
    // A neuron with basal and apical parts, stored.
    await invoke("import_swc_files_to_db", { filePaths: [path.join(swcDir, "Neuron.swc")] });
    await page.evaluate(() => window.refreshWorkspaceNeurons());
    const stored = (await storedNeurons()).find((n) => n.name === "Neuron");
    assert.ok(stored);
    await nav("3d");
    await page.selectOption("#swc-file-select", `db:${stored.id}`);
    await waitText("vertex-count", String(stored.whole.numVertices));
    for (const part of ["soma", "axon"]) await page.uncheck(`#compartment-checkboxes-3d input[value="${part}"]`);
    const counts = ["basal", "apical"].map((name) => stored.structures.find((s) => s.name === name).numVertices);
    await waitText("vertex-count", String(counts[0] + counts[1]));

    await nav("analysis");
    await page.click("#btn-path-decomposition");
    await page.click("#run-path-decomposition-btn");
    await page.waitForSelector("#single-path-decomp-results", { state: "visible" });
    const decomposition = await invoke("compute_path_decomposition", { swcPath: stored.path, criterion: "length" });
    await page.click("#single-visualize-paths-3d-btn");
    await page.waitForSelector("#three-container .path-legend");
    assert.equal(await page.$$eval("#three-container .path-legend-row", (rs) => rs.length), decomposition.nPaths);
    // Every edge of the decomposition is coloured: one segment per consecutive pair of each path.
    const segments = decomposition.paths.reduce((n, p) => n + Math.max(p.vertexIds.length - 1, 0), 0);
    await page.waitForFunction((n) => document.getElementById("three-container").dataset.pathSegments === String(n), segments);
    assert.equal(await text("vertex-count"), String(counts[0] + counts[1]), "the compartments stay drawn");
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("resetCamera")));
    await page.waitForFunction(() => Number(document.getElementById("three-container").dataset.renderedFrames) > 0);
    await shot("10-path-overlay-two-compartments");
  });

  test("one vertex, one name: the 3-D panel, the subtree table and tortuosity in both views name stored vertices alike", async () => {
    const stored = (await storedNeurons()).find((n) => n.name === "Neuron");
    assert.ok(stored, "the stored Neuron of the overlay test");
    const tree = await invoke("load_structure_from_db", { structureId: stored.whole.id });
    const names = new Set(tree.vertices.map((v) => v.id));
    await nav("3d");
    await page.check('#compartment-checkboxes-3d input[value=""]');
    await waitText("vertex-count", String(stored.whole.numVertices));
    const vertex = tree.vertices.find((v) => v.isBranchPoint && !v.isRoot);
    await pickVertex(vertex);
    await waitText("selected-vertex-id-display", vertex.id);
    await page.click("#analyse-subtree-btn");
    await page.waitForSelector("#subtree-vertices-tbody tr");
    const subtreeIds = await page.$$eval("#subtree-vertices-tbody tr td:first-child", (cells) => cells.map((c) => c.textContent));
    assert.ok(subtreeIds.includes(vertex.id), `the chosen vertex ${vertex.id} is in its subtree's table`);
    assert.deepEqual(subtreeIds.filter((id) => !names.has(id)), [], "every subtree id is a drawn vertex's");
    await shot("11-subtree-ids");

    const tortuosityIds = () =>
      page.$$eval("#tortuosity-table-body tr", (rows) => rows.map((r) => [r.cells[0].textContent, r.cells[1].textContent]));
    await nav("analysis");
    await page.click("#btn-tortuosity");
    await page.click("#run-tortuosity-btn");
    await page.waitForSelector("#tortuosity-table-body tr");
    const inAnalysis = await tortuosityIds();
    assert.deepEqual(inAnalysis.flat().filter((id) => !names.has(id)), [], "the Analysis view's tortuosity names drawn vertices");
    await nav("data");
    await page.check('input[name="de-compartment-mode"][value="whole"]');
    await waitText("data-subject", "Neuron · whole tree");
    await page.$eval("#tortuosity-table-body", (body) => body.replaceChildren());
    await page.click("#batch-run-tortuosity-btn");
    await page.waitForFunction(() => document.getElementById("tortuosity-results")?.closest("#data-view") !== null);
    await page.waitForSelector("#data-view #tortuosity-table-body tr");
    assert.deepEqual((await tortuosityIds()).slice(0, inAnalysis.length), inAnalysis, "both views name the branches alike");
  });

  test("the page raised no script errors and asked nothing else", () => {
    assert.deepEqual(pageErrors, []);
  });
});
