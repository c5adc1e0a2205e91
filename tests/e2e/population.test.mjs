// The population view and the box-plot view in headless Chromium against `selvane --headless`, on a
// real database file holding reconstructions of ../shared/data in two groups (species mouse and rat):
// the filters count the groups, a run fills the summary, the MDS map, the dendrogram and the heat
// map, and every MDS point is drawn in the trace of its own population, also per compartment. The
// box-plot view draws its diagram and its compartment checkboxes change what is drawn.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chooseFilter,
  chromium,
  chromiumArgs,
  chromiumPath,
  countCallsInFlight,
  dataDir,
  makeHome,
  root,
  scaled,
  startHeadless,
  waitSettled,
  waitUntil,
} from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");

const MOUSE = ["neurom/Neuron.swc", "neurom/simple.swc", "neurom/strahler.swc"];
const RAT = ["tmd/C010398B-P2.CNG.swc", "neurom/point_soma.swc", "morphio/simple-all-types.swc"];
const stem = (file) => path.basename(file, ".swc");

function invoke(page, cmd, args = {}) {
  return page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]);
}

async function run(page) {
  await page.click("#run-population-analysis");
  await page.waitForFunction(() => {
    const button = document.getElementById("run-population-analysis");
    return !button.disabled && document.querySelector("#population-summary-content .pop-card") !== null;
  });
  await page.waitForFunction(() => document.getElementById("mds-plot-container").data !== undefined);
}

/** The MDS traces as [name, hover texts]. */
function mdsTraces(page) {
  return page.evaluate(() =>
    document.getElementById("mds-plot-container").data.map((t) => [t.name, t.text, t.marker.symbol]),
  );
}

describe("population and box-plot views", () => {
  let home;
  let app;
  let browser;
  let page;
  let exported;
  const ids = {};

  before(async () => {
    home = makeHome("selvane-population-e2e-");
    exported = path.join(home.home, "box-plot.png");
    const answers = path.join(home.home, "dialog-answers.json");
    writeFileSync(answers, JSON.stringify([exported]));
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answers });
    const url = await app.url;
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.setDefaultTimeout(scaled(30000));
    page.on("dialog", (dialog) => dialog.accept());
    await page.addInitScript(countCallsInFlight);
    await page.goto(url);
    await page.waitForSelector("body[data-ready=true]");

    const dbPath = path.join(home.home, "population.db");
    writeFileSync(dbPath, "");
    await invoke(page, "open_database", { dbPath });
    const files = [...MOUSE, ...RAT].map((f) => path.join(dataDir, f));
    const imported = await invoke(page, "import_swc_files_to_db", { filePaths: files });
    assert.equal(imported.importedCount, files.length, JSON.stringify(imported.errors));
    const { neurons } = await invoke(page, "list_neurons_db");
    for (const n of neurons) ids[n.name] = n.id;
    for (const [group, species] of [[MOUSE, "mouse"], [RAT, "rat"]]) {
      for (const f of group) {
        await invoke(page, "update_neuron_metadata", { neuronId: ids[stem(f)], metadata: { species } });
      }
    }
    mkdirSync(outputDir, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    app?.child.kill("SIGTERM");
    await app?.exited;
    home?.remove();
  });

  test("two populations by species: counts, summary, MDS, dendrogram and heat map", async () => {
    await page.click("#nav-population");
    await page.waitForSelector("#pop-1-filters .pop-filter-row");
    await chooseFilter(page, 0, "mouse");
    await chooseFilter(page, 1, "rat");
    assert.equal(await page.textContent("#pop-0-count"), "3 neurons");
    assert.equal(await page.textContent("#pop-1-count"), "3 neurons");
    // A chosen value names the population until the name is typed by hand.
    assert.equal(await page.inputValue("#pop-0-name"), "mouse");
    assert.equal(await page.inputValue("#pop-1-name"), "rat");

    await run(page);
    const cards = await page.$$eval("#population-summary-content .pop-card", (els) => els.map((e) => e.textContent));
    assert.deepEqual(cards, ["mouse3 structures", "rat3 structures"]);
    const summary = await page.textContent("#population-summary-content");
    assert.match(summary, /mouse vs rat: Centroid Distance = \d+\.\d{4}/);
    assert.match(summary, /Samples: 6/);
    assert.match(await page.textContent("#discriminating-features-content"), /mouse vs rat/);

    await page.click('#population-view .analysis-tab[data-tab="mds"]');
    const traces = await mdsTraces(page);
    assert.deepEqual(traces.map((t) => t[0]), ["mouse", "rat"]);
    assert.deepEqual([...traces[0][1]].sort(), MOUSE.map(stem).sort());
    assert.deepEqual([...traces[1][1]].sort(), RAT.map(stem).sort());
    assert.match(await page.textContent("#mds-stress-info"), /^Stress: \d+\.\d{4} \(lower is better, < 0\.1 is excellent\)$/);
    // The stress line sits below the chart, not on its axis.
    const [chartBottom, stressTop] = await page.evaluate(() => [
      document.querySelector("#mds-plot-container .svg-container").getBoundingClientRect().bottom,
      document.getElementById("mds-stress-info").getBoundingClientRect().top,
    ]);
    assert.ok(stressTop >= chartBottom, `stress line at ${stressTop}, chart ends at ${chartBottom}`);
    await page.screenshot({ path: path.join(outputDir, "population-mds.png") });

    await page.click('#population-view .analysis-tab[data-tab="hca"]');
    const leafTraces = await page.evaluate(() =>
      document.getElementById("dendrogram-container").data.filter((t) => t.mode === "markers").map((t) => [t.name, t.text]),
    );
    assert.deepEqual(leafTraces.map((t) => t[0]), ["mouse", "rat"]);
    assert.deepEqual([...leafTraces[0][1]].sort(), MOUSE.map(stem).sort());
    assert.match(await page.textContent("#hca-info"), /^Cophenetic Correlation: -?\d+\.\d{4} /);
    await page.screenshot({ path: path.join(outputDir, "population-dendrogram.png") });

    await page.click('#population-view .analysis-tab[data-tab="dissimilarity"]');
    const heat = await page.evaluate(() => document.getElementById("dissimilarity-heatmap-container").data[0]);
    assert.equal(heat.type, "heatmap");
    assert.equal(heat.z.length, 6);
  });

  test("per compartment: every point in the trace of its population and compartment", async () => {
    await page.check('input[name="pop-compartment-mode"][value="per_compartment"]');
    await run(page);
    await page.click('#population-view .analysis-tab[data-tab="mds"]');
    const traces = await mdsTraces(page);
    assert.ok(traces.length >= 2);
    const groups = { mouse: new Set(MOUSE.map(stem)), rat: new Set(RAT.map(stem)) };
    const symbols = { Soma: "circle", Axon: "square", Basal: "diamond", Apical: "triangle-up" };
    for (const [name, texts, symbol] of traces) {
      const [population, compartment] = name.split(" - ");
      assert.ok(groups[population], name);
      assert.equal(symbol, symbols[compartment] ?? "cross", name);
      for (const label of texts) {
        const match = /^(.*) \((.*)\)$/.exec(label);
        assert.ok(match, label);
        assert.ok(groups[population].has(match[1]), `${label} in ${name}`);
        assert.equal(match[2], compartment, label);
      }
    }
    // Some neurons lack some compartments: the banner says which.
    assert.match(await page.textContent("#pop-warnings-banner"), /structure found/);
    await page.screenshot({ path: path.join(outputDir, "population-per-compartment.png") });
    await page.check('input[name="pop-compartment-mode"][value="whole"]');
  });

  test("a step that fails shows its error where its result would be, never a complete run", async () => {
    // The stored rows go away under the program (another tool renames their table): every step fails.
    const dbPath = path.join(home.home, "population.db");
    execFileSync("sqlite3", [dbPath, "ALTER TABLE vertices RENAME TO vertices_away;"]);
    try {
      await page.click("#run-population-analysis");
      await page.waitForFunction(() => document.querySelector("#mds-plot-container .pop-step-error") !== null);
      await page.waitForFunction(() => !document.getElementById("run-population-analysis").disabled);
      await page.click('#population-view .analysis-tab[data-tab="mds"]');
      await page.screenshot({ path: path.join(outputDir, "population-step-error.png") });
      assert.match(await page.textContent("#mds-plot-container"), /^MDS failed: .*vertices/);
      assert.equal(await page.textContent("#mds-stress-info"), "", "no stress of an earlier run beside the error");
      assert.match(await page.textContent("#dendrogram-container"), /^HCA failed: .*vertices/);
      assert.match(await page.textContent("#dissimilarity-heatmap-container"), /^Dissimilarity failed: .*vertices/);
      assert.match(await page.textContent("#population-summary-content"), /Comparison failed: mouse vs rat: .*vertices/);
      // This run's lines: from its start on.
      const lines = (await invoke(page, "get_recent_logs", { count: 50 })).map((l) => JSON.stringify(l));
      const start = lines.findLastIndex((l) => l.includes("Starting population analysis"));
      assert.ok(start >= 0, lines.join("\n"));
      const text = lines.slice(start).join("\n");
      assert.doesNotMatch(text, /Population analysis complete/);
      assert.match(text, /Population analysis failed in part/);
    } finally {
      execFileSync("sqlite3", [dbPath, "ALTER TABLE vertices_away RENAME TO vertices;"]);
    }
  });

  test("running with no matching neuron alerts and calls nothing", async () => {
    await page.click("#add-population-btn");
    assert.equal(await page.locator("#populations-container .btn-danger").count(), 3);
    await page.locator("#populations-container .btn-danger").nth(2).click();
    assert.equal(await page.locator("#populations-container .btn-danger").count(), 0);
    // Redrawn panels keep their filters; with every filter row removed no population has neurons.
    assert.equal(await page.inputValue("#pop-0-filters .pop-filter-value"), "mouse");
    for (const i of [0, 1]) await page.locator(`#pop-${i}-filters .pop-filter-row button`).first().click();
    const alerts = [];
    const onDialog = (dialog) => alerts.push(dialog.message());
    page.on("dialog", onDialog);
    await page.click("#run-population-analysis");
    await page.waitForFunction(() => document.getElementById("pop-0-count").textContent === "0 neurons");
    await waitUntil("the alert of a run without neurons", () => alerts.length > 0);
    await waitSettled(page, "the run without neurons");
    page.off("dialog", onDialog);
    assert.deepEqual(alerts, ["Please define at least one population with matching neurons."]);
  });

  test("box-plot view: legend texts, compartments change what is drawn, export", async () => {
    // The stored neurons as the database panel hands them to the views.
    await page.evaluate(async () => {
      const main = await import("/dist/main.js");
      const list = await window.__SELVANE_SHELL__.invoke("list_neurons_db", {});
      main.appState.dbNeurons = list.neurons;
    });
    await page.click("#nav-hexboxplot");
    const species = await page.$$eval("#hexboxplot-filter-species input", (els) => els.map((e) => e.value));
    assert.deepEqual(species, ["mouse", "rat"]);
    const compartments = await page.$$eval("#hexboxplot-filter-compartment input", (els) => els.map((e) => e.value));
    assert.deepEqual(compartments, ["full", "apical_dendrite", "basal_dendrite", "axon"]);

    // The texts the canvas draws, recorded as they are written.
    await page.evaluate(() => {
      window.__drawn = [];
      const fillText = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
        window.__drawn.push(String(text));
        return fillText.call(this, text, ...rest);
      };
    });
    const generate = async () => {
      await page.evaluate(() => {
        window.__drawn = [];
        window.hexBoxPlotState.data = null;
      });
      await page.click("#generate-hexboxplot-btn");
      await page.waitForFunction(() => window.hexBoxPlotState.data !== null);
      return page.evaluate(() => ({ drawn: window.__drawn, points: window.hexBoxPlotState.data.numPoints }));
    };
    const all = await generate();
    assert.ok(all.drawn.includes("Normalised Eigenvalue Box Plot Intersection"), all.drawn.join("|"));
    assert.ok(all.drawn.includes(`${all.points} data points (zoom: 1.5x)`), all.drawn.join("|"));
    for (const axis of ["e1", "e2", "e3"]) {
      assert.ok(all.drawn.some((t) => new RegExp(`^${axis}: \\[\\d\\.\\d{2}\\] `).test(t)), `${axis}: ${all.drawn.join("|")}`);
    }
    assert.ok(all.drawn.some((t) => /^IQR region \((\d+-gon, area = \d+\.\d{4}|empty)\)$/.test(t)), all.drawn.join("|"));
    assert.equal(await page.isDisabled("#export-hexboxplot-btn"), false);
    await page.screenshot({ path: path.join(outputDir, "box-plot.png") });

    await page.check('#hexboxplot-filter-compartment input[value="axon"]');
    const axon = await generate();
    assert.ok(axon.points > 0 && axon.points < all.points, `${axon.points} of ${all.points}`);
    await page.uncheck('#hexboxplot-filter-compartment input[value="axon"]');
    await page.check('#hexboxplot-filter-species input[value="mouse"]');
    const mouse = await generate();
    assert.ok(mouse.points > 0 && mouse.points < all.points, `${mouse.points} of ${all.points}`);

    await page.click("#export-hexboxplot-btn");
    await page.waitForFunction(() => document.getElementById("app-notification")?.textContent === "Plot exported successfully");
    assert.ok(existsSync(exported));
    assert.deepEqual([...readFileSync(exported).subarray(1, 4)], [0x50, 0x4e, 0x47]);
  });
});
