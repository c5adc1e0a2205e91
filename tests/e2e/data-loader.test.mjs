// The Data Loader, the figure settings and the hexplot view in headless Chromium against
// `selvane --headless`: folders of real reconstructions added as import batches, imported into a new
// database with the progress shown event by event, a second import stopped midway, presets saved and
// loaded back, figure settings applied to a drawn hexplot, and the hexplots of a folder and of the
// database. Screenshots go to build/test-output/ for a person to look at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeSession,
  dataDir,
  makeHome,
  outputDir,
  recordNotifications,
  scaled,
  startSession,
  windowSize,
} from "./support.mjs";

const sourceDir = process.env.SELVANE_DATA_DIR ?? dataDir;

// Reconstructions that parse and import; each folder of its own gets copies of them.
const SMALL_SET = ["neurom/Neuron.swc", "tmd/C010398B-P2.CNG.swc", "morphio/simple-all-types.swc"];
const BIG_FILE = "morphio/nrn_ordering.swc";
const BIG_COPIES = 120;

function sql(dbPath, query) {
  return execFileSync("sqlite3", [dbPath, query], { encoding: "utf8" }).trim();
}

describe("data loader, figure settings and hexplot against selvane --headless", () => {
  let home;
  let app;
  let browser;
  let page;
  let answers;
  let smallDir;
  let bigDir;
  let dbPath;
  const pageErrors = [];

  /** Queues dialog answers for the next dialogs the back end shows. */
  function answerDialogs(...values) {
    writeFileSync(answers, JSON.stringify(values));
  }

  // Every notification the page shows is recorded as it appears (an older message's timer may hide
  // a newer one early); each wait takes the first unread one that matches.
  let readNotes = 0;

  async function notification(pattern, timeout = scaled(30000)) {
    try {
      const handle = await page.waitForFunction(
        ([source, from]) => {
          const i = window.__notes.findIndex((n, k) => k >= from && new RegExp(source).test(n.text));
          return i < 0 ? null : { index: i, note: window.__notes[i] };
        },
        [pattern.source, readNotes],
        { timeout },
      );
      const { index, note } = await handle.jsonValue();
      readNotes = index + 1;
      return note;
    } catch (error) {
      await shot("notification-missed.png");
      const seen = await page.evaluate(() => window.__notes.map((n) => n.text));
      throw new Error(`no notification matching ${pattern}; shown: ${JSON.stringify(seen)}: ${error.message}`);
    }
  }

  async function shot(name) {
    mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: path.join(outputDir, name) });
  }

  before(async () => {
    home = makeHome("selvane-loader-e2e-");
    answers = path.join(home.home, "dialog-answers.json");
    answerDialogs();
    smallDir = path.join(home.home, "cells-small");
    bigDir = path.join(home.home, "cells-big");
    mkdirSync(smallDir);
    mkdirSync(bigDir);
    for (const rel of SMALL_SET) copyFileSync(path.join(sourceDir, rel), path.join(smallDir, path.basename(rel)));
    // A file that does not parse is listed but cannot be ticked.
    writeFileSync(path.join(smallDir, "broken.swc"), "1 1 0 0 0 1\n");
    for (let i = 0; i < BIG_COPIES; i += 1) {
      copyFileSync(path.join(sourceDir, BIG_FILE), path.join(bigDir, `copy_${String(i).padStart(3, "0")}.swc`));
    }
    dbPath = path.join(home.home, "neurons.db");
    ({ app, browser, page } = await startSession(home, {
      dialogAnswers: answers,
      viewport: windowSize,
      pageErrors,
      dialogs: [],
      initScripts: [recordNotifications],
      readyTimeout: scaled(20000),
    }));
  });

  after(() => closeSession({ browser, app, home }));

  test("figure settings: defaults in the drawer, a change persisted, a preset saved, reset and loaded back", async () => {
    await page.evaluate(() => window.switchView("settings"));
    await page.click("#figure-settings-btn");
    const drawer = page.locator("#figure-settings-drawer");
    await drawer.waitFor({ state: "visible" });
    for (const heading of ["Shared", "3D Viewer", "Hexplot", "EQ Viewer", "Population"]) {
      assert.equal(await drawer.getByRole("button", { name: heading, exact: true }).count(), 1, heading);
    }
    const markerSize = drawer.locator('input[data-section="hexplot"][data-key="markerSize"]');
    assert.equal(await markerSize.inputValue(), "8");
    assert.equal(await drawer.getByText("Generate a plot to see category symbols").count(), 1);

    await markerSize.evaluate((input) => {
      input.value = "14";
      input.dispatchEvent(new Event("change"));
    });
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("selvane-plot-config")));
    assert.equal(stored.hexplot.markerSize, 14);
    assert.equal(stored.hexplot.markerOpacity, 0.6);

    const presetPath = path.join(home.home, "presets", "mine.json");
    mkdirSync(path.dirname(presetPath), { recursive: true });
    answerDialogs(presetPath);
    await page.click("#fs-save-preset-btn");
    assert.equal((await notification(/^Preset saved to /)).text, "Preset saved to mine.json");
    const text = readFileSync(presetPath, "utf8");
    assert.deepEqual(Object.keys(JSON.parse(text)), ["shared", "viewer3d", "hexplot", "eqViewer", "population"]);
    assert.match(text, /^\{\n {2}"shared": \{\n {4}"neuronColors"/);
    assert.equal(JSON.parse(text).hexplot.markerSize, 14);

    await page.click("#fs-reset-btn");
    assert.equal(await drawer.locator('input[data-key="markerSize"]').inputValue(), "8");
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("selvane-plot-config")).hexplot.markerSize), 8);

    // A preset naming one value changes that value only.
    const partial = path.join(home.home, "presets", "partial.json");
    writeFileSync(partial, '{"hexplot": {"markerSize": 12}}');
    answerDialogs(partial);
    await page.click("#fs-load-preset-btn");
    await notification(/^Preset loaded$/);
    assert.equal(await drawer.locator('input[data-key="markerSize"]').inputValue(), "12");
    assert.equal(await drawer.locator('input[data-key="markerOpacity"]').inputValue(), "0.6");

    answerDialogs(presetPath);
    await page.click("#fs-load-preset-btn");
    await notification(/^Preset loaded$/);
    assert.equal(await drawer.locator('input[data-key="markerSize"]').inputValue(), "14");

    const broken = path.join(home.home, "presets", "broken.json");
    writeFileSync(broken, "[1, 2]");
    answerDialogs(broken);
    await page.click("#fs-load-preset-btn");
    assert.match((await notification(/^Failed to load preset: /)).text, /not a JSON object/);
    assert.equal(await drawer.locator('input[data-key="markerSize"]').inputValue(), "14");
    await shot("figure-settings.png");
    await page.click("#figure-settings-close-btn");
  });

  test("hexplot of a folder: six points per file, coloured by file, the per-compartment title", async () => {
    await page.evaluate(() => window.switchView("plot"));
    // The folder comes from the view's fallback field when no folder is loaded.
    await page.evaluate((dir) => {
      document.getElementById("hexplot-swc-directory").value = dir;
    }, smallDir);
    await page.check('input[name="hexplot-compartment-mode"][value="per_compartment"]');
    await page.uncheck('input[name="hexplot-compartment-type"][value="full"]');
    await page.uncheck('input[name="hexplot-compartment-type"][value="axon"]');
    await page.check("#show-boxplot-intersection");
    await page.click("#generate-btn");
    await page.waitForSelector("#plotly-plot .main-svg", { timeout: scaled(60000) });
    const title = "Points: L2 | Per Compartment: Apical Dendrite, Basal Dendrite";
    assert.equal(await page.textContent("#current-plot-title"), title);
    assert.equal(await page.inputValue("#plot-title"), title);
    assert.equal(await page.isEnabled("#export-btn"), true);
    const chart = await page.evaluate(() => {
      const data = document.getElementById("plotly-plot").data;
      const points = data.filter((t) => t.mode === "markers" && Array.isArray(t.customdata));
      return {
        names: points.map((t) => t.name).sort(),
        counts: points.map((t) => t.x.length),
        sizes: points.map((t) => t.marker.size),
        boxes: data.filter((t) => /^e[123] \(/.test(t.name ?? "")).map((t) => t.name),
      };
    });
    // Per-compartment mode draws one trace per file and compartment (folder points carry none).
    assert.deepEqual(chart.names, ["C010398B-P2.CNG (unknown)", "Neuron (unknown)", "simple-all-types (unknown)"]);
    for (const count of chart.counts) assert.equal(count % 6, 0, "six points per mapped triple");
    assert.deepEqual(chart.sizes, [14, 14, 14], "marker size from the figure settings");
    assert.deepEqual(chart.boxes, ["e1 (largest)", "e2 (middle)", "e3 (smallest)"]);
    await shot("hexplot-folder.png");

    // A figure-settings change redraws the chart with it.
    await page.evaluate(() => window.switchView("plot"));
    await page.click("#plot-view .fig-settings-open");
    await page.locator('#figure-settings-drawer input[data-key="markerSize"]').evaluate((input) => {
      input.value = "5";
      input.dispatchEvent(new Event("change"));
    });
    await page.waitForFunction(() =>
      document
        .getElementById("plotly-plot")
        .data.filter((t) => t.mode === "markers" && Array.isArray(t.customdata))
        .every((t) => t.marker.size === 5),
    );
    await page.click("#figure-settings-close-btn");
  });

  test("a folder added as a batch, its metadata saved, imported with the progress shown in order", async () => {
    await page.evaluate(() => window.switchView("main"));
    answerDialogs(dbPath);
    await page.click("#ws-new-db-btn");
    await notification(/^Created new database/);
    await page.click("#ws-continue-data-btn");
    await page.waitForSelector("#ws-directory-list >> text=Add directories to see files here");
    assert.equal(await page.textContent("#ws-directory-count"), "0 files");
    assert.equal(await page.isDisabled("#ws-select-all-dir-btn"), true);

    answerDialogs([smallDir]);
    await page.click("#ws-directory-list .ws-add-dir-btn");
    const added = await notification(/^Added /);
    assert.deepEqual(added, { text: "Added 1 directory: 3 files loaded", type: "success" });
    // The batch editor opens by itself for the new batch.
    const editor = page.locator("#ws-batch-metadata-overlay");
    await editor.waitFor();
    assert.equal(await editor.locator("h3").textContent(), "Set Batch Metadata");
    assert.equal(await editor.locator(".ws-batch-editor-intro").textContent(), "Default metadata for 4 files in this directory.");
    assert.deepEqual(await editor.locator("label").allTextContents(), ["Species", "Brain Region", "Cell Type", "Notes"]);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.field), "species");
    await editor.locator('input[data-field="species"]').fill("A");
    await editor.locator('input[data-field="notes"]').fill("kept <b>as text</b>");
    await editor.getByRole("button", { name: "Save Metadata" }).click();
    await notification(/^Batch metadata saved$/);
    assert.equal(await editor.count(), 0);

    const batch = page.locator(".ws-batch");
    assert.equal(await batch.locator(".ws-batch-count").textContent(), "3/4 files");
    assert.equal(await batch.locator(".ws-batch-meta-mark").textContent(), "[M]");
    assert.equal(await batch.locator(".ws-batch-meta-mark").getAttribute("title"), "Has batch metadata");
    assert.equal(await page.locator(".ws-file-item").count(), 4);
    const broken = page.locator('.ws-file-item:has(.ws-file-name:text-is("broken"))');
    assert.equal(await broken.locator("input").isDisabled(), true);
    assert.match(await broken.locator(".ws-file-error").textContent(), /./);
    const neuron = page.locator('.ws-file-item:has(.ws-file-name:text-is("Neuron"))');
    assert.equal(await neuron.locator(".ws-file-meta").textContent(), "[meta] A");
    assert.equal(await neuron.locator(".ws-file-meta").getAttribute("title"), "Metadata from folder: Species: A");
    assert.match(await neuron.locator(".ws-file-stats").textContent(), /^\d+ vertices, \d+ edges$/);

    // Reopening the editor shows what was saved, the notes included (as text).
    await batch.getByRole("button", { name: "Edit" }).click();
    await editor.waitFor();
    assert.equal(await editor.locator('input[data-field="notes"]').inputValue(), "kept <b>as text</b>");
    await page.keyboard.press("Escape");
    assert.equal(await editor.count(), 0);

    await page.click("#ws-select-all-dir-btn");
    assert.equal(await page.textContent("#ws-directory-count"), "3 / 4 selected (1 dir)");
    await neuron.click();
    assert.equal(await page.textContent("#ws-directory-count"), "2 / 4 selected (1 dir)");
    await neuron.click();
    assert.equal(await page.isEnabled("#ws-import-btn"), true);

    // Every progress event the page shows, in order: the count line after each event, beside the
    // events themselves as a second listener of the shell receives them.
    await page.evaluate(async () => {
      window.__events = [];
      await window.__SELVANE_SHELL__.listen("import-progress", (e) => window.__events.push(e.payload));
      window.__progress = [];
      const count = document.getElementById("ws-progress-count");
      new MutationObserver(() => window.__progress.push(count.textContent)).observe(count, { childList: true, characterData: true, subtree: true });
    });
    await page.click("#ws-import-btn");
    const done = await notification(/^Import|^Imported|^All /, scaled(120000));
    assert.deepEqual(done, { text: "Imported 3 files (skipped: 0, errors: 0)", type: "success" });
    assert.equal(await page.locator("#ws-progress-modal.active").count(), 0);
    const { shown, events } = await page.evaluate(() => ({ shown: window.__progress, events: window.__events }));
    assert.ok(events.length >= 3, `events arrived: ${JSON.stringify(events)}`);
    // Workers report computed files in any order; a count behind one already shown for its phase
    // is left out, so the count never goes back within a phase.
    const furthest = new Map();
    const expected = ["0/3"];
    for (const e of events) {
      if (e.status === "importing" && e.current < (furthest.get(e.phase) ?? -1)) continue;
      furthest.set(e.phase, e.current);
      expected.push(`${e.current}/${e.total}`);
    }
    assert.deepEqual(shown, expected);
    assert.deepEqual(events.at(-1), { current: 3, total: 3, currentFile: "", status: "complete", phase: "complete" });
    assert.ok(events.some((e) => e.phase === "computing_quadrics") && events.some((e) => e.phase === "storing"));
    assert.equal(await page.textContent("#ws-directory-count"), "4 files (1 dir)");
    assert.equal(sql(dbPath, "SELECT COUNT(*) FROM neurons"), "3");
    assert.equal(sql(dbPath, "SELECT species FROM neurons WHERE name = 'Neuron'"), "A");
    // The batch's notes were offered as saved: they reach the stored metadata.
    assert.equal(JSON.parse(sql(dbPath, "SELECT metadata FROM neurons WHERE name = 'Neuron'")).notes, "kept <b>as text</b>");
    await shot("data-loader-imported.png");
  });

  test("a second import stopped midway: the page says so and the database holds only whole neurons", async () => {
    answerDialogs([bigDir]);
    await page.click("#ws-directory-list .ws-add-dir-btn");
    assert.equal((await notification(/^Added /)).text, `Added 1 directory: ${BIG_COPIES} files loaded`);
    const editor = page.locator("#ws-batch-metadata-overlay");
    await editor.waitFor();
    await editor.getByRole("button", { name: "Cancel" }).click();
    const big = page.locator(".ws-batch").nth(1);
    assert.equal(await big.locator(".ws-batch-meta-mark").textContent(), "[ ]");
    await page.click("#ws-select-all-dir-btn");
    assert.equal(await page.textContent("#ws-directory-count"), `${BIG_COPIES + 3} / ${BIG_COPIES + 4} selected (2 dirs)`);
    // Leave only the big folder's files ticked, so that the preview is needed.
    for (const name of ["Neuron", "C010398B-P2.CNG", "simple-all-types"]) {
      await page.locator(`.ws-file-item:has(.ws-file-name:text-is("${name}"))`).click();
    }
    await page.click("#ws-import-btn");
    const modal = page.locator("#ws-metadata-modal.active");
    await modal.waitFor();
    assert.deepEqual(await page.locator("#ws-metadata-thead th").allTextContents(), [
      "File",
      "Pattern",
      "Species",
      "Brain Region",
      "Cell Type",
      "Notes",
    ]);
    assert.equal(await page.locator("#ws-metadata-tbody tr").count(), BIG_COPIES);
    await page.fill("#ws-global-species", "B");
    await page.fill("#ws-global-brain_region", "cortex");
    await page.click("#ws-apply-global-btn");
    await notification(/^Applied global metadata to all files$/);
    assert.deepEqual(
      new Set(await page.locator('#ws-metadata-tbody input[data-field="brainRegion"]').evaluateAll((l) => l.map((i) => i.value))),
      new Set(["cortex"]),
    );
    await shot("data-loader-preview.png");

    // Press Stop once the first file has been stored.
    await page.evaluate(async () => {
      let pressed = false;
      await window.__SELVANE_SHELL__.listen("import-progress", (e) => {
        if (pressed || e.payload.phase !== "storing" || e.payload.current < 1) return;
        pressed = true;
        const stop = document.getElementById("ws-stop-operation-btn");
        stop.click();
        window.__stopState = { label: stop.textContent, disabled: stop.disabled, status: document.getElementById("ws-progress-text").textContent };
      });
    });
    await page.click("#ws-confirm-import-btn");
    const outcome = await notification(/^Import stopped|^Import cancelled|^Imported/, scaled(120000));
    assert.equal(outcome.type, "warning", outcome.text);
    const reported = /^Import stopped - (\d+) files imported before cancellation$/.exec(outcome.text);
    assert.ok(reported, outcome.text);
    assert.deepEqual(await page.evaluate(() => window.__stopState), { label: "Stopping...", disabled: true, status: "Stopping..." });
    await shot("data-loader-stopped.png");

    const stored = Number(sql(dbPath, "SELECT COUNT(*) FROM neurons WHERE name LIKE 'copy%'"));
    assert.ok(stored > 0 && stored < BIG_COPIES, `stopped midway: ${stored}`);
    assert.equal(stored, Number(reported[1]));
    // Every stored copy is whole: its full tree with all vertices, and the structure quadric rows.
    const vertices = sql(
      dbPath,
      "SELECT DISTINCT s.num_vertices || ':' || (SELECT COUNT(*) FROM vertices v WHERE v.structure_id = s.id) FROM neurons n JOIN dendritic_structures s ON s.neuron_id = n.id WHERE n.name LIKE 'copy%' AND s.structure_type = 'full'",
    );
    const [declared, rows] = vertices.split(":");
    assert.equal(vertices.split("\n").length, 1, vertices);
    assert.equal(declared, rows);
    assert.equal(
      sql(dbPath, "SELECT COUNT(*) FROM neurons n JOIN dendritic_structures s ON s.neuron_id = n.id WHERE n.name LIKE 'copy%' AND s.structure_type = 'full'"),
      String(stored),
    );
    const quadricRows = sql(
      dbPath,
      "SELECT COUNT(*) FROM quadric_matrices q JOIN dendritic_structures s ON q.entity_id = CAST(s.id AS TEXT) JOIN neurons n ON n.id = s.neuron_id WHERE n.name LIKE 'copy%' AND q.entity_type LIKE 'structure_%'",
    );
    const structures = sql(dbPath, "SELECT COUNT(*) FROM dendritic_structures s JOIN neurons n ON n.id = s.neuron_id WHERE n.name LIKE 'copy%'");
    assert.equal(Number(quadricRows), 3 * Number(structures));
    assert.equal(sql(dbPath, "SELECT DISTINCT species || '/' || brain_region FROM neurons WHERE name LIKE 'copy%'"), "B/cortex");
    assert.equal(sql(dbPath, "PRAGMA integrity_check"), "ok");
  });

  test("hexplot of the database: filters in the title, compartments, a late answer discarded, highlight, export", async () => {
    await page.evaluate(() => window.switchView("plot"));
    // A cancelled generation leaves the placeholder even when the answer arrives afterwards: the
    // page has had its turn to draw it once the generation has ended and a frame has passed.
    await page.evaluate(async () => {
      const generation = window.generatePlot();
      document.getElementById("cancel-plot-btn").click();
      await generation;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    });
    assert.equal(await page.isVisible("#plot-placeholder"), true);
    assert.equal(await page.isVisible("#plotly-plot"), false);
    assert.equal(await page.isVisible("#loading-overlay"), false);

    for (const value of ["A", "B"]) await page.check(`#filter-species input[value="${value}"]`);
    await page.click("#generate-btn");
    const title = "Points: L2 | Per Compartment: Apical Dendrite, Basal Dendrite [A, B]";
    await page.waitForFunction((t) => document.getElementById("current-plot-title").textContent === t, title, { timeout: scaled(60000) });
    assert.equal(await page.isVisible("#plotly-plot"), true);
    assert.equal(await page.isVisible("#error-message"), false);
    const traces = await page.evaluate(() =>
      document.getElementById("plotly-plot").data.filter((t) => t.mode === "markers" && Array.isArray(t.customdata)).map((t) => ({ name: t.name, n: t.x.length, symbol: t.marker.symbol })),
    );
    assert.ok(traces.length > 0);
    for (const t of traces) assert.match(t.name, / \((apical_dendrite|basal_dendrite|[^)]+)\)$/);
    // "Color By" left at none: the database plot is coloured by file name.
    const options = await page.locator("#color-by option").allTextContents();
    assert.equal(options[0], "None (single color)");
    await shot("hexplot-database.png");

    // A point click highlights its triple everywhere; a second click on it resets. The sizes are read
    // once the chart has drawn the change of every point trace.
    const highlight = async () =>
      page.evaluate((limit) => {
        const chart = document.getElementById("plotly-plot");
        const isPoints = (t) => t.mode === "markers" && Array.isArray(t.customdata);
        const traceIndex = chart.data.findIndex(isPoints);
        return new Promise((resolve, reject) => {
          const count = chart.data.filter(isPoints).length;
          let left = count;
          const timer = setTimeout(() => reject(new Error(`${left} of ${count} point traces not redrawn within ${limit} ms`)), limit);
          const redrawn = () => {
            if ((left -= 1) > 0) return;
            clearTimeout(timer);
            chart.removeListener("plotly_restyle", redrawn);
            resolve(chart.data.filter(isPoints).map((t) => t.marker.size));
          };
          chart.on("plotly_restyle", redrawn);
          chart.emit("plotly_click", { points: [{ curveNumber: traceIndex, customdata: chart.data[traceIndex].customdata[0] }] });
        });
      }, scaled(20000));
    const sizes = (await highlight()).flat();
    assert.ok(sizes.includes(15) && sizes.includes(4), `highlighted sizes: ${sizes}`);
    assert.equal(sizes.filter((s) => s === 15).length % 6, 0, "the six points of the triple");
    const reset = (await highlight()).flat();
    assert.ok(reset.every((s) => s === 6), `reset sizes: ${reset}`);

    const png = path.join(home.home, "exported", "hexplot.png");
    mkdirSync(path.dirname(png), { recursive: true });
    answerDialogs(png);
    await page.click("#export-btn");
    await notification(/^Plot exported successfully$/);
    assert.deepEqual([...readFileSync(png).subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  });

  test("the page raised no script errors", () => {
    assert.deepEqual(pageErrors, []);
  });
});
