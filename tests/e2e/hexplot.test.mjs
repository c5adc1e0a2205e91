// The hexplot view against `selvane --headless` on a folder of real reconstructions: the generated
// title, six points per mapped triple, a figure-settings change redrawing the chart, a point's
// triple highlighted, and the chart exported as a PNG file through the save dialog.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { chromium, chromiumArgs, chromiumPath, dataDir, makeHome, root, scaled, startHeadless, closeSession } from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");
const sourceDir = process.env.SELVANE_DATA_DIR ?? dataDir;
const FILES = ["neurom/Neuron.swc", "tmd/C010398B-P2.CNG.swc", "morphio/simple-all-types.swc"];

const pointTraces = () =>
  document.getElementById("plotly-plot").data.filter((t) => t.mode === "markers" && Array.isArray(t.customdata));

describe("the hexplot view of a folder against selvane --headless", () => {
  let home;
  let app;
  let browser;
  let page;
  let answers;
  const pageErrors = [];

  before(async () => {
    home = makeHome("selvane-hexplot-e2e-");
    answers = path.join(home.home, "dialog-answers.json");
    writeFileSync(answers, "[]");
    const cells = path.join(home.home, "cells");
    mkdirSync(cells);
    for (const rel of FILES) copyFileSync(path.join(sourceDir, rel), path.join(cells, path.basename(rel)));
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answers });
    const url = await app.url;
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.setDefaultTimeout(scaled(60000));
    page.on("pageerror", (e) => pageErrors.push(e.message));
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: scaled(20000) });
    await page.evaluate((dir) => {
      window.switchView("plot");
      document.getElementById("hexplot-swc-directory").value = dir;
    }, cells);
  });

  after(() => closeSession({ browser, app, home }));

  test("per-compartment title, six points per triple, box plots, settings applied, highlight, export", async () => {
    await page.check('input[name="hexplot-compartment-mode"][value="per_compartment"]');
    await page.uncheck('input[name="hexplot-compartment-type"][value="full"]');
    await page.uncheck('input[name="hexplot-compartment-type"][value="axon"]');
    await page.check("#show-boxplot-intersection");
    await page.click("#generate-btn");
    await page.waitForSelector("#plotly-plot .main-svg");
    const title = "Points: L2 | Per Compartment: Apical Dendrite, Basal Dendrite";
    assert.equal(await page.textContent("#current-plot-title"), title);
    assert.equal(await page.inputValue("#plot-title"), title);
    assert.equal(await page.isEnabled("#export-btn"), true);
    const chart = await page.evaluate((fn) => {
      const points = eval(fn)();
      const data = document.getElementById("plotly-plot").data;
      return {
        names: points.map((t) => t.name).sort(),
        counts: points.map((t) => t.x.length),
        sizes: points.map((t) => t.marker.size),
        boxes: data.filter((t) => /^e[123] \(/.test(t.name ?? "")).map((t) => t.name),
      };
    }, `(${pointTraces})`);
    // Folder points carry no compartment: one trace per file, named with "(unknown)".
    assert.deepEqual(chart.names, ["C010398B-P2.CNG (unknown)", "Neuron (unknown)", "simple-all-types (unknown)"]);
    for (const count of chart.counts) assert.equal(count % 6, 0, "six points per mapped triple");
    assert.deepEqual(chart.sizes, [8, 8, 8], "default marker size of the figure settings");
    assert.deepEqual(chart.boxes, ["e1 (largest)", "e2 (middle)", "e3 (smallest)"]);
    mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: path.join(outputDir, "hexplot-folder.png") });

    // A change in the figure settings drawer redraws the chart with it.
    await page.click("#plot-view .fig-settings-open");
    await page.locator('#figure-settings-drawer input[data-key="markerSize"]').evaluate((input) => {
      input.value = "5";
      input.dispatchEvent(new Event("change"));
    });
    await page.waitForFunction((fn) => eval(fn)().every((t) => t.marker.size === 5), `(${pointTraces})`);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("selvane-plot-config")).hexplot.markerSize), 5);
    await page.click("#figure-settings-close-btn");

    // A point click highlights its triple's six points; a second click resets every point trace. The
    // sizes are read once the chart has drawn the change of every point trace.
    const click = () =>
      page.evaluate(([fn, limit]) => {
        const chartDiv = document.getElementById("plotly-plot");
        const points = eval(fn)();
        const index = chartDiv.data.indexOf(points[0]);
        return new Promise((resolve, reject) => {
          let left = points.length;
          const timer = setTimeout(() => reject(new Error(`${left} of ${points.length} point traces not redrawn within ${limit} ms`)), limit);
          const redrawn = () => {
            if ((left -= 1) > 0) return;
            clearTimeout(timer);
            chartDiv.removeListener("plotly_restyle", redrawn);
            resolve(eval(fn)().flatMap((t) => t.marker.size));
          };
          chartDiv.on("plotly_restyle", redrawn);
          chartDiv.emit("plotly_click", { points: [{ curveNumber: index, customdata: chartDiv.data[index].customdata[0] }] });
        });
      }, [`(${pointTraces})`, scaled(20000)]);
    const highlighted = await click();
    assert.ok(highlighted.filter((s) => s === 15).length >= 6 && highlighted.includes(4), `${highlighted}`);
    assert.equal(highlighted.filter((s) => s === 15).length % 6, 0);
    assert.ok((await click()).every((s) => s === 6));

    const png = path.join(home.home, "exported", "hexplot.png");
    mkdirSync(path.dirname(png), { recursive: true });
    writeFileSync(answers, JSON.stringify([png]));
    await page.click("#export-btn");
    await page.waitForFunction(() => document.getElementById("app-notification")?.textContent === "Plot exported successfully");
    assert.deepEqual([...readFileSync(png).subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.deepEqual(pageErrors, []);
  });
});
