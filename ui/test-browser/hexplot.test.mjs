// The hexplot view's drawing in headless Chromium with a stand-in shell that answers the folder
// hexplot with crafted points: which background, region and box-plot traces are drawn, the global
// metric moving only the box plots, a late answer after Cancel, and the failure texts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { scaled } from '../../tests/e2e/support.mjs';
import { fakeShellScript, launchBrowser, startStaticServer } from './harness.mjs';

/** Adds the folder commands to the stand-in shell; each answer is taken from window.__nextHexplot. */
function folderCommands() {
  const shell = window.__SELVANE_SHELL__;
  const invoke = shell.invoke.bind(shell);
  shell.invoke = (cmd, args = {}) => {
    if (cmd === 'list_swc_files') return Promise.resolve(['/cells/a.swc', '/cells/b.swc']);
    if (cmd === 'get_directory_hexplot') {
      window.__fakeShell.calls.push({ cmd, args });
      const next = window.__nextHexplot;
      if (next.error) return Promise.reject(next.error);
      // Held: answered once the test calls window.__giveHexplot().
      if (next.held) return new Promise((resolve) => (window.__giveHexplot = () => resolve(next.answer)));
      return Promise.resolve(next.answer);
    }
    return invoke(cmd, args);
  };
}

const five = (min, q1, median, q3, max) => ({ min, q1, median, q3, max });
const STATS = { e1: five(0.5, 0.55, 0.6, 0.65, 0.7), e2: five(0.2, 0.25, 0.3, 0.32, 0.35), e3: five(0, 0.05, 0.1, 0.12, 0.15) };

function point(fileName, e) {
  return { x: 0.1, y: 0.2, metric: 'L2', eigenvalue1: e[0], eigenvalue2: e[1], eigenvalue3: e[2], fileName, quadricType: 'edge' };
}

function answer(extra = {}) {
  return {
    success: true,
    points: [point('a.swc', [0.6, 0.3, 0.1]), point('a.swc', [0.6, 0.3, 0.1]), point('<b>b.swc', [0.5, 0.4, 0.1])],
    totalFiles: 2,
    successfulFiles: 2,
    failedFiles: 0,
    errors: [],
    error: null,
    intersection: null,
    ...extra,
  };
}

let server;
let chrome;
let page;
const pageErrors = [];

before(async () => {
  server = await startStaticServer();
  chrome = await launchBrowser();
  page = await chrome.browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.addInitScript(fakeShellScript);
  await page.addInitScript(folderCommands);
  // Generous limits, stretched when the machine is busy (building, say) while this runs.
  page.setDefaultTimeout(scaled(60000));
  await page.goto(server.url, { timeout: scaled(60000) });
  await page.waitForSelector('body[data-ready="true"]');
  await page.evaluate(() => {
    window.switchView('plot');
    document.getElementById('hexplot-swc-directory').value = ' /cells ';
  });
  // Showing the view fetches the charting library; the drawings below need it.
  await page.waitForFunction(() => typeof window.Plotly?.newPlot === 'function', null, { timeout: scaled(60000) });
});

after(async () => {
  await chrome?.close();
  await server?.close();
});

/**
 * Generate Plot with `next` as the folder's answer; resolves once the generation has ended and shows
 * its outcome: its failure text, or its chart drawn, every trace of it on the page.
 */
async function generate(next) {
  await page.evaluate((n) => {
    window.__nextHexplot = n;
    window.__dataBefore = document.getElementById('plotly-plot').data;
  }, next);
  await page.click('#generate-btn');
  const limit = scaled(30000);
  await page
    .waitForFunction(() => {
      if (document.getElementById('loading-overlay').classList.contains('visible')) return false;
      if (document.getElementById('error-message').style.display === 'block') return true;
      const chart = document.getElementById('plotly-plot');
      return Array.isArray(chart.data) && chart.data !== window.__dataBefore &&
        chart.querySelectorAll('.scatterlayer .trace').length === chart.data.length;
    }, null, { timeout: limit })
    .catch((error) => assert.fail(`no drawn chart nor failure text within ${limit} ms of Generate Plot: ${error.message}`));
}

function traces() {
  return page.evaluate(() =>
    (document.getElementById('plotly-plot').data ?? []).map((t) => ({
      name: t.name ?? null,
      mode: t.mode,
      n: t.x.length,
      x: t.x,
      y: t.y,
      legend: t.showlegend,
      points: Array.isArray(t.customdata),
      color: t.marker?.color,
      text: t.text,
    })),
  );
}

test('a folder plot: background, per-file traces, no region for two vertices, box plots alone', async () => {
  await generate({ answer: answer({ intersection: [{ x: 0, y: 0 }, { x: 1, y: 1 }], boxplotStats: STATS }) });
  const call = await page.evaluate(() => window.__fakeShell.calls.filter((c) => c.cmd === 'get_directory_hexplot').at(-1).args);
  assert.equal(call.directory, '/cells');
  assert.equal(call.metric, 'L2');
  assert.equal(call.showIntersection, false);
  const all = await traces();
  // 6 quadrangles, the inner hexagon, 6 radial segments, 3 diagonals, the midpoints.
  assert.equal(all.slice(0, 17).every((t) => t.legend === false && t.name === null), true);
  assert.equal(all[16].n, 7);
  assert.equal(all.some((t) => t.name === 'IQR Region'), false, 'two vertices draw no region');
  assert.deepEqual(all.filter((t) => t.legend === true && !t.points).map((t) => t.name), ['e1 (largest)', 'e2 (middle)', 'e3 (smallest)']);
  const points = all.filter((t) => t.points);
  assert.deepEqual(points.map((t) => t.name).sort(), ['<b>b.swc', 'a.swc']);
  const b = points.find((t) => t.name === '<b>b.swc');
  // The value is escaped; the line breaks around it stay the chart's markup, one item per line.
  assert.match(b.text[0], /^λ1=[^<]*<br>λ2=[^<]*<br>λ3=[^<]*<br>Norm: L2<br>File: &lt;b&gt;b\.swc(<br>|$)/, 'file names reach the chart escaped');
  assert.equal(await page.textContent('#current-plot-title'), 'Points: L2 | Whole Neuron');
  assert.equal(await page.isEnabled('#export-btn'), true);
});

test('three vertices draw the region; L1 moves the box plots and leaves the points', async () => {
  const region = [{ x: 0.2, y: 0.1 }, { x: 0.3, y: 0.1 }, { x: 0.25, y: 0.2 }];
  await generate({ answer: answer({ intersection: region, boxplotStats: STATS }) });
  const l2 = await traces();
  const iqr = l2.find((t) => t.name === 'IQR Region');
  assert.deepEqual(iqr.x, [0.2, 0.3, 0.25, 0.2], 'closed polygon');
  await page.evaluate(() => window.setGlobalMetric('L1'));
  await generate({ answer: answer({ intersection: region, boxplotStats: STATS }) });
  const l1 = await traces();
  const boxOf = (list) => list.find((t) => t.name === 'e1 (largest)');
  assert.notDeepEqual(boxOf(l1).x, boxOf(l2).x, 'box plots follow the metric');
  const pointsOf = (list) => list.filter((t) => t.points).flatMap((t) => t.x).sort();
  assert.deepEqual(pointsOf(l1), pointsOf(l2), 'points stay where the back end put them');
  // The points stay L2 (the back end's map); the title names both metrics drawn.
  assert.match(await page.textContent('#current-plot-title'), /^Points: L2, Box Plots: L1 \| /);
  await page.evaluate(() => window.setGlobalMetric('L2'));
});

test('Cancel during the call: the late answer is dropped and the placeholder stays', async () => {
  await page.evaluate(() => {
    window.__nextHexplot = { answer: { success: true, points: [], totalFiles: 0, successfulFiles: 0, failedFiles: 0, errors: [], error: null, intersection: null }, held: true };
    window.__giveHexplot = null;
    Plotly.purge(document.getElementById('plotly-plot'));
    window.__generation = window.generatePlot();
  });
  // Cancel while the folder's hexplot is asked for; its answer comes afterwards, and the page has
  // had its turn to draw it once the generation has ended and a frame has passed.
  await page.waitForFunction(() => window.__giveHexplot !== null);
  await page.click('#cancel-plot-btn');
  await page.evaluate(async () => {
    window.__giveHexplot();
    await window.__generation;
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  });
  assert.equal(await page.isVisible('#plot-placeholder'), true);
  assert.equal(await page.isVisible('#plotly-plot'), false);
  assert.equal(await page.evaluate(() => (document.getElementById('plotly-plot').data ?? []).length), 0);
});

test('failure texts', async () => {
  const cases = [
    [{ answer: { ...answer(), success: false, error: 'No SWC files found' } }, 'No SWC files found'],
    [{ answer: { ...answer(), success: false, error: null } }, 'Failed to compute hexplot from directory'],
    [{ error: 'disk on fire' }, 'Failed to generate plot: disk on fire'],
  ];
  for (const [next, text] of cases) {
    await generate(next);
    assert.equal(await page.textContent('#error-message'), text);
    assert.equal(await page.isVisible('#plot-placeholder'), true);
  }
  await page.evaluate(() => {
    document.getElementById('hexplot-swc-directory').value = '  ';
  });
  await generate({ answer: answer() });
  assert.equal(
    await page.textContent('#error-message'),
    'No folder loaded. Add folders in the Data Loader (Continue to Data, then + Add Directory), or open a database.',
  );
  assert.deepEqual(pageErrors, []);
});
