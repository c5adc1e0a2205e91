// Drives the views that draw into a canvas in the real window (GTK + WebKitGTK): the box plot (a 2-D
// canvas) and the population view's three-dimensional MDS map (a WebGL chart). Run inside xvfb-run
// with node's --experimental-websocket. Each view is drawn, left for other views and shown again;
// the screen is photographed with ImageMagick's `import` each time, and how much of the view's
// drawing surface is drawn on the screen (pixels unlike the surface's corner, its background) is
// written to result.json with the screenshots, for the test to judge.
//   node --experimental-websocket window_canvas_views.mjs <selvane> <out dir> <db path> <swc files...>
import { execFileSync } from "node:child_process";

import { driveWindow, invoke, sleep, waitFor } from "./inspector.mjs";
import { scaled } from "./support.mjs";
import { windowScreen } from "./window_screen.mjs";

const [selvane, outDir, dbPath, ...files] = process.argv.slice(2);
const screen = windowScreen(outDir);

/** Pixels of the screenshot's rectangle unlike the colour of its top left corner (the background). */
function drawnPixels(png, { x, y, width, height }) {
  // Inside the surface's edge, where a border may lie.
  const crop = `${width - 8}x${height - 8}+${x + 4}+${y + 4}`;
  const count = execFileSync(
    "convert",
    [png, "-crop", crop, "+repage", "-alpha", "set", "-fuzz", "3%", "-fill", "none", "-draw", "color 0,0 replace",
      "-alpha", "extract", "-format", "%[fx:mean*w*h]", "info:"],
    { encoding: "utf8" },
  );
  return Math.round(Number(count));
}

/** A command called as the page calls it; an import of the views' neurons may take minutes. */
const call = (page, command, args) => invoke(page, command, args, 300000);

/** Two animation frames of the page: what was drawn has reached the screen's compositor. */
const frames = (page) =>
  page.evaluate(`new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))`);

const rectOf = (page, selector) =>
  page.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
  })()`);

/** Away to each of `aways` and back to `view`, each time once the screen shows it. */
async function awayAndBack(page, view, selector, aways, before, prefix) {
  const out = {};
  let shown = before;
  for (const away of aways) {
    await page.evaluate(`window.switchView(${JSON.stringify(away)}); true`);
    await frames(page);
    const awayShot = await screen.settled(`${prefix}-away-${away}.png`, shown);
    await page.evaluate(`window.switchView(${JSON.stringify(view)}); true`);
    await frames(page);
    const rect = await rectOf(page, selector);
    shown = await screen.settled(`${prefix}-back-from-${away}.png`, awayShot);
    out[away] = { drawn: drawnPixels(shown, rect), rect, shot: shown };
  }
  return out;
}

/**
 * The screen once it has changed from `before` and `selector`'s surface shows at least `enough` drawn
 * pixels, or 60 s (on an idle machine) have passed.
 */
async function drawnScreen(page, name, selector, enough, before) {
  const rect = await rectOf(page, selector);
  for (const end = Date.now() + scaled(60000); ;) {
    await frames(page);
    const shot = await screen.settled(name, before);
    const drawn = drawnPixels(shot, rect);
    if (drawn >= enough || Date.now() > end) return { drawn, rect, shot };
    await sleep(250);
  }
}

const result = {};
await driveWindow({ selvane, outDir, result }, async (page) => {
  // A fresh window may still be unpainted: wait for the page on the screen.
  await screen.painted("start.png");

  await call(page, "open_database", { dbPath });
  const imported = await call(page, "import_swc_files_to_db", { filePaths: files });
  if (imported.importedCount !== files.length) throw new Error(`import: ${JSON.stringify(imported)}`);
  const { neurons } = await call(page, "list_neurons_db");
  // Two groups for the population view.
  for (const [i, n] of neurons.entries()) {
    await call(page, "update_neuron_metadata", { neuronId: n.id, metadata: { species: i % 2 === 0 ? "mouse" : "rat" } });
  }
  await page.evaluate("window.refreshWorkspaceNeurons().then(() => true)");

  // The box plot: drawn, then away to the Data Loader and the 3-D view and back.
  const start = await screen.settled("before-boxplot.png");
  await page.evaluate("window.switchView('hexboxplot'); document.getElementById('generate-hexboxplot-btn').click(); true");
  await waitFor(page, "getComputedStyle(document.getElementById('hexboxplot-canvas')).display !== 'none'", 120000);
  result.boxplot = await drawnScreen(page, "boxplot-drawn.png", "#hexboxplot-canvas", 3000, start);
  result.boxplot.back = await awayAndBack(page, "hexboxplot", "#hexboxplot-canvas", ["main", "3d"],
    result.boxplot.shot, "boxplot");

  // The population view's MDS map in three dimensions.
  await page.evaluate("window.switchView('population'); true");
  await waitFor(page, "document.querySelectorAll('#pop-1-filters .pop-filter-row').length > 0", 60000);
  for (const [i, species] of [[0, "mouse"], [1, "rat"]]) {
    await page.evaluate(`(() => {
      const row = document.querySelector('#pop-${i}-filters .pop-filter-row');
      const field = row.querySelector('.pop-filter-field');
      field.value = 'species';
      field.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    })()`);
    await waitFor(page, `[...document.querySelectorAll('#pop-${i}-filters .pop-filter-value option')].some((o) => o.value === '${species}')`, 30000);
    await page.evaluate(`(() => {
      const value = document.querySelector('#pop-${i}-filters .pop-filter-row .pop-filter-value');
      value.value = '${species}';
      value.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    })()`);
  }
  await page.evaluate(`(() => {
    const dims = document.getElementById('pop-mds-dims');
    dims.value = '3';
    dims.dispatchEvent(new Event('change', { bubbles: true }));
    document.getElementById('run-population-analysis').click();
    return true;
  })()`);
  const unmapped = await screen.settled("before-mds.png");
  await waitFor(page, "document.getElementById('mds-plot-container').data !== undefined", 300000);
  await page.evaluate(`document.querySelector('#population-view .analysis-tab[data-tab="mds"]').click(); true`);
  await waitFor(page, "document.querySelector('#mds-plot-container canvas') !== null", 60000);
  // The map's drawing surface: the library's WebGL canvas of the scene.
  const mdsSelector = "#mds-plot-container .gl-container canvas";
  await waitFor(page, `document.querySelector(${JSON.stringify(mdsSelector)}).getBoundingClientRect().height > 0`, 30000);
  result.mds = await drawnScreen(page, "mds-drawn.png", mdsSelector, 3000, unmapped);
  result.mds.back = await awayAndBack(page, "population", mdsSelector, ["main", "hexboxplot"], result.mds.shot, "mds");

});
