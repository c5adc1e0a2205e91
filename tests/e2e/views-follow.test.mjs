// The views follow every change of the stored neurons, their metadata and the files they show, in
// headless Chromium against `selvane --headless` with real database files and copies of real
// reconstructions in a temporary home. A table of changes (an import, a metadata edit, a merge, a
// deletion, a recompute of evolving quadrics, "Move and Save" of the shown file): each row opens a
// fresh copy of a database of three neurons, defines two populations, shows a file's Sholl and
// L-Measure results in the Analysis view and its tortuosity, path decomposition and comparison with
// a stored neuron in the Data Explorer, with the compare list and the offer to compute missing
// evolving quadrics; after the change, every one of these shows what the commands answer now (or
// is gone). A second table (an import, a metadata edit, "Move and Save") draws the box plot with the
// evolving-quadric curve of the file, the hexplot of the stored neurons coloured by species and the
// Evolving Quadric view's curves; after the change each is drawn again with what is stored and on
// disk now. Also: a folder hexplot and the subtree page of a file saved by "Move and Save" go, and
// the Sholl chart saves through the save dialog, as every chart does. Screenshots go to
// build/test-output/ (SELVANE_TEST_OUTPUT names another folder) for a person to look at.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeSession,
  dataDir,
  makeHome,
  pageCalls,
  recordNotifications,
  root,
  scaled,
  startSession,
  webglArgs,
  windowSize,
} from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");

// The database of each row: two mice and a rat. The file shown in the Analysis view and the Data
// Explorer is a copy of another reconstruction, so that "Move and Save" touches no stored neuron.
const STORED = [["neurom/simple.swc", "mouse"], ["neurom/Neuron.swc", "mouse"], ["neurom/strahler.swc", "rat"]];
const SHOWN = "neurom/Neuron.swc";

const fixed = (value, digits) => (typeof value === "number" && Number.isFinite(value) ? value.toFixed(digits) : "-");
const dashed = (value, digits) => (typeof value === "number" && Number.isFinite(value) && value !== 0 ? value.toFixed(digits) : "-");

describe("the views follow every change of the stored neurons and of the shown file", () => {
  let home;
  let app;
  let browser;
  let page;
  let answersFile;
  const dialogs = [];
  const pageErrors = [];
  const template = {};

  const answer = (...values) => writeFileSync(answersFile, JSON.stringify(values));
  const { invoke, nav, clearNotes, waitNote, dataPage, waitText, pickLeaf, moveSelected } = pageCalls(() => page);
  const shot = (name) => page.screenshot({ path: path.join(outputDir, `views-follow-${name}.png`) });

  /** Draws the Evolving Quadric view's curves of all three stored neurons (computing what is missing). */
  async function drawEqCurvesOfAll() {
    await nav("evolving-quadric");
    await page.waitForFunction(() => document.querySelectorAll("#eq-neuron-list input[type=checkbox]").length === 3);
    await page.click("#eq-select-all-btn");
    await page.click("#eq-generate-btn");
    await page.waitForFunction(
      () => document.getElementById("eq-plotly-container").style.display !== "none" || document.getElementById("eq-error").style.display === "block",
      null,
      { timeout: scaled(180000) },
    );
    assert.equal(await page.isVisible("#eq-error"), false, await page.textContent("#eq-error"));
  }

  /** A database of the given reconstructions with their species. */
  async function makeDatabase(file, entries) {
    answer(file);
    await invoke("create_database_file");
    const imported = await invoke("import_swc_files_to_db", { filePaths: entries.map(([f]) => path.join(dataDir, f)) });
    assert.equal(imported.importedCount, entries.length, JSON.stringify(imported));
    for (const n of (await invoke("list_neurons_db")).neurons) {
      const species = entries.find(([f]) => path.basename(f, ".swc") === n.name)[1];
      await invoke("update_neuron_metadata", { neuronId: n.id, metadata: { species } });
    }
    await invoke("clear_database_changes");
    await invoke("close_database");
  }

  async function openDatabase(file) {
    await nav("main");
    await dataPage();
    await clearNotes();
    answer(file);
    await page.click("#ws-change-db-btn");
    await waitNote(/^Opened database with \d+ neuron\(s\)$/);
  }

  /** One filter row of population `index`: species, the operator, a value. */
  async function chooseFilter(index, op, value) {
    const row = page.locator(`#pop-${index}-filters .pop-filter-row`).first();
    await row.locator(".pop-filter-field").selectOption("species");
    await page.waitForFunction(
      ([i, v]) => [...document.querySelectorAll(`#pop-${i}-filters .pop-filter-value option`)].some((o) => o.value === v),
      [index, value],
    );
    await row.locator(".pop-filter-op").selectOption(op);
    await row.locator(".pop-filter-value").selectOption(value);
  }

  /** Every view of the table shows something of the database and of the file `file`. */
  async function showAll(file) {
    await nav("population");
    await page.waitForSelector("#pop-1-filters .pop-filter-row");
    await chooseFilter(0, "is", "mouse");
    await chooseFilter(1, "is_not", "mouse");
    await page.waitForFunction(() => document.getElementById("pop-1-count").textContent === "1 neurons");

    await nav("analysis");
    await page.fill("#analysis-file-path", file);
    await page.press("#analysis-file-path", "Enter");
    await waitText("single-file-name", path.basename(file));

    await nav("data");
    await page.waitForSelector("#data-content", { state: "visible" });
    await page.click("#batch-run-tortuosity-btn");
    await page.waitForSelector("#tortuosity-results", { state: "visible" });
    await page.click("#batch-run-path-decomposition-btn");
    await page.waitForSelector("#path-decomposition-results", { state: "visible" });
    await page.selectOption("#compare-file-path", await comparedWith());
    await page.click("#batch-run-compare-btn");
    await page.waitForSelector("#comparison-results", { state: "visible" });

    await nav("analysis");
    await page.click("#btn-sholl");
    await page.click("#run-sholl-btn");
    await page.waitForSelector("#sholl-results", { state: "visible" });
    await page.waitForSelector("#sholl-plot-container .main-svg");
    await page.click("#btn-lmeasure");
    await page.click("#run-lmeasure-btn");
    await page.waitForSelector("#lmeasure-results", { state: "visible" });
  }

  /** The stored neuron the shown file is compared with: "simple". */
  const comparedWith = async () => `db:${(await invoke("list_neurons_db")).neurons.find((n) => n.name === "simple").id}`;

  /** What the commands answer now, for each view of the table. */
  async function backEnd(file, compared) {
    const list = (await invoke("list_neurons_db")).neurons ?? [];
    const sholl = await invoke("compute_sholl_analysis", { swcPath: file, stepSize: 10, maxRadius: null, compartment: null });
    const lmeasure = await invoke("compute_lmeasure_metrics", { swcPath: file, compartment: null });
    const tortuosity = await invoke("compute_tortuosity", { swcPath: file });
    const eq = await invoke("check_evolving_quadrics");
    const paths = await invoke("compute_path_decomposition", { swcPath: file, criterion: "length" });
    // A neuron deleted since answers an error: no comparison with it stands.
    const comparison = await invoke("compare_neurons", { swcPath1: file, swcPath2: compared }).catch(() => null);
    return {
      neurons: list.map((n) => ({ id: n.id, species: n.species ?? "", metadata: n.metadata ?? "" })),
      compare: list.map((n) => `db:${n.id}`).sort(),
      sholl: [
        String(sholl.maxIntersections),
        fixed(sholl.criticalRadius, 2),
        fixed(sholl.enclosingRadius, 2),
        fixed(sholl.areaUnderCurve, 2),
      ],
      lmeasure: [String(lmeasure.nTerminals), fixed(lmeasure.totalLength, 2), fixed(lmeasure.maxEuclideanDistance, 2)],
      tortuosity: [
        dashed(tortuosity.averageTortuosity, 4),
        dashed(tortuosity.branches.length, 0),
        ...tortuosity.branches.map((b) =>
          [b.startId, b.endId, fixed(b.pathLength, 2), fixed(b.euclideanDistance, 2), fixed(b.tortuosity, 4)].join(" "),
        ),
      ],
      eqCard: eq.hasMissingData ? `${eq.missingCount} structure(s) are missing evolving quadric data. Compute now?` : null,
      paths: [String(paths.nPaths), fixed(paths.maximalPathLength, 2), fixed(paths.totalLength, 2)],
      comparison: comparison
        ? [String(comparison.nVertices1), fixed(comparison.totalLength1, 2), fixed(comparison.totalLength2, 2)]
        : null,
    };
  }

  /**
   * Each view's disagreements with the back end's answers `want` (an empty object: none). A result
   * section that is hidden is no disagreement: a result may be removed instead of redone.
   */
  function disagreements(want) {
    const out = {};
    const text = (id) => document.getElementById(id)?.textContent.trim() ?? null;
    const visible = (id) => {
      const node = document.getElementById(id);
      return !!node && node.style.display !== "none";
    };
    const speciesOf = (n) => {
      if (n.species) return n.species;
      try {
        return String(JSON.parse(n.metadata).species ?? "");
      } catch {
        return "";
      }
    };
    // Population panels: the badge counts the neurons that match the filters shown; a value list
    // offers the stored values.
    const stored = [...new Set(want.neurons.map(speciesOf).filter((s) => s.trim() !== ""))].sort((a, b) => a.localeCompare(b));
    for (const panel of document.querySelectorAll("#populations-container .pop-panel")) {
      const badge = panel.querySelector(".file-count-badge");
      const i = badge.id.split("-")[1];
      const filters = [...panel.querySelectorAll(".pop-filter-row")].map((row) => ({
        field: row.querySelector(".pop-filter-field").value,
        op: row.querySelector(".pop-filter-op").value,
        value: row.querySelector(".pop-filter-value").value,
        offered: [...row.querySelectorAll(".pop-filter-value option")].map((o) => o.value).filter((v) => v !== ""),
      }));
      const used = filters.filter((f) => f.field !== "" && f.value !== "");
      const count = used.length === 0 ? 0 : want.neurons.filter((n) =>
        used.every((f) => (speciesOf(n).toLowerCase() === f.value.toLowerCase()) === (f.op !== "is_not"))).length;
      if (badge.textContent !== `${count} neurons`) out[`population ${i} badge`] = [badge.textContent, `${count} neurons`];
      for (const f of filters.filter((f) => f.field === "species")) {
        if (JSON.stringify(f.offered) !== JSON.stringify(stored)) out[`population ${i} values`] = [f.offered, stored];
      }
    }
    const fields = (ids) => ids.map(text);
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    if (visible("sholl-results")) {
      const got = fields(["sholl-max-intersections", "sholl-critical-radius", "sholl-enclosing-radius", "sholl-auc"]);
      if (!same(got, want.sholl)) out.sholl = [got, want.sholl];
    }
    if (visible("lmeasure-results")) {
      const got = fields(["lm-n-terminals", "lm-total-length", "lm-max-euclidean"]);
      if (!same(got, want.lmeasure)) out.lmeasure = [got, want.lmeasure];
    }
    if (visible("tortuosity-results")) {
      const rows = [...document.querySelectorAll("#tortuosity-table-body tr")].map((tr) =>
        [...tr.children].map((td) => td.textContent.trim()).join(" "));
      const got = [text("tort-average"), text("tort-n-branches"), ...rows];
      if (!same(got, want.tortuosity)) out.tortuosity = [got.slice(0, 4), want.tortuosity.slice(0, 4)];
    }
    if (visible("path-decomposition-results")) {
      const got = fields(["pd-n-paths", "pd-maximal-length", "pd-total-length"]);
      if (!same(got, want.paths)) out.paths = [got, want.paths];
    }
    if (visible("comparison-results")) {
      const got = fields(["cmp-n-vertices-1", "cmp-total-length-1", "cmp-total-length-2"]);
      if (!same(got, want.comparison)) out.comparison = [got, want.comparison];
    }
    const compare = [...document.querySelectorAll("#compare-file-path option")].map((o) => o.value).filter((v) => v.startsWith("db:")).sort();
    if (!same(compare, want.compare)) out.compare = [compare, want.compare];
    const card = visible("ws-eq-confirm") ? text("ws-eq-confirm-text") : null;
    if (card !== null && card !== want.eqCard) out.eqCard = [card, want.eqCard];
    return out;
  }

  /** Waits until every view shows the back end's answers; fails naming the views that do not. */
  async function viewsAgree(label, file, compared) {
    const want = await backEnd(file, compared);
    try {
      await page.waitForFunction((w) => Object.keys(window.__disagreements(w)).length === 0, want, { timeout: scaled(15000) });
    } catch {
      const left = await page.evaluate((w) => window.__disagreements(w), want);
      assert.fail(`${label}: the views disagree with the back end: ${JSON.stringify(left)}`);
    }
    return want;
  }

  before(async () => {
    mkdirSync(outputDir, { recursive: true });
    home = makeHome("selvane-views-follow-e2e-");
    answersFile = path.join(home.home, "dialog-answers.json");
    answer();
    ({ app, browser, page } = await startSession(home, {
      dialogAnswers: answersFile,
      browserArgs: webglArgs,
      viewport: windowSize,
      defaultTimeout: scaled(60000),
      pageErrors,
      dialogs,
      initScripts: [recordNotifications],
    }));
    await page.evaluate(`window.__disagreements = ${disagreements.toString()}`);
    await page.evaluate(`window.__plotDisagreements = ${plotDisagreements.toString()}`);
    template.db = path.join(home.home, "template.db");
    await makeDatabase(template.db, STORED);
    template.other = path.join(home.home, "other.db");
    await makeDatabase(template.other, [["neurom/point_soma.swc", "rat"], ["morphio/simple-all-types.swc", "hamster"]]);
  });

  after(() => closeSession({ browser, app, home }));

  const cases = [
    {
      change: "import",
      run: async () => {
        await nav("main");
        await dataPage();
        answer([path.join(dataDir, "tmd/C010398B-P2.CNG.swc")]);
        await clearNotes();
        await page.click("#ws-import-files-to-db-btn");
        await waitNote(/^Imported 1 neuron\(s\)/);
      },
    },
    {
      change: "metadata edit",
      run: async () => {
        await nav("main");
        await dataPage();
        const name = page.locator(".ws-neuron-name", { hasText: /^strahler$/ });
        await page.locator("#ws-database-list .ws-neuron-item", { has: name }).click();
        await page.click("#ws-edit-metadata-btn");
        await page.locator("#ws-metadata-modal.active").waitFor();
        await page.fill('#ws-metadata-tbody input[data-field="species"]', "mouse");
        await clearNotes();
        await page.click("#ws-confirm-import-btn");
        await waitNote(/^Metadata updated for 1 neurons$/);
      },
    },
    {
      change: "merge of another database",
      run: async () => {
        await nav("main");
        await dataPage();
        answer(template.other);
        await page.click("#ws-merge-db-btn");
        await page.waitForSelector("#ws-merge-panel", { state: "visible" });
        await clearNotes();
        await page.click("#ws-confirm-merge-btn");
        await waitNote(/^Merged: 2 imported/);
      },
    },
    {
      change: "delete",
      run: async () => {
        await nav("main");
        await dataPage();
        const name = page.locator(".ws-neuron-name", { hasText: /^Neuron$/ });
        await page.locator("#ws-database-list .ws-neuron-item", { has: name }).click();
        await clearNotes();
        await page.click("#ws-delete-btn");
        await waitNote(/^Deleted 1 neuron\(s\)$/);
      },
    },
    {
      change: "delete every neuron",
      run: async () => {
        await nav("main");
        await dataPage();
        await page.click("#ws-select-all-db-btn");
        await clearNotes();
        await page.click("#ws-delete-btn");
        await waitNote(/^Deleted 3 neuron\(s\)$/);
      },
    },
    {
      change: "evolving quadrics computed by the Evolving Quadric view",
      run: async () => {
        await drawEqCurvesOfAll();
      },
    },
    {
      change: "Move and Save of the shown file",
      run: async (file) => {
        const leaf = await pickLeaf(file);
        await moveSelected(leaf.x + 600);
      },
    },
  ];

  for (const [index, { change, run }] of cases.entries()) {
    test(`${change}: the population panel, the shown results, the compare list and the offer agree with the back end`, async () => {
      const copy = path.join(home.home, `db-${index}.db`);
      copyFileSync(template.db, copy);
      const file = path.join(home.home, `shown-${index}.swc`);
      copyFileSync(path.join(dataDir, SHOWN), file);
      await openDatabase(copy);
      const missing = await invoke("check_evolving_quadrics");
      assert.ok(missing.hasMissingData, "the stored neurons lack evolving quadrics, so the offer is shown");
      await page.waitForSelector("#ws-eq-confirm", { state: "visible" });
      await showAll(file);
      const compared = await comparedWith();
      const before = await viewsAgree(`${change}, before`, file, compared);

      await run(file);
      const now = await viewsAgree(change, file, compared);
      assert.notDeepEqual(now, before, "the change changed what the back end answers");
      const slug = change.replace(/\W+/g, "-");
      await nav("population");
      await shot(`${slug}-population`);
      await nav("analysis");
      await shot(`${slug}-analysis`);
      await nav("main");
      await dataPage();
      await shot(`${slug}-data-loader`);
    });
  }

  /**
   * The plot views of stored neurons and of a file: the box plot with the evolving-quadric curve of
   * `file` (its folder added in the Data Loader), the hexplot of the stored neurons coloured by
   * species, and the Evolving Quadric view's curves of every stored neuron. `file` is the selected
   * file, as "Move and Save" of the 3-D view wants.
   */
  async function drawPlots(file) {
    await nav("main");
    await dataPage();
    answer([path.dirname(file)]);
    await clearNotes();
    await page.click("#ws-directory-list .ws-add-dir-btn");
    await waitNote(/^Added 1 directory: 1 files loaded/);
    await page.locator("#ws-batch-metadata-overlay").getByRole("button", { name: "Cancel" }).click();

    await nav("analysis");
    await page.fill("#analysis-file-path", file);
    await page.press("#analysis-file-path", "Enter");
    await waitText("single-file-name", path.basename(file));

    await nav("hexboxplot");
    await page.click("#generate-hexboxplot-btn");
    await page.waitForFunction(() => window.hexBoxPlotState.data !== null && document.getElementById("hexboxplot-canvas").style.display !== "none");
    // The curves of earlier rows (files of the same name) go, so that the one shown is this file's.
    await clearNotes();
    await page.click("#hexboxplot-clear-eq-curves-btn");
    await waitNote("Cleared all curves");
    await page.selectOption("#hexboxplot-eq-file", file);
    await clearNotes();
    await page.click("#hexboxplot-add-eq-curve-btn");
    await waitNote(`Added evolving quadric curve for ${path.basename(file)}`);

    await nav("plot");
    await page.selectOption("#color-by", "species");
    await page.click("#generate-btn");
    await page.waitForSelector("#plotly-plot .main-svg", { timeout: scaled(120000) });

    await drawEqCurvesOfAll();
  }

  /** What the commands answer now for the plot views of drawPlots. */
  async function plotsBackEnd(file) {
    const list = (await invoke("list_neurons_db")).neurons ?? [];
    const hexplot = await invoke("get_hexplot_from_db", {
      metric: "L2", quadricType: "edge", showIntersection: false, compartmentMode: null, compartmentTypes: null,
      filterSpecies: [], filterBrainRegion: [], filterCellType: [], quadricMode: "direction",
    });
    const curve = await invoke("compute_evolving_quadric", { swcPath: file, compartment: null, reverse: false });
    const box = await invoke("get_hex_boxplot_from_db", {
      metric: "L1", quadricType: "edge", filterSpecies: [], filterBrainRegion: [], filterCellType: [], compartments: [],
      compartmentMode: "per_compartment",
    });
    return {
      boxPoints: box.numPoints,
      curveName: path.basename(file),
      curve: curve.eigenvalues,
      hexPoints: hexplot.points.map((p) => `${p.fileName ?? ""}|${p.species ?? ""}`).sort(),
      hexGroups: [...new Set(hexplot.points.map((p) => p.species || "uncategorized"))].sort(),
      species: Object.fromEntries(list.map((n) => [n.id, n.species ?? ""])),
    };
  }

  /** Each plot view's disagreements with `want` of plotsBackEnd, and which of them are drawn. */
  function plotDisagreements(want) {
    const out = {};
    const drawn = {};
    const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
    const charted = (id) => {
      const node = document.getElementById(id);
      return !!node && node.style.display !== "none" && !!node.querySelector(".main-svg");
    };
    // The box plot: its diagram counts the stored structures, and the eigenvalues its curve of the
    // file draws are the file's as it is on disk.
    const canvas = document.getElementById("hexboxplot-canvas").style.display !== "none";
    const data = window.hexBoxPlotState.data;
    drawn.boxPlot = canvas && !!data;
    if (drawn.boxPlot && data.numPoints !== want.boxPoints) out.boxPlot = [data.numPoints, want.boxPoints];
    const curve = window.hexBoxPlotState.curves.find((c) => c.name === want.curveName);
    drawn.boxPlotCurve = !!curve && canvas;
    if (curve && !same(curve.eigenvalues, want.curve)) {
      out.boxPlotCurve = [curve.eigenvalues.length, want.curve.length, curve.eigenvalues.at(-1), want.curve.at(-1)];
    }
    // The hexplot's points: each one's hover names its file and the stored species; one colour group
    // (a trace of the legend) per stored species.
    drawn.hexplot = charted("plotly-plot");
    if (drawn.hexplot) {
      const traces = (document.getElementById("plotly-plot").data ?? []).filter((t) => t.mode === "markers" && Array.isArray(t.text));
      const field = (text, label) => new RegExp(`<br>${label}: (.*?)(<br>|$)`).exec(text)?.[1] ?? "";
      const points = traces.flatMap((t) => t.text.map((x) => `${field(x, "File")}|${field(x, "Species")}`)).sort();
      const groups = traces.map((t) => t.name).sort();
      if (!same(points, want.hexPoints)) out.hexplotPoints = [points, want.hexPoints];
      if (!same(groups, want.hexGroups)) out.hexplotGroups = [groups, want.hexGroups];
    }
    // The Evolving Quadric view: its curves carry the stored species, and so do the neuron list's rows.
    drawn.eq = charted("eq-plotly-container");
    if (drawn.eq) {
      const wrong = (window.eqViewerState.currentCurves ?? [])
        .filter((c) => (c.species ?? "") !== (want.species[c.neuronId] ?? ""))
        .map((c) => [c.neuronName, c.species, want.species[c.neuronId]]);
      if (wrong.length > 0) out.eqCurves = wrong;
    }
    const rows = [...document.querySelectorAll("#eq-neuron-list .eq-neuron-row")].map((row) => [
      row.querySelector("input").dataset.neuronId,
      row.querySelector("small")?.textContent ?? "",
    ]);
    const listed = rows.filter(([id, species]) => species !== (want.species[id] ?? ""));
    if (listed.length > 0) out.eqList = listed;
    return { out, drawn };
  }

  const plotCases = ["import", "metadata edit", "Move and Save of the shown file"];

  for (const change of plotCases) {
    test(`${change}: the box plot's curve of the file, the hexplot of the stored neurons and the Evolving Quadric view agree with the back end`, async () => {
      const index = `plots-${plotCases.indexOf(change)}`;
      const copy = path.join(home.home, `db-${index}.db`);
      copyFileSync(template.db, copy);
      const folder = path.join(home.home, `shown-${index}`);
      mkdirSync(folder);
      const file = path.join(folder, path.basename(SHOWN));
      copyFileSync(path.join(dataDir, SHOWN), file);
      await openDatabase(copy);
      await drawPlots(file);

      const agree = async (label) => {
        const want = await plotsBackEnd(file);
        try {
          await page.waitForFunction((w) => Object.keys(window.__plotDisagreements(w).out).length === 0, want, { timeout: scaled(15000) });
        } catch {
          const left = await page.evaluate((w) => window.__plotDisagreements(w).out, want);
          assert.fail(`${label}: the plot views disagree with the back end: ${JSON.stringify(left).slice(0, 2000)}`);
        }
        // Each view still shows its figure: it was made again, not only removed.
        const { drawn } = await page.evaluate((w) => window.__plotDisagreements(w), want);
        assert.deepEqual(drawn, { boxPlot: true, boxPlotCurve: true, hexplot: true, eq: true }, `${label}: every plot view is drawn`);
        return want;
      };
      const before = await agree(`${change}, before`);
      await cases.find((c) => c.change === change).run(file);
      const now = await agree(change);
      assert.notDeepEqual(now, before, "the change changed what the back end answers");
      const slug = change.replace(/\W+/g, "-");
      for (const view of ["hexboxplot", "plot", "evolving-quadric"]) {
        await nav(view);
        await shot(`plots-${slug}-${view}`);
      }
      // The folder leaves the Data Loader, so that a later folder hexplot draws only its own folder.
      await nav("main");
      await dataPage();
      await clearNotes();
      await page.click("#ws-directory-list .ws-clear-all-btn");
      await waitNote("All directories cleared");
    });
  }

  test("Move and Save of a file drawn in a folder hexplot and analysed as a subtree: both figures of the old tree go", async () => {
    // Without a database the hexplot draws the folder's files.
    await nav("main");
    await dataPage();
    if (await page.isVisible("#ws-close-db-toolbar-btn")) {
      await clearNotes();
      await page.click("#ws-close-db-toolbar-btn");
      await waitNote(/^Database closed$/);
    }
    const folder = path.join(home.home, "folder");
    mkdirSync(folder);
    const file = path.join(folder, "moved.swc");
    copyFileSync(path.join(dataDir, SHOWN), file);
    copyFileSync(path.join(dataDir, "neurom/simple.swc"), path.join(folder, "simple.swc"));
    await nav("plot");
    await page.evaluate((dir) => (document.getElementById("hexplot-swc-directory").value = dir), folder);
    await page.click("#generate-btn");
    await page.waitForSelector("#plotly-plot .main-svg");

    await nav("analysis");
    await page.fill("#analysis-file-path", file);
    await page.press("#analysis-file-path", "Enter");
    await waitText("single-file-name", "moved.swc");
    const leaf = await pickLeaf(file);
    await page.click("#analyse-subtree-btn");
    await page.waitForFunction(() => document.getElementById("subtree-page-vertices").textContent !== "-");
    await page.click("#subtree-back-btn");
    await page.waitForSelector("#selected-vertex-info", { state: "visible" });
    await moveSelected(leaf.x + 600);

    await nav("plot");
    await page.waitForSelector("#plotly-plot", { state: "hidden" });
    await nav("subtree");
    await page.waitForFunction(() =>
      ["subtree-page-vertices", "subtree-page-length", "subtree-vertex-id"].every((id) => document.getElementById(id).textContent === "-"));
    assert.equal(await page.textContent("#subtree-subject"), "");
    await shot("move-and-save-subtree");
  });

  test("the Sholl chart has no download button of the charting library; its camera saves through the save dialog", async () => {
    await nav("analysis");
    if (!(await page.isVisible("#panel-sholl"))) await page.click("#btn-sholl");
    await page.click("#run-sholl-btn");
    await page.waitForSelector("#sholl-plot-container .main-svg");
    const titles = await page.$$eval("#sholl-plot-container .modebar-btn", (bs) => bs.map((b) => b.getAttribute("data-title")));
    assert.ok(!titles.includes("Download plot as a png"), JSON.stringify(titles));
    const save = titles.find((t) => /^Save as PNG \(\d+ × \d+ px\)$/.test(t));
    assert.ok(save, JSON.stringify(titles));
    const target = path.join(home.home, "sholl.png");
    answer(target);
    await clearNotes();
    await page.hover("#sholl-plot-container .main-svg");
    await page.click(`#sholl-plot-container .modebar-btn[data-title="${save}"]`);
    await waitNote("Plot exported successfully");
    assert.ok(existsSync(target));
    assert.deepEqual([...readFileSync(target).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47], "a PNG file");
  });

  test("the page raised no script errors", () => {
    assert.deepEqual(pageErrors, []);
  });
});
