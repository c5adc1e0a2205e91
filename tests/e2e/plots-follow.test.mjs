// The plot views follow the database, in headless Chromium against `selvane --headless` with real
// database files in a temporary home. A table of cases: each opens a fresh copy of a database of
// three reconstructions, draws the box plot, the hexplot, the evolving-quadric viewer and the
// population analysis, then opens another database, closes it, creates one or deletes a drawn
// neuron; after it no view draws or names a neuron that `list_neurons_db` does not answer, and a new
// population run works on what is there. A folder import (and a reload) offers the computation of
// missing evolving quadrics. Screenshots go to build/test-output/ for a person to look at.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  chooseFilter,
  closeSession,
  dataDir,
  makeHome,
  outputDir,
  pageCalls,
  recordNotifications,
  scaled,
  startSession,
  windowSize,
} from "./support.mjs";

// Two databases of other neurons, each with mice and a rat; no name is the start of another's.
const FILES = {
  a: [["neurom/simple.swc", "mouse"], ["neurom/Neuron.swc", "mouse"], ["neurom/strahler.swc", "rat"]],
  b: [["tmd/C010398B-P2.CNG.swc", "mouse"], ["neurom/point_soma.swc", "mouse"], ["morphio/simple-all-types.swc", "rat"]],
};
const ALL_NAMES = Object.values(FILES).flat().map(([f]) => path.basename(f, ".swc"));
// The shown neuron that "delete" takes away.
const DELETED = "Neuron";

describe("the plot views follow the database", () => {
  let home;
  let app;
  let browser;
  let page;
  let answersFile;
  const dialogs = [];
  const pageErrors = [];
  const template = {};

  const answer = (...values) => writeFileSync(answersFile, JSON.stringify(values));
  const { invoke, nav, clearNotes, waitNote, dataPage } = pageCalls(() => page);

  /** Opens a database file through "Open..." of the data page. */
  async function openDatabase(file) {
    await nav("main");
    await dataPage();
    await clearNotes();
    answer(file);
    await page.click("#ws-change-db-btn");
    await waitNote(/^Opened database with \d+ neuron\(s\)$/);
    if (await page.isVisible("#ws-eq-confirm")) await page.click("#ws-eq-confirm-no");
  }

  /** A run of mice against rats (with no neurons listed, a run of the filters as they stand). */
  async function runPopulation(choose = true) {
    await nav("population");
    await page.waitForSelector("#pop-1-filters .pop-filter-row");
    if (choose) {
      await chooseFilter(page, 0, "mouse");
      await chooseFilter(page, 1, "rat");
    }
    await page.click("#run-population-analysis");
    await page.waitForFunction(() => !document.getElementById("run-population-analysis").disabled);
  }

  /** Every plot view drawn from the open database. */
  async function drawAll(count) {
    await nav("hexboxplot");
    await page.click("#generate-hexboxplot-btn");
    await page.waitForFunction(() => window.hexBoxPlotState.data !== null && document.getElementById("hexboxplot-canvas").style.display !== "none");
    await nav("plot");
    await page.click("#generate-btn");
    await page.waitForSelector("#plotly-plot .main-svg", { timeout: scaled(120000) });
    await nav("evolving-quadric");
    await page.waitForFunction((n) => document.querySelectorAll("#eq-neuron-list input[type=checkbox]").length === n, count);
    await page.click("#eq-select-all-btn");
    await page.click("#eq-generate-btn");
    await page.waitForFunction(
      () => document.getElementById("eq-plotly-container").style.display !== "none" || document.getElementById("eq-error").style.display === "block",
      null,
      { timeout: scaled(180000) },
    );
    assert.equal(await page.isVisible("#eq-error"), false, await page.textContent("#eq-error"));
    await runPopulation();
    await mdsDrawn();
  }

  // The run's three charts drawn (each is drawn when its library call settles).
  const mdsDrawn = () =>
    page.waitForFunction(() =>
      ["mds-plot-container", "dendrogram-container", "dissimilarity-heatmap-container"].every(
        (id) => document.getElementById(id).querySelector(".main-svg") !== null,
      ),
    );

  /** What each view shows now, as the user sees it: the texts that name neurons, and counts. */
  function shown() {
    return page.evaluate(() => {
      // A chart that is drawn and not hidden by its view (a tab of the population view counts).
      const visibleIn = (id) => {
        const node = document.getElementById(id);
        return !!node && node.style.display !== "none" && !!node.querySelector(".main-svg");
      };
      const traces = (id) => (visibleIn(id) ? document.getElementById(id).data ?? [] : []);
      const hexTexts = traces("plotly-plot").flatMap((t) => (Array.isArray(t.text) ? t.text : []))
        .map((t) => /File: (.*?)(<br>|$)/.exec(t)?.[1]).filter(Boolean);
      const eqNames = traces("eq-plotly-container").filter((t) => t.name).map((t) => t.name);
      const legend = visibleIn("eq-plotly-container")
        ? [...document.querySelectorAll("#eq-plotly-container-legend .chart-legend-item")].map((b) => b.textContent)
        : [];
      const population = [
        ...traces("mds-plot-container").flatMap((t) => t.text ?? []),
        ...traces("dendrogram-container").flatMap((t) => t.text ?? []),
        ...traces("dissimilarity-heatmap-container").flatMap((t) => t.x ?? []),
      ];
      const box = document.getElementById("hexboxplot-canvas");
      return {
        hexplot: hexTexts,
        eq: [...eqNames, ...legend],
        eqTicked: [...document.querySelectorAll("#eq-neuron-list input:checked")].map((b) => Number(b.dataset.neuronId)),
        eqBadge: document.getElementById("eq-curve-count").textContent,
        eqDrawn: visibleIn("eq-plotly-container"),
        population,
        populationIds: window.populationState.populations.flatMap((p) => p.neuronIds),
        boxPlot: box.style.display !== "none" && window.hexBoxPlotState.data ? window.hexBoxPlotState.data.numPoints : null,
      };
    });
  }

  /** The names among all this test's neurons that a text names ("Neuron", "Neuron - full", "N (Basal)"). */
  const named = (texts) =>
    ALL_NAMES.filter((name) => texts.some((t) => t === name || t.startsWith(`${name} - `) || t.startsWith(`${name} (`)));

  /** No view draws or names a neuron that the database does not list; the counts agree with it. */
  async function onlyListedNeurons(label) {
    const list = (await invoke("list_neurons_db")).neurons ?? [];
    const names = list.map((n) => n.name);
    const ids = list.map((n) => n.id);
    const now = await shown();
    for (const view of ["hexplot", "eq", "population"]) {
      assert.deepEqual(named(now[view]).filter((n) => !names.includes(n)), [], `${label}: the ${view} names only listed neurons`);
    }
    assert.deepEqual(now.eqTicked.filter((id) => !ids.includes(id)), [], `${label}: only listed neurons ticked`);
    assert.deepEqual(now.populationIds.filter((id) => !ids.includes(id)), [], `${label}: populations hold listed neurons`);
    const curves = await page.evaluate(() => window.eqViewerState.currentCurves?.length ?? 0);
    assert.equal(now.eqBadge, now.eqDrawn ? `${curves} curves` : "", `${label}: the curve badge counts what is drawn`);
    if (now.boxPlot !== null) {
      // A diagram still shown is the database's own.
      const fresh = await invoke("get_hex_boxplot_from_db", {
        metric: "L1", quadricType: "edge", filterSpecies: [], filterBrainRegion: [], filterCellType: [], compartments: [],
        compartmentMode: "per_compartment",
      }).catch(() => ({ numPoints: -1 }));
      assert.equal(now.boxPlot, fresh.numPoints, `${label}: the box plot's points are the database's`);
    }
    return names;
  }

  before(async () => {
    mkdirSync(outputDir, { recursive: true });
    home = makeHome("selvane-plots-follow-e2e-");
    answersFile = path.join(home.home, "dialog-answers.json");
    answer();
    ({ app, browser, page } = await startSession(home, {
      dialogAnswers: answersFile,
      viewport: windowSize,
      defaultTimeout: scaled(60000),
      pageErrors,
      dialogs,
      initScripts: [recordNotifications],
    }));

    for (const [key, files] of Object.entries(FILES)) {
      const file = path.join(home.home, `${key}.db`);
      answer(file);
      await invoke("create_database_file");
      const imported = await invoke("import_swc_files_to_db", { filePaths: files.map(([f]) => path.join(dataDir, f)) });
      assert.equal(imported.importedCount, files.length, JSON.stringify(imported));
      for (const n of (await invoke("list_neurons_db")).neurons) {
        const species = files.find(([f]) => path.basename(f, ".swc") === n.name)[1];
        await invoke("update_neuron_metadata", { neuronId: n.id, metadata: { species } });
      }
      await invoke("clear_database_changes");
      await invoke("close_database");
      template[key] = file;
    }
  });

  after(() => closeSession({ browser, app, home }));

  const cases = [
    {
      action: "open another database",
      run: async () => openDatabase(template.b),
    },
    {
      action: "close",
      run: async () => {
        await nav("main");
        await dataPage();
        await clearNotes();
        await page.click("#ws-close-db-toolbar-btn");
        await waitNote(/^Database closed$/);
      },
    },
    {
      action: "create",
      run: async () => {
        await nav("main");
        await page.evaluate(() => window.switchWorkspacePage("loading"));
        await page.click("#ws-back-to-start-btn");
        await clearNotes();
        answer(path.join(home.home, "created.db"));
        await page.click("#ws-new-db-btn");
        await waitNote(/^Created new database/);
      },
    },
    {
      action: "delete the shown neuron",
      run: async () => {
        await nav("main");
        await dataPage();
        const name = page.locator(".ws-neuron-name", { hasText: new RegExp(`^${DELETED}$`) });
        await page.locator("#ws-database-list .ws-neuron-item", { has: name }).click();
        await clearNotes();
        await page.click("#ws-delete-btn");
        await waitNote(/^Deleted 1 neuron\(s\)$/);
        await page.waitForSelector("#ws-progress-modal", { state: "hidden", timeout: scaled(10000) });
      },
    },
  ];

  for (const [index, { action, run }] of cases.entries()) {
    test(`${action}: no view draws or names a neuron the database does not list; a new run works`, async () => {
      const copy = path.join(home.home, `a-${index}.db`);
      copyFileSync(template.a, copy);
      await openDatabase(copy);
      await drawAll(FILES.a.length);
      const before = await shown();
      for (const view of ["hexplot", "eq", "population"]) {
        assert.ok(named(before[view]).includes(DELETED), `${view} draws ${DELETED} before: ${JSON.stringify(before[view])}`);
      }
      assert.ok(before.boxPlot > 0);

      await run();
      const names = await onlyListedNeurons(action);
      const slug = action.replace(/\W+/g, "-");
      for (const view of ["hexboxplot", "plot", "evolving-quadric", "population"]) {
        await nav(view);
        await page.screenshot({ path: path.join(outputDir, `plots-follow-${slug}-${view}.png`) });
      }

      // A new population run works on the database as it is now; without neurons it says so.
      const asked = dialogs.length;
      await runPopulation(names.length > 0);
      if (names.length === 0) {
        assert.equal(dialogs.at(-1), "Please define at least one population with matching neurons.");
        assert.equal(dialogs.length, asked + 1);
      } else {
        await mdsDrawn();
        assert.deepEqual(named((await shown()).population).sort(), [...names].sort());
      }
      await onlyListedNeurons(`${action}, run again`);
    });
  }

  test("a folder import of files without evolving quadrics offers their computation, and so does a reload", async () => {
    const folder = path.join(home.home, "folder");
    mkdirSync(folder);
    for (const [f] of FILES.a) copyFileSync(path.join(dataDir, f), path.join(folder, path.basename(f)));
    await nav("main");
    await page.evaluate(() => window.switchWorkspacePage("loading"));
    if (await page.isVisible("#ws-back-to-start-btn")) await page.click("#ws-back-to-start-btn");
    answer(path.join(home.home, "folder.db"));
    await clearNotes();
    await page.click("#ws-new-db-btn");
    await waitNote(/^Created new database/);
    await dataPage();
    assert.equal(await page.isVisible("#ws-eq-confirm"), false);

    answer([folder]);
    await clearNotes();
    await page.click("#ws-directory-list .ws-add-dir-btn");
    await waitNote(/^Added 1 directory: 3 files loaded/);
    await page.locator("#ws-batch-metadata-overlay").getByRole("button", { name: "Cancel" }).click();
    await page.click("#ws-select-all-dir-btn");
    await page.click("#ws-import-btn");
    await page.locator("#ws-metadata-modal.active").waitFor();
    await clearNotes();
    await page.click("#ws-confirm-import-btn");
    await waitNote(/^Imported 3 files/);
    const missing = await invoke("check_evolving_quadrics");
    assert.equal(missing.hasMissingData, true, "the import stores no evolving quadrics of this mode");
    const card = `${missing.missingCount} structure(s) are missing evolving quadric data. Compute now?`;
    await page.waitForSelector("#ws-eq-confirm", { state: "visible" });
    assert.equal(await page.textContent("#ws-eq-confirm-text"), card);
    await page.screenshot({ path: path.join(outputDir, "plots-follow-folder-import-offer.png") });

    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await page.waitForSelector("#ws-eq-confirm", { state: "visible" });
    assert.equal(await page.textContent("#ws-eq-confirm-text"), card);
    await page.screenshot({ path: path.join(outputDir, "plots-follow-reload-offer.png") });
  });

  test("the page raised no script errors", () => {
    assert.deepEqual(pageErrors, []);
  });
});
