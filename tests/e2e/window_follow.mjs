// Drives the real window (GTK + WebKitGTK) through changes of the stored neurons and of a shown
// file. Run inside xvfb-run with node's --experimental-websocket: starts `selvane` with WebKitGTK's
// remote inspector on a loopback port and evaluates scripts in the page through it. After each
// change it waits until the page shows what the commands answer, and writes what the page showed
// and what they answered to result.json, with screenshots, in the out folder.
//   node --experimental-websocket window_follow.mjs <selvane> <out dir> <data dir>
import { execFileSync } from "node:child_process";
import { copyFileSync, writeFileSync } from "node:fs";
import path from "node:path";

import { driveWindow, waitFor } from "./inspector.mjs";

const [selvane, outDir, dataDir] = process.argv.slice(2);
const STORED = [["neurom/simple.swc", "mouse"], ["neurom/Neuron.swc", "mouse"], ["neurom/strahler.swc", "rat"]];
const shown = path.join(outDir, "shown.swc");
const database = path.join(outDir, "window.db");

const result = { steps: {} };
let page;
let calls = 0;

/** Runs an async script body in the page and answers its JSON value (or throws its error). */
async function run(body) {
  const key = `__windowFollow${++calls}`;
  await page.evaluate(`(async () => {
    try { window.${key} = { value: await (async () => { ${body} })() }; } catch (e) { window.${key} = { error: String(e) }; }
  })(); true`);
  await waitFor(page, `window.${key} !== undefined`, 120000);
  const answer = await page.evaluate(`window.${key}`);
  if (answer.error) throw new Error(answer.error);
  return answer.value;
}

const invoke = (cmd, args = {}) => run(`return await window.__SELVANE_SHELL__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)});`);
const WAIT = "const until = async (f) => { while (!f()) await new Promise((r) => requestAnimationFrame(r)); };";

/** What the page shows of the views of the table. */
const SHOWN = `(() => {
  const t = (id) => document.getElementById(id)?.textContent.trim() ?? null;
  const visible = (id) => { const n = document.getElementById(id); return !!n && n.style.display !== 'none'; };
  return {
    badges: [t('pop-0-count'), t('pop-1-count')],
    values: [...document.querySelectorAll('#pop-0-filters .pop-filter-value option')].map((o) => o.value).filter(Boolean),
    sholl: visible('sholl-results') ? [t('sholl-enclosing-radius'), t('sholl-auc')] : 'removed',
    lmeasure: visible('lmeasure-results') ? t('lm-total-length') : 'removed',
    tortuosity: visible('tortuosity-results') ? [t('tort-average'), t('tort-n-branches')] : 'removed',
    compare: [...document.querySelectorAll('#compare-file-path option')].map((o) => o.value).filter((v) => v.startsWith('db:')),
    eqCard: visible('ws-eq-confirm') ? t('ws-eq-confirm-text') : null,
  };
})()`;

/** What the page should show now, from the commands' answers: mice against all but mice. */
async function expected() {
  const neurons = (await invoke("list_neurons_db")).neurons;
  const species = neurons.map((n) => n.species ?? "");
  const sholl = await invoke("compute_sholl_analysis", { swcPath: shown, stepSize: 10, maxRadius: null, compartment: null });
  const lmeasure = await invoke("compute_lmeasure_metrics", { swcPath: shown, compartment: null });
  const tortuosity = await invoke("compute_tortuosity", { swcPath: shown });
  const eq = await invoke("check_evolving_quadrics");
  const mice = species.filter((s) => s.toLowerCase() === "mouse").length;
  return {
    badges: [`${mice} neurons`, `${neurons.length - mice} neurons`],
    values: [...new Set(species.filter((s) => s.trim() !== ""))].sort((a, b) => a.localeCompare(b)),
    sholl: [sholl.enclosingRadius.toFixed(2), sholl.areaUnderCurve.toFixed(2)],
    lmeasure: lmeasure.totalLength.toFixed(2),
    tortuosity: [tortuosity.averageTortuosity.toFixed(4), String(tortuosity.branches.length)],
    compare: neurons.map((n) => `db:${n.id}`),
    eqCard: eq.hasMissingData ? `${eq.missingCount} structure(s) are missing evolving quadric data. Compute now?` : null,
  };
}

/** Waits until the page shows the commands' answers (or 30 s), and records both. */
async function settle(step) {
  const want = await expected();
  await waitFor(page, `JSON.stringify(${SHOWN}) === ${JSON.stringify(JSON.stringify(want))}`, 30000).catch(() => {});
  result.steps[step] = { shown: await page.evaluate(SHOWN), want };
}

async function screenshot(name, view) {
  await run(`window.switchView(${JSON.stringify(view)}); for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));`);
  execFileSync("import", ["-window", "root", path.join(outDir, name)]);
}

await driveWindow({ selvane, outDir, result }, async (windowPage) => {
  page = windowPage;
  // A database of three neurons, opened by the back end; the reloaded page shows it (and offers the
  // computation of their missing evolving quadrics), as after a reload of the window.
  writeFileSync(database, "");
  await invoke("open_database", { dbPath: database });
  await invoke("import_swc_files_to_db", { filePaths: STORED.map(([f]) => path.join(dataDir, f)) });
  for (const n of (await invoke("list_neurons_db")).neurons) {
    const species = STORED.find(([f]) => path.basename(f, ".swc") === n.name)[1];
    await invoke("update_neuron_metadata", { neuronId: n.id, metadata: { species } });
  }
  await invoke("clear_database_changes");
  copyFileSync(path.join(dataDir, "neurom/Neuron.swc"), shown);
  await page.evaluate("location.reload(); true");
  await waitFor(page, "document.body?.dataset.ready === 'true' && document.getElementById('ws-eq-confirm').style.display !== 'none'", 60000);

  // Two populations; the file's Sholl and L-Measure in the Analysis view, its tortuosity in the explorer.
  await run(`${WAIT}
    window.switchView('population');
    await until(() => document.querySelector('#pop-1-filters .pop-filter-row'));
    for (const [i, op] of [[0, 'is'], [1, 'is_not']]) {
      const row = document.querySelector('#pop-' + i + '-filters .pop-filter-row');
      const field = row.querySelector('.pop-filter-field');
      field.value = 'species';
      field.dispatchEvent(new Event('change'));
      await until(() => [...row.querySelectorAll('.pop-filter-value option')].some((o) => o.value === 'mouse'));
      const operator = row.querySelector('.pop-filter-op');
      operator.value = op;
      operator.dispatchEvent(new Event('change'));
      const value = row.querySelector('.pop-filter-value');
      value.value = 'mouse';
      value.dispatchEvent(new Event('change'));
    }
    window.switchView('analysis');
    document.getElementById('analysis-file-path').value = ${JSON.stringify(shown)};
    await window.confirmTypedPath();
    window.switchView('data');
    await until(() => document.getElementById('data-content').style.display !== 'none');
    await window.runBatchAnalysis('tortuosity');
    window.switchView('analysis');
    window.toggleNeuroToolPanel('sholl');
    await window.runShollAnalysis();
    await until(() => document.querySelector('#sholl-plot-container .main-svg'));
    await window.runLMeasureMetrics();`);
  await settle("before");
  result.modebar = await page.evaluate(
    "[...document.querySelectorAll('#sholl-plot-container .modebar-btn')].map((b) => b.getAttribute('data-title'))",
  );

  // A metadata edit in the panel's modal: strahler, the rat, becomes a mouse.
  await run(`${WAIT}
    window.switchView('main');
    window.switchWorkspacePage('data');
    [...document.querySelectorAll('#ws-database-list .ws-neuron-item')].find((i) => i.textContent.includes('strahler')).click();
    document.getElementById('ws-edit-metadata-btn').click();
    await until(() => document.querySelector('#ws-metadata-modal.active #ws-metadata-tbody input[data-field="species"]'));
    document.querySelector('#ws-metadata-tbody input[data-field="species"]').value = 'mouse';
    document.getElementById('ws-confirm-import-btn').click();
    await until(() => !document.querySelector('#ws-metadata-modal.active'));`);
  await settle("metadata edit");
  await screenshot("window-follow-metadata-edit.png", "population");

  // A deletion: the delete button asks a native question that this script cannot answer, so it runs
  // what the button runs after a yes: the command, then the panel's refresh of the list.
  await run(`
    const { neurons } = await window.__SELVANE_SHELL__.invoke('list_neurons_db', {});
    const id = neurons.find((n) => n.name === 'Neuron').id;
    await window.__SELVANE_SHELL__.invoke('bulk_delete_neurons_from_db', { neuronIds: [id] });
    await window.refreshWorkspaceNeurons();`);
  await settle("delete");
  await screenshot("window-follow-delete.png", "main");

  // Move and Save: a leaf of the shown file moved 600 um out in the 3-D view.
  await run(`${WAIT}
    window.switchView('3d');
    const tree = await window.__SELVANE_SHELL__.invoke('load_swc_structure', { swcPath: ${JSON.stringify(shown)} });
    await until(() => document.getElementById('vertex-count').textContent === String(tree.vertices.length));
    const v = tree.vertices.find((x) => x.isLeaf && !x.isRoot);
    const detail = { vertexId: v.id, x: v.x, y: v.y, z: v.z, isRoot: v.isRoot, isLeaf: v.isLeaf, isBranchPoint: v.isBranchPoint };
    window.dispatchEvent(new CustomEvent('vertexSelected', { detail }));
    await until(() => document.getElementById('selected-vertex-info').style.display !== 'none');
    document.getElementById('adj-x').value = String(v.x + 600);
    document.getElementById('apply-vertex-move-btn').click();`);
  await settle("Move and Save");
  await screenshot("window-follow-move-and-save.png", "analysis");
});
