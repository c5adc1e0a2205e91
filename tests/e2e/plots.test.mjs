// The plot views as a user at a 1400 x 900 window sees them, against `selvane --headless`, on a
// database of every loadable reconstruction of ../shared/data and on a generated database of 200
// neurons: geometry read from the page (plot area against its container, legend boxes clear of the
// plot, label boxes inside their canvas, the IQR polygon and the box plots in one sixth), and every
// export (the file exists, its first bytes say PNG, its pixel size is the one the view states).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { chooseFilter, chromium, chromiumArgs, chromiumPath, dataDir, makeHome, root, scaled, startHeadless } from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");

function swcFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    if (statSync(full).isDirectory()) return swcFiles(full);
    return name.toLowerCase().endsWith(".swc") ? [full] : [];
  });
}

// A small random neuron: an optional soma, then basal and apical branches (SWC types 3 and 4).
function generatedSwc(seed, withSoma) {
  let state = seed * 2654435761 % 4294967296;
  const random = () => ((state = (state * 1664525 + 1013904223) % 4294967296) / 4294967296);
  const lines = [];
  let id = 1;
  if (withSoma) lines.push(`${id++} 1 0 0 0 5 -1`);
  const tips = [];
  for (const type of [3, 4]) {
    let parent = withSoma ? 1 : -1;
    let [x, y, z] = [0, 0, 0];
    for (let k = 0; k < 24; k++) {
      const from = tips.length > 0 && random() < 0.15 ? tips[Math.floor(random() * tips.length)] : { id: parent, x, y, z };
      x = from.x + (random() - 0.3) * 6;
      y = from.y + (type === 4 ? 4 : -4) + (random() - 0.5) * 3;
      z = from.z + (random() - 0.5) * 2;
      lines.push(`${id} ${type} ${x.toFixed(3)} ${y.toFixed(3)} ${z.toFixed(3)} 0.5 ${from.id}`);
      tips.push({ id, x, y, z });
      parent = id++;
    }
  }
  return `${lines.join("\n")}\n`;
}

const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
const inside = (inner, outer) =>
  inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;

function pngSize(file) {
  const bytes = readFileSync(file);
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], `${file} is a PNG`);
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

function statedSize(title) {
  const match = /(\d+) × (\d+) px/.exec(title ?? "");
  assert.ok(match, `a stated size in "${title}"`);
  return { width: Number(match[1]), height: Number(match[2]) };
}

describe("plot views at 1400 x 900", () => {
  let home;
  let app;
  let browser;
  let page;
  let answers;
  let realDb;
  let bigDb;

  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]);
  const notified = (text) =>
    page.waitForFunction((t) => document.getElementById("app-notification")?.textContent === t, text);
  const answerNext = (file) => writeFileSync(answers, JSON.stringify([file]));
  const clearNote = () =>
    page.evaluate(() => {
      const note = document.getElementById("app-notification");
      if (note) note.textContent = "";
    });
  const shot = (name) => page.screenshot({ path: path.join(outputDir, name) });

  // A chart's camera button: the file it writes through the save dialog has the size it states.
  async function exportWithCamera(chartId, file) {
    const camera = page.locator(`#${chartId} .modebar-btn[data-title^="Save as PNG"]`);
    const stated = statedSize(await camera.getAttribute("data-title"));
    answerNext(file);
    await clearNote();
    await page.hover(`#${chartId} .nsewdrag`);
    await camera.click();
    await notified("Plot exported successfully");
    assert.deepEqual(pngSize(file), stated);
  }

  async function openDatabase(dbPath) {
    await invoke("open_database", { dbPath });
    await page.evaluate(async () => {
      const main = await import("/dist/main.js");
      const list = await window.__SELVANE_SHELL__.invoke("list_neurons_db", {});
      main.appState.dbNeurons = list.neurons;
      await window.refreshWorkspaceNeurons?.();
      window.populateColorByFromNeurons?.(list.neurons);
    });
  }

  before(async () => {
    home = makeHome("selvane-plots-e2e-");
    answers = path.join(home.home, "dialog-answers.json");
    writeFileSync(answers, "[]");
    mkdirSync(outputDir, { recursive: true });
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answers });
    const url = await app.url;
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.setDefaultTimeout(scaled(120000));
    page.on("dialog", (dialog) => dialog.accept());
    await page.goto(url);
    await page.waitForSelector("body[data-ready=true]");
    realDb = path.join(home.home, "real.db");
    writeFileSync(realDb, "");
    await invoke("open_database", { dbPath: realDb });
    const real = await invoke("import_swc_files_to_db", { filePaths: swcFiles(dataDir) });
    assert.ok(real.importedCount >= 10, JSON.stringify(real));

    const cells = path.join(home.home, "generated");
    mkdirSync(cells);
    const generated = [];
    for (let i = 0; i < 200; i++) {
      const file = path.join(cells, `gen-${String(i).padStart(3, "0")}-population-member.swc`);
      writeFileSync(file, generatedSwc(i + 1, i % 2 === 0));
      generated.push(file);
    }
    bigDb = path.join(home.home, "generated.db");
    writeFileSync(bigDb, "");
    await invoke("open_database", { dbPath: bigDb });
    const big = await invoke("import_swc_files_to_db", { filePaths: generated });
    assert.equal(big.importedCount, 200, JSON.stringify(big.errors));
    const { neurons } = await invoke("list_neurons_db");
    for (const n of neurons) {
      const index = Number(/gen-(\d+)/.exec(n.name)[1]);
      await invoke("update_neuron_metadata", { neuronId: n.id, metadata: { species: index < 100 ? "mouse" : "rat" } });
    }
  });

  after(async () => {
    await browser?.close();
    app?.child.kill("SIGTERM");
    await app?.exited;
    home?.remove();
  });

  async function drawHexplot() {
    await page.evaluate(() => window.switchView("plot"));
    await page.evaluate(() => (window.__previousData = document.getElementById("plotly-plot").data ?? null));
    await page.click("#generate-btn");
    await page.waitForFunction(() => {
      const chart = document.getElementById("plotly-plot");
      return chart.data && chart.data !== window.__previousData && chart.querySelector(".nsewdrag");
    });
    return page.evaluate(() => {
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
      };
      const chart = document.getElementById("plotly-plot");
      const legend = document.getElementById("plotly-plot-legend");
      return {
        plot: box(chart.querySelector(".nsewdrag")),
        container: box(chart),
        legend: legend && legend.style.display !== "none" ? box(legend) : null,
        entries: legend ? [...legend.querySelectorAll(".chart-legend-item")].map((b) => b.textContent) : [],
        traces: chart.data.map((t) => ({
          name: t.name,
          mode: t.mode,
          x: t.x,
          y: t.y,
          symbol: t.marker?.symbol,
          opacity: t.marker?.opacity,
          points: Array.isArray(t.customdata),
          width: t.line?.width,
          color: t.line?.color,
        })),
        title: document.getElementById("current-plot-title").textContent,
      };
    });
  }

  test("hexplot: one sixth for point, IQR polygon and box plots; legend beside; symbols; controls; exports", async () => {
    await openDatabase(realDb);
    await page.evaluate(() => window.switchView("plot"));
    await page.check('input[name="hexplot-compartment-mode"][value="per_compartment"]');
    await page.check("#show-boxplot-intersection");
    const real = await drawHexplot();
    await shot("plots-hexplot-real.png");

    // The IQR polygon's centre and the three box plots' medians lie in one sixth of the hexagon.
    // Sixths are bounded by the midpoint diagonals (30, 90, 150 degrees), where two values are equal.
    const sixth = (x, y) => Math.floor(((((Math.atan2(y, x) - Math.PI / 6) % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI)) / (Math.PI / 3) + 1e-9) % 6;
    const iqr = real.traces.find((t) => t.name === "IQR Region");
    assert.ok(iqr, "the IQR polygon is drawn");
    const ring = iqr.x.slice(0, -1).map((x, i) => [x, iqr.y[i]]);
    const centre = ring.reduce((a, p) => [a[0] + p[0] / ring.length, a[1] + p[1] / ring.length], [0, 0]);
    for (const name of ["e1 (largest)", "e2 (middle)", "e3 (smallest)"]) {
      const at = real.traces.findIndex((t) => t.name === name);
      const median = real.traces[at + 1];
      assert.equal(median.width, 3, `${name}: the median line follows its box`);
      const mid = [(median.x[0] + median.x[1]) / 2, (median.y[0] + median.y[1]) / 2];
      assert.equal(sixth(...mid), sixth(...centre), `${name} median at ${mid}, IQR centre at ${centre}`);
    }
    // Each point sits in the sixth of one of its six places; its own place (the first) and the
    // polygon share the sixth of ordered triples.
    assert.ok(ring.every((p) => sixth(...p) === sixth(...centre) || Math.hypot(...p) < 1e-9));

    // The legend lies beside the plot, and its names are not doubled.
    assert.ok(real.legend && !overlaps(real.legend, real.plot), JSON.stringify([real.legend, real.plot]));
    assert.ok(real.entries.length > 3);
    for (const entry of real.entries) assert.doesNotMatch(entry, /^(.+) - \1\b/, entry);
    // Each compartment has its own symbol.
    const symbolOf = new Map();
    for (const t of real.traces.filter((t) => t.points)) {
      const compartment = /\(([^)]+)\)$/.exec(t.name)?.[1];
      if (!symbolOf.has(compartment)) symbolOf.set(compartment, new Set());
      symbolOf.get(compartment).add(t.symbol);
    }
    for (const c of ["apical_dendrite", "basal_dendrite", "axon"]) assert.ok(symbolOf.has(c), [...symbolOf.keys()].join());
    const symbols = [...symbolOf.values()].map((s) => [...s].join());
    assert.equal(new Set(symbols).size, symbols.length, JSON.stringify([...symbolOf].map(([k, v]) => [k, [...v]])));
    // The title names the metric the points were drawn with.
    assert.match(real.title, /^Points: L2\b/);

    // "Marker Opacity" changes the drawn markers.
    await page.locator("#marker-opacity").evaluate((input) => {
      input.value = "0.3";
      input.dispatchEvent(new Event("input"));
    });
    await page.waitForFunction(() =>
      document.getElementById("plotly-plot").data.filter((t) => Array.isArray(t.customdata)).every((t) => t.marker.opacity === 0.3),
    );

    // Export: the size the view states ("Width / Height (px)"), a name without ".png" gets it.
    await page.fill("#plot-width", "900");
    await page.fill("#plot-height", "700");
    await page.locator("#plot-width").dispatchEvent("input");
    const stated = statedSize(await page.getAttribute("#export-btn", "title"));
    assert.deepEqual(stated, { width: 900, height: 700 });
    const named = path.join(home.home, "hexplot-export");
    answerNext(named);
    await page.click("#export-btn");
    await notified("Plot exported successfully");
    assert.ok(!existsSync(named));
    assert.deepEqual(pngSize(`${named}.png`), stated);
    // A name of another image type holds no PNG data.
    answerNext(path.join(home.home, "hexplot.svg"));
    await clearNote();
    await page.click("#export-btn");
    await notified("Plot exported successfully");
    assert.ok(!existsSync(path.join(home.home, "hexplot.svg")));
    pngSize(path.join(home.home, "hexplot.svg.png"));

    // The chart's own camera button goes through the save dialog too.
    await exportWithCamera("plotly-plot", path.join(home.home, "camera.png"));
    assert.equal(await page.locator('#plotly-plot .modebar-btn[data-title="Download plot as a png"]').count(), 0);

    // 200 neurons: the hexagon keeps its size; the legend scrolls beside it.
    await openDatabase(bigDb);
    await page.check('input[name="hexplot-compartment-mode"][value="whole"]');
    const big = await drawHexplot();
    await shot("plots-hexplot-200.png");
    assert.ok(big.entries.length >= 200, `${big.entries.length} entries`);
    // The hexagon's size is the plot area's smaller side (the titles differ by a line).
    const hexagon = (plot) => Math.min(plot.width, plot.height);
    assert.ok(Math.abs(hexagon(big.plot) - hexagon(real.plot)) < 2, JSON.stringify([big.plot, real.plot]));
    assert.ok(big.plot.width >= 0.6 * big.container.width, JSON.stringify([big.plot, big.container]));
    assert.ok(!overlaps(big.legend, big.plot));
    assert.ok(big.legend.bottom <= big.container.bottom + 1, "the legend scrolls within the chart's height");
  });

  test("box-plot view: triangle and labels inside the canvas, clear of title and legend; export size", async () => {
    await openDatabase(realDb);
    await page.click("#nav-hexboxplot");
    await page.evaluate(() => (window.hexBoxPlotState.data = null));
    await page.click("#generate-hexboxplot-btn");
    await page.waitForFunction(() => window.hexBoxPlotState.data !== null && window.hexBoxPlotState.layout);
    const layout = await page.evaluate(() => window.hexBoxPlotState.layout);
    await shot("plots-box-plot.png");
    const canvas = { left: 0, top: 0, right: layout.side, bottom: layout.side };
    assert.equal(layout.labels.length, 3);
    for (const label of layout.labels) {
      assert.ok(inside(label, canvas), JSON.stringify(label));
      assert.ok(!overlaps(label, layout.title), JSON.stringify([label, layout.title]));
      assert.ok(!overlaps(label, layout.legend), JSON.stringify([label, layout.legend]));
    }
    const xs = layout.triangle.map((p) => p[0]);
    const ys = layout.triangle.map((p) => p[1]);
    const triangle = { left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys) };
    assert.ok(inside(triangle, canvas) && triangle.top > layout.title.bottom, JSON.stringify(triangle));
    assert.ok(triangle.bottom < layout.legend.top, JSON.stringify([triangle, layout.legend]));

    const stated = statedSize(await page.getAttribute("#export-hexboxplot-btn", "title"));
    const file = path.join(home.home, "box-plot");
    answerNext(file);
    await clearNote();
    await page.click("#export-hexboxplot-btn");
    await notified("Plot exported successfully");
    assert.deepEqual(pngSize(`${file}.png`), stated);
  });

  test("evolving-quadric viewer: a legend names each neuron's curve; export size", async () => {
    await openDatabase(realDb);
    await page.evaluate(() => window.switchView("evolving-quadric"));
    await page.waitForSelector("#eq-neuron-list input[type=checkbox]");
    const boxes = page.locator("#eq-neuron-list input[type=checkbox]");
    await boxes.nth(0).check();
    await boxes.nth(1).check();
    await page.click("#eq-generate-btn");
    await page.waitForFunction(() => document.querySelector("#eq-plotly-container .nsewdrag"), null, { timeout: scaled(300000) });
    const seen = await page.evaluate(() => ({
      entries: [...document.querySelectorAll("#eq-plotly-container-legend .chart-legend-item")].map((b) => b.textContent),
      names: [...new Set(document.getElementById("eq-plotly-container").data.filter((t) => t.name).map((t) => t.name))],
    }));
    await shot("plots-eq-viewer.png");
    assert.ok(seen.names.length >= 1);
    for (const name of seen.names) assert.ok(seen.entries.some((e) => e.startsWith(name)), `${name} in ${seen.entries}`);

    const stated = statedSize(await page.getAttribute("#eq-export-btn", "title"));
    const file = path.join(home.home, "eq.png");
    answerNext(file);
    await clearNote();
    await page.click("#eq-export-btn");
    await notified("Plot exported successfully");
    assert.deepEqual(pngSize(file), stated);
  });

  test("population view at 200 neurons: legible leaves, fitted heat map, kept filters, grouped warnings", async () => {
    await openDatabase(bigDb);
    await page.click("#nav-population");
    await page.waitForSelector("#pop-1-filters .pop-filter-row");
    const choose = async (index, value) => {
      await chooseFilter(page, index, value);
      await page.waitForFunction(([i]) => document.getElementById(`pop-${i}-count`).textContent === "100 neurons", [index]);
    };
    await choose(0, "mouse");
    await choose(1, "rat");
    // The selects are wide enough to read their values.
    const cut = await page.evaluate(() => {
      const ctx = document.createElement("canvas").getContext("2d");
      return [...document.querySelectorAll("#populations-container select")].flatMap((s) => {
        ctx.font = getComputedStyle(s).font;
        const text = s.selectedOptions[0]?.textContent ?? "";
        return ctx.measureText(text).width + 24 > s.clientWidth ? [`${text}: ${s.clientWidth}px`] : [];
      });
    });
    assert.deepEqual(cut, []);
    // "+ Add Population" keeps the filters of the populations there.
    await page.click("#add-population-btn");
    await page.waitForSelector("#pop-2-filters .pop-filter-row");
    assert.equal(await page.inputValue("#pop-0-filters .pop-filter-value"), "mouse");
    assert.equal(await page.inputValue("#pop-1-filters .pop-filter-value"), "rat");
    await page.locator("#pop-2-filters").locator("xpath=..").getByRole("button", { name: "Remove" }).click();
    await page.waitForFunction(() => !document.getElementById("pop-2-filters"));
    assert.equal(await page.inputValue("#pop-1-filters .pop-filter-value"), "rat");

    // Per compartment with Soma ticked: the 100 neurons without a soma give one grouped warning.
    await page.check('input[name="pop-compartment-mode"][value="per_compartment"]');
    await page.click("#run-population-analysis");
    await page.waitForFunction(() => {
      const button = document.getElementById("run-population-analysis");
      return !button.disabled && document.querySelector("#population-summary-content .pop-card") !== null;
    }, null, { timeout: scaled(300000) });
    const banner = await page.evaluate(() => {
      const b = document.getElementById("pop-warnings-banner");
      const r = b.getBoundingClientRect();
      return { lines: [...b.querySelectorAll(".pop-warning")].map((w) => (w.querySelector("summary") ?? w).textContent), height: r.height };
    });
    assert.ok(banner.lines.includes("100 structures: no soma structure found"), banner.lines.join("\n"));
    assert.ok(banner.height < 160, `banner ${banner.height}px`);
    const resultsTop = await page.evaluate(() => document.querySelector("#population-view .analysis-tabs").getBoundingClientRect().top);
    assert.ok(resultsTop < 900, `results start at ${resultsTop}px`);
    await shot("plots-population-summary.png");

    // Dendrogram: 200 leaf labels, none over another, all inside the chart.
    await page.click('#population-view .analysis-tab[data-tab="hca"]');
    // Labels are measured once the chart has taken its full width.
    await page.waitForFunction(() => {
      const c = document.getElementById("dendrogram-container");
      const svg = c.querySelector(".main-svg");
      return svg && c.querySelectorAll(".xtick text").length > 0 &&
        svg.getBoundingClientRect().width >= parseFloat(c.style.minWidth) - 2;
    });
    const leaves = await page.evaluate(() => {
      const svg = document.querySelector("#dendrogram-container .main-svg").getBoundingClientRect();
      const boxes = [...document.querySelectorAll("#dendrogram-container .xtick text")].map((t) => {
        const r = t.getBoundingClientRect();
        return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, text: t.textContent };
      });
      return { svg: { left: svg.left, top: svg.top, right: svg.right, bottom: svg.bottom }, boxes };
    });
    assert.ok(leaves.boxes.length >= 200, `${leaves.boxes.length} labels`);
    const sorted = [...leaves.boxes].sort((a, b) => a.left - b.left);
    for (let i = 1; i < sorted.length; i++) {
      assert.ok(!overlaps(sorted[i - 1], sorted[i]), JSON.stringify([sorted[i - 1], sorted[i], sorted.length]));
    }
    for (const b of leaves.boxes) assert.ok(inside(b, leaves.svg), `${b.text}: ${JSON.stringify(b)}`);
    await shot("plots-population-dendrogram.png");

    await page.click('#population-view .analysis-tab[data-tab="dissimilarity"]');
    await page.waitForFunction(() => document.querySelectorAll("#dissimilarity-heatmap-container .xtick text").length > 0);
    const heat = await page.evaluate(() => {
      const svg = document.querySelector("#dissimilarity-heatmap-container .main-svg").getBoundingClientRect();
      const texts = [...document.querySelectorAll("#dissimilarity-heatmap-container .xtick text, #dissimilarity-heatmap-container .ytick text")];
      return {
        svg: { left: svg.left, top: svg.top, right: svg.right, bottom: svg.bottom },
        boxes: texts.map((t) => {
          const r = t.getBoundingClientRect();
          return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, text: t.textContent };
        }),
      };
    });
    for (const b of heat.boxes) assert.ok(inside(b, heat.svg), `${b.text}: ${JSON.stringify(b)} in ${JSON.stringify(heat.svg)}`);
    await shot("plots-population-heatmap.png");

    // A chart drawn while hidden fills its width when shown: the window narrows while another tab
    // is shown, then the MDS tab is opened.
    await page.click('#population-view .analysis-tab[data-tab="summary"]');
    await page.setViewportSize({ width: 1100, height: 900 });
    await page.click('#population-view .analysis-tab[data-tab="mds"]');
    await page.waitForFunction(() => {
      const c = document.getElementById("mds-plot-container");
      const svg = c.querySelector(".main-svg");
      return svg && Math.abs(svg.getBoundingClientRect().width - c.getBoundingClientRect().width) < 2;
    });
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.waitForFunction(() => {
      const c = document.getElementById("mds-plot-container");
      return Math.abs(c.querySelector(".main-svg").getBoundingClientRect().width - c.getBoundingClientRect().width) < 2;
    });
    await shot("plots-population-mds.png");

    // The population charts' camera button writes the figure settings' export size.
    await exportWithCamera("mds-plot-container", path.join(home.home, "mds.png"));
  });

  test("analysis tools: the Sholl step and strict mode are sent; the comparison chart fits and names both", async () => {
    const file = path.join(dataDir, "neurom", "Neuron.swc");
    const other = path.join(dataDir, "tmd", "C010398B-P2.CNG.swc");
    const analyse = async (f) => {
      // As a user would: type the path into the Analysis view and confirm it.
      await page.evaluate(() => window.switchView("analysis"));
      await page.fill("#analysis-file-path", f);
      await page.press("#analysis-file-path", "Enter");
      await page.waitForFunction((name) => document.getElementById("single-file-name")?.textContent === name, path.basename(f));
    };
    await analyse(file);
    await page.click("#btn-sholl");
    await page.fill("#sholl-radius-step", "25");
    await page.click("#run-sholl-btn");
    await page.waitForFunction(() => document.getElementById("sholl-plot-container")?.data?.[0]?.x?.length > 1);
    const radii = await page.evaluate(() => document.getElementById("sholl-plot-container").data[0].x);
    assert.ok(Math.abs(radii[1] - radii[0] - 25) < 1e-9, `radii ${radii.slice(0, 3)}`);

    // Two samples 0.5 um apart are duplicates for the lenient check only: strict mode changes the count.
    const close = path.join(home.home, "close-samples.swc");
    writeFileSync(close, "1 1 0 0 0 1 -1\n2 3 10 0 0 1 1\n3 3 10.0005 0 0 1 2\n4 3 20 0 0 1 3\n");
    await analyse(close);
    const duplicates = async (strict) => {
      await page.evaluate(() => (document.getElementById("val-n-duplicates").textContent = "?"));
      if (!(await page.isVisible("#run-validation-btn"))) await page.click("#btn-validation");
      await page.setChecked("#validation-strict", strict);
      await page.click("#run-validation-btn");
      await page.waitForFunction(() => document.getElementById("val-n-duplicates").textContent !== "?");
      return page.textContent("#val-n-duplicates");
    };
    assert.notEqual(await duplicates(false), await duplicates(true));

    const result = await invoke("compare_neurons", { swcPath1: file, swcPath2: other });
    const chart = await page.evaluate((svgText) => {
      const holder = document.createElement("div");
      holder.innerHTML = svgText;
      document.body.append(holder);
      const svg = holder.querySelector("svg");
      const texts = [...svg.querySelectorAll("text")].map((t) => {
        const b = t.getBBox();
        const m = t.getCTM();
        const corners = [[b.x, b.y], [b.x + b.width, b.y], [b.x, b.y + b.height], [b.x + b.width, b.y + b.height]].map(([x, y]) => [
          m.a * x + m.c * y + m.e - svg.getCTM().e,
          m.b * x + m.d * y + m.f - svg.getCTM().f,
        ]);
        const xs = corners.map((p) => p[0]);
        const ys = corners.map((p) => p[1]);
        return { text: t.textContent, left: Math.min(...xs), right: Math.max(...xs), top: Math.min(...ys), bottom: Math.max(...ys) };
      });
      holder.remove();
      return texts;
    }, result.comparisonSvg);
    for (const t of chart) assert.ok(inside(t, { left: 0, top: 0, right: 600, bottom: 400 }), JSON.stringify(t));
    const legend = chart.map((t) => t.text);
    assert.ok(legend.includes("Neuron") && legend.includes("C010398B-P2.CNG"), legend.join("|"));
  });
});
