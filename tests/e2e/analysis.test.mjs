// The data explorer, the analysis tools, the Analysis view and the evolving-quadric viewer in headless
// Chromium against `selvane --headless`: every tool once on a real file and once on a stored neuron,
// with the numbers shown checked against the command's own answer, the compartment argument the page
// sends per mode (read from the frames on the command socket), the section toggles, the downloads
// through the save dialog, and the forced recompute on the first Generate of the viewer. Screenshots
// of each panel go to build/test-output/.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chromium,
  chromiumArgs,
  chromiumPath,
  closeSession,
  countCallsInFlight,
  dataDir,
  makeHome,
  recordCalls,
  root,
  scaled,
  startHeadless,
  waitSettled,
  waitUntil,
} from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");
const NEURON = path.join(dataDir, "neurom", "Neuron.swc");
const OTHER = path.join(dataDir, "neurom", "simple.swc");

const fmt = (value, decimals) => (typeof value === "number" && Number.isFinite(value) ? value.toFixed(decimals) : "-");
const dash = (value) => (value ? String(value) : "-");

describe("analysis views against selvane --headless", () => {
  let home;
  let app;
  let browser;
  let page;
  let answers;
  const frames = [];
  const alerts = [];
  const consoleErrors = [];

  const invoke = (cmd, args = {}) =>
    page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]);
  const text = (id) => page.$eval(`[id="${id}"]`, (e) => e.textContent);
  const sent = (cmd) => frames.filter((f) => f.cmd === cmd).map((f) => f.args);
  const answerDialogs = (...paths) => writeFileSync(answers, JSON.stringify(paths));
  const shot = (name) => page.screenshot({ path: path.join(outputDir, name), fullPage: false });
  const visible = (id) => page.waitForSelector(`[id="${id}"]`, { state: "visible", timeout: scaled(90000) });
  /** Waits until the page has sent `cmd` more often than `before` times. */
  const sentMore = (cmd, before) => waitUntil(`the page to send ${cmd}`, () => sent(cmd).length > before);
  /** Waits for the page's alert and for the page to be done with what raised it. */
  const alerted = async (what) => {
    await waitUntil(`the alert of ${what}`, () => alerts.length > 0);
    await waitSettled(page, what);
  };
  /** Clicks a download button; resolves once the page's save of the file is answered (written). */
  const download = async (button) => {
    const before = sent("save_image").length;
    await page.click(button);
    await sentMore("save_image", before);
    await waitSettled(page, `the save from ${button}`);
  };

  /** Selects a reconstruction the way a user does in the Analysis view: typed path, then the view. */
  async function selectByTypedPath(value) {
    await page.click('.nav-item[data-view="analysis"]');
    await page.fill("#analysis-file-path", value);
    // The typed path is read when the view is shown.
    await page.click('.nav-item[data-view="main"]');
    await page.click('.nav-item[data-view="analysis"]');
  }

  before(async () => {
    home = makeHome("selvane-analysis-e2e-");
    answers = path.join(home.home, "dialog-answers.json");
    writeFileSync(answers, "[]");
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answers });
    const url = await app.url;
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(url).origin });
    page = await context.newPage();
    // The machine may be busy with builds; give every wait room.
    page.setDefaultTimeout(scaled(90000));
    page.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => consoleErrors.push(e.message));
    page.on("dialog", (d) => {
      alerts.push(d.message());
      void d.accept();
    });
    recordCalls(page, frames);
    await page.addInitScript(countCallsInFlight);
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: scaled(20000) });
    mkdirSync(outputDir, { recursive: true });
  });

  after(() => closeSession({ browser, app, home }));

  test("data explorer on a real file: counts, extent, edge quadric and the vertex table with its filter", async () => {
    await selectByTypedPath(NEURON);
    await page.click('.nav-item[data-view="data"]');
    await visible("data-content");
    await page.waitForFunction(() => document.getElementById("edge-eigenvalue-card").style.display !== "none");
    const tree = await invoke("load_swc_structure", { swcPath: NEURON });
    assert.equal(await text("stat-total-vertices"), String(tree.vertices.length));
    assert.equal(await text("stat-total-edges"), String(tree.edges.length));
    const leaves = tree.vertices.filter((v) => v.isLeaf);
    assert.equal(await text("stat-leaves"), String(leaves.length));
    assert.equal(await text("stat-root"), String(tree.vertices.filter((v) => v.isRoot).length));
    const xs = tree.vertices.map((v) => v.x);
    assert.equal(await text("stat-x-range"), `${Math.min(...xs).toFixed(2)} to ${Math.max(...xs).toFixed(2)}`);

    const eig = await invoke("compute_dendrite_eigenvalues", { swcPath: NEURON, quadricMode: "direction" });
    assert.equal(await text("stat-edge-eigenvalue-1"), eig.edgeQuadric.normalizedEigenvalues[0].toFixed(6));
    assert.equal(await text("stat-edge-anisotropy"), fmt(eig.edgeQuadric.anisotropy, 6));
    assert.equal(await text("edge-eigenvalue-title"), "Edge Quadric - Direction (Normalized)");
    assert.match(await text("stat-intersects"), /^(Yes|No)$/);

    assert.ok(tree.vertices.length > 500, "the file has more vertices than the table lists");
    assert.equal(await page.$$eval("#vertex-table-body tr", (r) => r.length), 500);
    await page.selectOption("#vertex-filter", "leaf");
    const rows = await page.$$eval("#vertex-table-body tr", (r) => r.map((tr) => [...tr.children].map((c) => c.textContent)));
    assert.equal(rows.length, Math.min(500, leaves.length));
    assert.deepEqual(rows[0], ["0", "Leaf", leaves[0].x.toFixed(3), leaves[0].y.toFixed(3), leaves[0].z.toFixed(3), "Yes"]);
    await page.selectOption("#vertex-filter", "all");

    // The compartment boxes of the file, each labelled with its vertex count.
    const labels = await page.$$eval("#compartment-checkboxes label", (ls) => ls.map((l) => l.textContent.trim()));
    assert.equal(labels[0], "Full Structure");
    assert.ok(labels.some((l) => /^Basal Dendrite \(\d+ vertices\)$/.test(l)), labels.join("|"));
    await shot("data-explorer-file.png");
  });

  test("every tool once on the file, numbers as the commands answer them; a second click hides a section", async () => {
    frames.length = 0;
    await page.click("#batch-run-sholl-btn");
    await visible("sholl-results");
    const sholl = await invoke("compute_sholl_analysis", { swcPath: NEURON, stepSize: 10 });
    assert.equal(await text("sholl-max-intersections"), String(sholl.maxIntersections));
    assert.equal(await text("sholl-critical-radius"), sholl.criticalRadius.toFixed(2));
    assert.equal(await text("sholl-auc"), sholl.areaUnderCurve.toFixed(2));
    await page.waitForSelector("#sholl-plot-container .main-svg");
    // Whole mode: no compartment key at all.
    assert.deepEqual(sent("compute_sholl_analysis")[0], { swcPath: NEURON, stepSize: 10 });

    await page.click("#batch-run-lmeasure-btn");
    await visible("lmeasure-results");
    const lm = await invoke("compute_lmeasure_metrics", { swcPath: NEURON });
    assert.equal(await text("lm-total-length"), fmt(lm.totalLength, 2));
    assert.equal(await text("lm-n-terminals"), dash(lm.nTerminals));
    // The explorer shows radians.
    assert.equal(await text("lm-avg-bif-angle"), lm.avgBifurcationAngle ? lm.avgBifurcationAngle.toFixed(2) : "-");

    await page.click("#batch-run-tortuosity-btn");
    await visible("tortuosity-results");
    const tort = await invoke("compute_tortuosity", { swcPath: NEURON });
    assert.equal(await text("tort-average"), fmt(tort.averageTortuosity, 4));
    assert.equal(await page.$$eval("#tortuosity-table-body tr", (r) => r.length), tort.branches.length);

    await page.click("#batch-run-features-btn");
    await visible("features-results");
    const feat = await invoke("extract_morphology_features", { swcPath: NEURON });
    assert.equal(await text("feat-n-vertices"), String(feat.nVertices));
    assert.equal(await text("feat-total-length"), fmt(feat.totalLength, 2));

    await page.click("#batch-run-validation-btn");
    await visible("validation-results");
    const val = await invoke("validate_morphology", { swcPath: NEURON, strict: false });
    assert.equal(await text("val-n-errors"), String(val.nErrors));
    assert.equal(await text("val-n-vertices"), dash(val.nVertices));
    const badge = val.nErrors > 0 ? "FAILED" : val.nWarnings > 0 ? "WARNINGS" : "PASSED";
    assert.equal(await text("validation-status-badge"), badge);

    await page.click("#batch-run-path-decomposition-btn");
    await visible("path-decomposition-results");
    const pd = await invoke("compute_path_decomposition", { swcPath: NEURON, criterion: "length" });
    assert.equal(await text("pd-n-paths"), String(pd.nPaths));
    assert.equal(await text("pd-total-length"), pd.totalLength.toFixed(2));
    assert.equal(await page.$$eval("#pd-paths-tbody tr", (r) => r.length), pd.nPaths);
    assert.equal(await page.$eval("#pd-paths-tbody tr td:nth-child(6)", (c) => c.textContent), "-");
    await shot("data-explorer-tools.png");

    // A second click hides the section without calling the command again.
    const before = sent("compute_sholl_analysis").length;
    await page.click("#batch-run-sholl-btn");
    await waitSettled(page, "the second click on Sholl");
    assert.equal(await page.isVisible("#sholl-results"), false);
    assert.equal(await page.$eval("#batch-run-sholl-btn", (b) => b.classList.contains("active")), false);
    assert.equal(sent("compute_sholl_analysis").length, before);

    // Another criterion runs the decomposition again instead of hiding it.
    await page.selectOption("#path-decomp-criterion", "radius");
    await page.click("#batch-run-path-decomposition-btn");
    await page.waitForFunction(() => document.getElementById("pd-criterion").textContent === "radius");
    assert.equal(await page.isVisible("#path-decomposition-results"), true);
    // Combined with weights of 0 and an empty field: sent as 1.
    await page.selectOption("#path-decomp-criterion", "combined");
    assert.equal(await page.isVisible("#path-decomp-weights"), true);
    await page.fill("#pd-w-length", "0");
    await page.fill("#pd-w-radius", "");
    await page.click("#batch-run-path-decomposition-btn");
    await page.waitForFunction(() => document.getElementById("pd-criterion").textContent === "combined");
    const combined = sent("compute_path_decomposition").at(-1);
    assert.deepEqual(combined, {
      swcPath: NEURON,
      criterion: "combined",
      wLength: 1,
      wStraightness: 1,
      wCentrality: 1,
      wRadius: 1,
    });
    await page.selectOption("#path-decomp-criterion", "length");

    // Collapsing a section by its header.
    await page.click("#lmeasure-results .section-header");
    assert.equal(await page.$eval("#lmeasure-results", (s) => s.classList.contains("collapsed")), true);
    await page.click("#lmeasure-results .section-header");
    assert.equal(await page.$eval("#lmeasure-results", (s) => s.classList.contains("collapsed")), false);
  });

  test("the compartment argument per mode: whole none, per compartment the first checked, merged the list", async () => {
    const setBoxes = async (wanted) => {
      for (const value of ["Soma", "Axon", "Basal Dendrite", "Apical Dendrite"]) {
        const box = `#compartment-checkboxes input[value="${value}"]`;
        if ((await page.$(box)) && (await page.isChecked(box)) !== wanted.includes(value)) {
          await page.click(box);
          // Each change reloads the tree for the first checked compartment: its answers are awaited.
          await waitSettled(page, `the explorer's reload after the ${value} box`);
        }
      }
    };
    const lastLm = async () => {
      const count = sent("compute_lmeasure_metrics").length;
      // A click on a showing section hides it; hide first, then run.
      if (await page.isVisible("#lmeasure-results")) await page.click("#batch-run-lmeasure-btn");
      await page.click("#batch-run-lmeasure-btn");
      await sentMore("compute_lmeasure_metrics", count);
      return sent("compute_lmeasure_metrics").at(-1);
    };

    await page.check('input[name="de-compartment-mode"][value="merged"]');
    assert.equal(await page.isVisible("#de-compartment-types-group"), true);
    await setBoxes(["Basal Dendrite", "Apical Dendrite"]);
    assert.equal(await page.isChecked('#compartment-checkboxes input[value=""]'), false);
    assert.equal((await lastLm()).compartment, "merged:Basal Dendrite,Apical Dendrite");
    const merged = await invoke("compute_lmeasure_metrics", { swcPath: NEURON, compartment: "merged:Basal Dendrite,Apical Dendrite" });
    await page.waitForFunction((t) => document.getElementById("lm-total-length").textContent === t, fmt(merged.totalLength, 2));

    await page.check('input[name="de-compartment-mode"][value="per_compartment"]');
    assert.equal(await text("compartment-name"), "Basal Dendrite");
    assert.equal((await lastLm()).compartment, "Basal Dendrite");

    // Unticking the last compartment box leaves the whole tree: every box ticked again, none sent.
    await setBoxes([]);
    assert.equal(await page.isChecked('#compartment-checkboxes input[value=""]'), true);
    assert.equal("compartment" in (await lastLm()), false);

    // Checking every compartment checks "Full Structure"; whole mode sends none.
    await setBoxes(["Soma", "Axon", "Basal Dendrite", "Apical Dendrite"]);
    assert.equal(await page.isChecked('#compartment-checkboxes input[value=""]'), true);
    await page.check('input[name="de-compartment-mode"][value="whole"]');
    assert.equal(await page.isVisible("#de-compartment-types-group"), false);
    assert.equal("compartment" in (await lastLm()), false);
  });

  test("copy of the feature vector and the CSV export through the save dialog", async () => {
    // The features shown are those of the last run: run them again in whole mode.
    if (await page.isVisible("#features-results")) await page.click("#batch-run-features-btn");
    await page.click("#batch-run-features-btn");
    await visible("features-results");
    const feat = await invoke("extract_morphology_features", { swcPath: NEURON });
    await page.click("#copy-feature-vector-btn");
    await page.waitForFunction(() => document.getElementById("app-notification")?.textContent === "Feature vector copied to clipboard");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), feat.featureVector.join(", "));
    const csvFile = path.join(home.home, "out", "neuron.csv");
    mkdirSync(path.dirname(csvFile), { recursive: true });
    answerDialogs(csvFile);
    alerts.length = 0;
    await page.click("#batch-export-csv-btn");
    await alerted("the CSV export");
    assert.deepEqual(alerts, [`CSV exported successfully to: ${csvFile}`]);
    const csv = readFileSync(csvFile, "utf8").split("\n");
    assert.equal(csv[0], "# Morphological Summary");
    assert.equal(csv[1], `# Source: ${NEURON}`);
  });

  test("comparison with a second file shows both trees' numbers and the chart", async () => {
    // The compare list holds the loaded files; here one file is offered as the data loader would.
    await page.evaluate((p) => {
      const select = document.getElementById("compare-file-path");
      const option = document.createElement("option");
      option.value = p;
      option.textContent = "simple.swc";
      select.appendChild(option);
      select.value = p;
    }, OTHER);
    await page.click("#batch-run-compare-btn");
    await visible("comparison-results");
    const cmp = await invoke("compare_neurons", { swcPath1: NEURON, swcPath2: OTHER });
    assert.equal(await text("cmp-n-vertices-1"), String(cmp.nVertices1));
    assert.equal(await text("cmp-n-vertices-2"), String(cmp.nVertices2));
    assert.equal(await text("cmp-tortuosity-2"), cmp.avgTortuosity2.toFixed(4));
    // Background, two bars per measure, two legend swatches.
    assert.equal(await page.$$eval("#comparison-svg-container svg rect", (r) => r.length), 1 + 12 + 2);
  });

  test("Analysis view on the file: overview cards, tool panels that open one at a time, degrees", async () => {
    await page.click('.nav-item[data-view="analysis"]');
    const analysis = await invoke("analyse_swc_file", { filePath: NEURON });
    await visible("single-file-results");
    assert.equal(await text("single-file-name"), "Neuron.swc");
    assert.equal(await text("single-stat-roots"), String(analysis.rootNodes));
    assert.equal(await text("single-stat-edge-mean"), fmt(analysis.edgeStats?.mean, 4));
    assert.equal(await text("single-edge-ev1"), fmt(analysis.edgeQuadric?.ev1, 6));
    assert.equal(
      await page.$$eval("#single-compartments-list li", (l) => l.length),
      Math.max(1, analysis.compartments.length),
    );

    await page.click("#btn-lmeasure");
    assert.equal(await page.isVisible("#panel-lmeasure"), true);
    await page.click("#btn-sholl");
    assert.equal(await page.isVisible("#panel-lmeasure"), false);
    assert.equal(await page.isVisible("#panel-sholl"), true);
    assert.deepEqual(await page.$$eval(".neuro-tool-btn.active", (b) => b.map((x) => x.id)), ["btn-sholl"]);
    frames.length = 0;
    await page.click("#run-sholl-btn");
    await page.waitForSelector("#panel-sholl #sholl-results", { state: "visible" });
    assert.deepEqual(sent("compute_sholl_analysis")[0], { swcPath: NEURON, stepSize: 10, maxRadius: null, compartment: null });
    await page.waitForSelector("#panel-sholl #sholl-plot-container .main-svg");

    await page.click("#btn-lmeasure");
    await page.click("#run-lmeasure-btn");
    await page.waitForSelector("#panel-lmeasure #lmeasure-results", { state: "visible" });
    const lm = await invoke("compute_lmeasure_metrics", { swcPath: NEURON });
    assert.equal(await text("lm-avg-bif-angle"), `${((lm.avgBifurcationAngle * 180) / Math.PI).toFixed(1)} deg`);

    await page.click("#btn-validation");
    await page.click("#run-validation-btn");
    await page.waitForSelector("#panel-validation #validation-results", { state: "visible" });
    const val = await invoke("validate_morphology", { swcPath: NEURON, strict: false });
    assert.equal(await text("validation-status-badge"), val.isValid ? "VALID" : "INVALID");

    for (const tool of ["tortuosity", "features", "dendrogram"]) {
      await page.click(`#btn-${tool}`);
      await page.click(`#run-${tool}-btn`);
      await page.waitForSelector(`#panel-${tool} #${tool}-results`, { state: "visible" });
    }
    await page.click("#btn-path-decomposition");
    await page.click("#run-path-decomposition-btn");
    await visible("single-path-decomp-results");
    const pd = await invoke("compute_path_decomposition", { swcPath: NEURON, criterion: "length" });
    assert.equal(await text("single-pd-n-paths"), String(pd.nPaths));
    assert.equal(await page.$$eval("#single-pd-paths-tbody tr", (r) => r.length), pd.nPaths);
    await shot("analysis-view-file.png");

    // Closing the panel clears its button; switching away and back calls nothing again.
    await page.click('.panel-close-btn[data-panel="path-decomposition"]');
    assert.equal(await page.$$eval(".neuro-tool-btn.active", (b) => b.length), 0);
    frames.length = 0;
    await page.click('.nav-item[data-view="main"]');
    await page.click('.nav-item[data-view="analysis"]');
    await waitSettled(page, "showing the Analysis view again");
    assert.deepEqual(sent("load_swc_structure"), []);
    assert.deepEqual(sent("analyse_swc_file"), []);

    // A tool run from the Data Explorer brings its section back there.
    await page.click('.nav-item[data-view="data"]');
    await page.click("#batch-run-lmeasure-btn");
    await page.waitForSelector("#neuroscience-results #lmeasure-results", { state: "visible" });
  });

  test("every tool once on a stored neuron", async () => {
    const imported = await invoke("import_swc_files_to_db", { filePaths: [NEURON] });
    assert.equal(imported.importedCount, 1, JSON.stringify(imported));
    const listed = await invoke("list_neurons_db");
    const id = listed.neurons[0].id;
    const stored = `db:${id}`;
    frames.length = 0;
    if (await page.evaluate(() => typeof window.loadNeuronDataExplorerFromDB === "function")) {
      await page.evaluate((n) => window.loadNeuronDataExplorerFromDB(n), id);
      await page.click('.nav-item[data-view="data"]');
    } else {
      // A fresh page has no selection: the Analysis view then takes a typed reference as the
      // selection (its file overview of a stored reference fails with an alert), and the Data
      // Explorer loads the stored neuron from it.
      await page.reload();
      await page.waitForSelector('body[data-ready="true"]', { timeout: scaled(20000) });
      await selectByTypedPath(stored);
      await page.click('.nav-item[data-view="data"]');
    }
    await page.waitForFunction(() => document.getElementById("stat-intersects").textContent === "N/A");

    for (const [tool, section] of [
      ["sholl", "sholl-results"],
      ["lmeasure", "lmeasure-results"],
      ["tortuosity", "tortuosity-results"],
      ["features", "features-results"],
      ["validation", "validation-results"],
      ["path-decomposition", "path-decomposition-results"],
    ]) {
      if (await page.isVisible(`#${section}`)) await page.click(`#batch-run-${tool}-btn`);
      await page.click(`#batch-run-${tool}-btn`);
      await page.waitForSelector(`#neuroscience-results #${section}`, { state: "visible" });
    }
    const lm = await invoke("compute_lmeasure_metrics", { swcPath: stored });
    assert.equal(await text("lm-total-length"), fmt(lm.totalLength, 2));
    const feat = await invoke("extract_morphology_features", { swcPath: stored });
    assert.equal(await text("feat-n-vertices"), String(feat.nVertices));
    const pd = await invoke("compute_path_decomposition", { swcPath: stored, criterion: "length" });
    assert.equal(await text("pd-n-paths"), String(pd.nPaths));
    // The database panel names the neuron with its whole structure ("db:n:s"), a typed path without it.
    assert.ok(sent("compute_sholl_analysis").every((a) => a.swcPath === stored || a.swcPath.startsWith(`${stored}:`)));
    await shot("data-explorer-stored.png");
  });

  test("dendrogram of the stored neuron: numbers, the drawing, Newick copied and both files saved", async () => {
    const stored = `db:${(await invoke("list_neurons_db")).neurons[0].id}`;
    await page.click('.nav-item[data-view="data"]');
    if (await page.isVisible("#dendrogram-results")) await page.click("#batch-run-dendrogram-btn");
    await page.click("#batch-run-dendrogram-btn");
    await page.waitForSelector("#neuroscience-results #dendrogram-results", { state: "visible" });
    const dendro = await invoke("generate_dendrogram", { swcPath: stored });
    assert.equal(await text("dendro-n-nodes"), dash(dendro.nodes.length));
    assert.equal(await text("dendro-max-path"), dendro.maxPathDistance ? dendro.maxPathDistance.toFixed(2) : "-");
    assert.equal(await page.$$eval("#dendrogram-svg-container svg", (s) => s.length), 1);

    await page.click("#copy-newick-btn");
    await page.waitForFunction(() => document.getElementById("app-notification")?.textContent === "Newick format copied to clipboard");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), dendro.newick);
    const svgFile = path.join(home.home, "out", "tree.svg");
    const newickFile = path.join(home.home, "out", "tree.newick");
    mkdirSync(path.dirname(svgFile), { recursive: true });
    answerDialogs(svgFile);
    await download("#save-dendrogram-svg-btn");
    assert.equal(readFileSync(svgFile, "utf8"), dendro.svg);
    answerDialogs(newickFile);
    await download("#export-newick-btn");
    assert.equal(readFileSync(newickFile, "utf8"), dendro.newick);
  });

  test("a stored neuron's CSV is offered under its name and names it; the compare list offers stored neurons", async () => {
    assert.equal((await invoke("import_swc_files_to_db", { filePaths: [OTHER] })).importedCount, 1);
    await page.evaluate(() => window.listNeuronsFromDBMain());
    const { neurons } = await invoke("list_neurons_db");
    const cell = neurons.find((n) => n.name === "Neuron");
    const simple = neurons.find((n) => n.name === "simple");
    await page.click('.nav-item[data-view="data"]');

    const csvFile = path.join(home.home, "out", "stored.csv");
    mkdirSync(path.dirname(csvFile), { recursive: true });
    answerDialogs(csvFile);
    alerts.length = 0;
    frames.length = 0;
    await page.click("#batch-export-csv-btn");
    await alerted("the CSV export");
    assert.deepEqual(alerts, [`CSV exported successfully to: ${csvFile}`]);
    assert.equal(sent("dialog:save")[0].defaultPath, "Neuron.csv");
    const csv = readFileSync(csvFile, "utf8").split("\n");
    assert.match(csv[1], new RegExp(`^# Source: db:${cell.id}(:\\d+)?$`));
    assert.equal(csv[2], "# Neuron: Neuron");

    // The list is filled again when it is opened: the neuron imported since is there, the
    // selected one is not.
    await page.focus("#compare-file-path");
    const options = await page.$$eval("#compare-file-path option", (all) =>
      all.map((o) => [o.value, o.textContent, o.parentElement.tagName === "OPTGROUP" ? o.parentElement.label : ""]));
    assert.deepEqual(options.find(([value]) => value === `db:${simple.id}`), [`db:${simple.id}`, "simple", "Stored neurons"]);
    assert.equal(options.some(([value]) => value === `db:${cell.id}`), false);
    await page.selectOption("#compare-file-path", `db:${simple.id}`);
    await page.click("#batch-run-compare-btn");
    await visible("comparison-results");
    const [args] = sent("compare_neurons");
    assert.equal(args.swcPath2, `db:${simple.id}`);
    const cmp = await invoke("compare_neurons", args);
    await page.waitForFunction((n) => document.getElementById("cmp-n-vertices-2").textContent === String(n), cmp.nVertices2);
    assert.equal(await text("cmp-n-vertices-1"), String(cmp.nVertices1));
    await shot("data-explorer-compare-stored.png");
  });

  test("evolving-quadric viewer: forced recompute on the first Generate, then fetch only; paths and depth", async () => {
    const listed = await invoke("list_neurons_db");
    assert.ok(listed.neurons.length > 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("selvane.eqLastQuadricMode")), null);
    await page.click('.nav-item[data-view="evolving-quadric"]');
    // The database panel hands its neuron list over to the viewer.
    await page.evaluate((neurons) => {
      window.eqViewerState.neurons = neurons;
      window.eqPopulateNeuronList();
    }, listed.neurons);
    await page.click("#eq-select-all-btn");
    assert.equal(await text("eq-selection-count"), `(${listed.neurons.length} selected)`);

    frames.length = 0;
    await page.click("#eq-generate-btn");
    await visible("eq-plotly-container");
    await waitSettled(page, "the first Generate");
    const order = frames.map((f) => f.cmd).filter((c) => c === "recompute_evolving_quadrics" || c === "get_hexplot_curves_from_db");
    assert.deepEqual(order, ["recompute_evolving_quadrics", "get_hexplot_curves_from_db"]);
    assert.deepEqual(sent("recompute_evolving_quadrics")[0], { criterion: null, force: true, quadricMode: "direction" });
    const notes = await page.evaluate(() => document.getElementById("app-notification")?.textContent ?? "");
    assert.doesNotMatch(notes, /Quadric mode changed/);
    const curves = await invoke("get_hexplot_curves_from_db", { quadricMode: "direction" });
    assert.equal(await text("eq-curve-count"), `${curves.curves.length} curves`);
    assert.equal(await text("eq-plot-title"), "Persistent Quadric Trajectories");
    assert.equal(await page.evaluate(() => localStorage.getItem("selvane.eqLastQuadricMode")), "direction");
    await page.waitForSelector("#eq-plotly-container .main-svg");
    // The six traces of a curve, after the hexagon's seventeen background traces.
    assert.equal(await page.$$eval("#eq-plotly-container .scatterlayer .trace", (t) => t.length), 17 + 6 * curves.curves.length);
    await shot("eq-viewer-structures.png");

    frames.length = 0;
    await page.click("#eq-generate-btn");
    await page.waitForFunction(() => document.getElementById("eq-loading").classList.contains("visible") === false);
    // The curves were asked for, and nothing else is asked once their answer is drawn.
    await sentMore("get_hexplot_curves_from_db", 0);
    await waitSettled(page, "the second Generate");
    assert.deepEqual(sent("recompute_evolving_quadrics"), []);
    assert.equal(sent("get_hexplot_curves_from_db").length, 1);

    // Paths without a criterion: the message and no command.
    await page.selectOption("#eq-view-mode", "paths");
    assert.equal(await page.isVisible("#eq-depth-section"), true);
    frames.length = 0;
    await page.click("#eq-generate-btn");
    await visible("eq-error");
    await waitSettled(page, "Generate without a path criterion");
    assert.equal(await text("eq-error"), "Select a path criterion from the dropdown above.");
    assert.deepEqual(frames.filter((f) => f.cmd !== "log_from_frontend"), []);

    await page.selectOption("#eq-criterion", "length");
    await page.click("#eq-generate-btn");
    await visible("eq-plotly-container");
    await visible("eq-path-list-section");
    const paths = await invoke("get_path_curves_from_db", { criterion: "length", quadricMode: "direction" });
    assert.equal(await text("eq-path-count"), `(${paths.curves.length})`);
    if (paths.maxDepth > 0) {
      await page.$eval("#eq-depth-slider", (s) => {
        s.value = "0";
        s.dispatchEvent(new Event("input", { bubbles: true }));
      });
      assert.equal(await text("eq-depth-label"), "(0-0)");
    }
    await page.waitForSelector("#eq-plotly-container .main-svg");
    await waitSettled(page, "drawing the paths");
    await shot("eq-viewer-paths.png");

    // A mode change in the Settings view recomputes, with the notification.
    await page.click('.nav-item[data-view="settings"]');
    await page.selectOption("#eq-quadric-mode", "complement");
    await page.click('.nav-item[data-view="evolving-quadric"]');
    frames.length = 0;
    await page.selectOption("#eq-view-mode", "structures");
    await page.click("#eq-generate-btn");
    await page.waitForFunction(() => document.getElementById("app-notification")?.textContent === "Quadric mode changed, recomputing (complement)...");
    await page.waitForFunction(() => !document.getElementById("eq-loading").classList.contains("visible"));
    assert.equal(sent("recompute_evolving_quadrics")[0].force, true);
    await page.click('.nav-item[data-view="settings"]');
    await page.selectOption("#eq-quadric-mode", "direction");
  });

  test("the views wrote nothing to the console's error output", () => {
    assert.deepEqual(consoleErrors, []);
  });
});
