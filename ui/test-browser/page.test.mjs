// Drives the built page in headless Chromium with a stand-in shell: start-up, view and page
// switching, the log viewer, helper mode and failure notifications.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fakeShellScript, launchBrowser, startStaticServer } from './harness.mjs';

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'test-output');
const VIEWS = ['main', 'plot', 'hexboxplot', 'evolving-quadric', '3d', 'data', 'population', 'analysis', 'settings'];

let server;
let chrome;
let page;
const consoleErrors = [];

before(async () => {
  server = await startStaticServer();
  chrome = await launchBrowser();
  page = await chrome.browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  page.on('pageerror', (e) => consoleErrors.push(e.message));
  await page.addInitScript(fakeShellScript);
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await chrome?.close();
  await server?.close();
});

test('starts on the Data Loader and sets trace on both sides', async () => {
  assert.equal(await page.title(), 'Selvane Desktop - Dendritic Analysis Platform');
  const active = await page.$$eval('.view.active', (els) => els.map((e) => e.id));
  assert.deepEqual(active, ['main-view']);
  const shell = await page.evaluate(() => ({
    level: window.__fakeShell.level.value,
    calls: window.__fakeShell.calls.map((c) => c.cmd),
    lines: window.__fakeShell.lines,
  }));
  assert.equal(shell.level, 'trace');
  assert.ok(shell.calls.indexOf('get_log_level') < shell.calls.indexOf('set_log_level'));
  assert.ok(shell.lines.some((l) => l.includes('Trace logging enabled module=js:main')));
  assert.ok(shell.lines.some((l) => l.includes('Selvane Desktop initializing')));
  mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: join(outputDir, 'page-main-1400x900.png') });
});

test('every navigation item shows exactly its own view', async () => {
  for (const view of VIEWS) {
    await page.click(`.nav-item[data-view="${view}"]`);
    const state = await page.evaluate(() => ({
      views: [...document.querySelectorAll('.view')].filter((v) => getComputedStyle(v).display !== 'none').map((v) => v.id),
      nav: [...document.querySelectorAll('.nav-item.active')].map((n) => n.dataset.view),
    }));
    assert.deepEqual(state.views, [`${view}-view`], view);
    assert.deepEqual(state.nav, [view], view);
  }
  await page.evaluate(() => window.switchView('subtree'));
  assert.deepEqual(await page.$$eval('.view.active', (els) => els.map((e) => e.id)), ['subtree-view']);
  await page.click('#subtree-back-btn');
  assert.deepEqual(await page.$$eval('.view.active', (els) => els.map((e) => e.id)), ['3d-view']);
  await page.click('[id="3d-back-btn"]');
  assert.deepEqual(await page.$$eval('.view.active', (els) => els.map((e) => e.id)), ['main-view']);
});

test('database lines read "Database" and "No neurons" with nothing open', async () => {
  await page.click('.nav-item[data-view="evolving-quadric"]');
  assert.equal(await page.textContent('#eq-database-name'), 'Database');
  assert.equal(await page.textContent('#eq-file-count-badge'), 'No neurons');
});

test('every switch to the population view clears its cached neuron list', async () => {
  for (let visit = 0; visit < 2; visit += 1) {
    await page.click('.nav-item[data-view="main"]');
    await page.evaluate(() => {
      window.populationState = { cachedNeurons: [{ id: 1, name: 'n1' }] };
    });
    await page.click('.nav-item[data-view="population"]');
    assert.equal(await page.evaluate(() => window.populationState.cachedNeurons), null, `visit ${visit + 1}`);
  }
  await page.evaluate(() => delete window.populationState);
  await page.click('.nav-item[data-view="main"]');
});

test('the vertex filter hands its selected value to the data explorer', async () => {
  await page.evaluate(() => {
    window.filterCalls = [];
    window.filterVertexTable = (value) => window.filterCalls.push(value);
  });
  await page.click('.nav-item[data-view="data"]');
  // The table and its filter show once a tree is shown; no tree is loaded here.
  await page.evaluate(() => {
    document.getElementById('data-content').style.display = 'block';
  });
  await page.selectOption('#vertex-filter', 'branch');
  assert.deepEqual(await page.evaluate(() => window.filterCalls), ['branch']);
  await page.click('.nav-item[data-view="main"]');
});

test('every control wired by name is in the markup and reaches a function the page publishes', async () => {
  const broken = await page.evaluate(async () => {
    const { WINDOW_WIRING } = await import('/dist/main.js');
    return WINDOW_WIRING.filter(([id, , fn]) => !document.getElementById(id) || typeof window[fn] !== 'function').map(
      ([id, , fn]) => `${id} -> ${fn}`,
    );
  });
  assert.deepEqual(broken, []);
});

test('switchPage shows the CSV page and returns to the main page', async () => {
  await page.evaluate(() => window.switchPage('hexplot'));
  assert.equal(await page.isVisible('#page-hexplot'), true);
  assert.equal(await page.isVisible('#page-batch'), false);
  await page.evaluate(() => window.switchPage('batch'));
  assert.equal(await page.isVisible('#page-batch'), true);
});

test('the log viewer shows the page\'s own start-up line as plain text', async () => {
  await page.click('.nav-item[data-view="settings"]');
  await page.click('#view-logs-btn');
  await page.waitForFunction(() => document.querySelectorAll('#log-viewer-output .log-line').length > 0);
  const text = await page.textContent('#log-viewer-output');
  assert.match(text, /Trace logging enabled/);
  assert.equal(await page.isVisible('#settings-instructions'), false);
  // Markup in a log line stays text.
  await page.evaluate(() => window.__fakeShell.lines.push('INFO <b id="injected">bold</b>'));
  await page.waitForFunction(() => document.querySelector('#log-viewer-output').textContent.includes('<b id="injected">'));
  assert.equal(await page.$('#injected'), null);
  await page.click('#log-viewer-close-btn');
  assert.equal(await page.isVisible('#log-viewer-panel'), false);
});

test('helper mode outlines controls, shows a tooltip and is switched off by an outside press', async () => {
  await page.click('.nav-item[data-view="main"]');
  await page.click('#neuro-helper-toggle');
  assert.equal(await page.isVisible('#neuro-mascot-card'), true);
  assert.equal(await page.getAttribute('#neuro-helper-toggle', 'title'), 'Disable neuroscience helper');
  await page.hover('.nav-item[data-view="plot"]');
  const tooltip = await page.waitForSelector('.neuro-helper-tooltip');
  assert.equal(await tooltip.$eval('.neuro-helper-tooltip-title', (e) => e.textContent), 'Hexplot');
  await page.fill('#neuro-mascot-card-search', 'lambda');
  const shown = await page.$$eval('.neuro-mascot-card-glossary-item', (items) =>
    items.filter((i) => i.style.display !== 'none').map((i) => i.firstChild.textContent),
  );
  assert.deepEqual(shown, ['Eigenvalues (lambda 1, 2, 3)', 'Anisotropy', 'Planarity', 'Linearity']);
  assert.equal(await page.evaluate(() => localStorage.getItem('selvane-helper-enabled')), '1');
  await page.mouse.click(900, 600);
  assert.equal(await page.isVisible('#neuro-mascot-card'), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('selvane-helper-enabled')), '0');
});

test('a failed command shows its error text in a notification', async () => {
  await page.click('.nav-item[data-view="settings"]');
  await page.click('#export-logs-btn');
  await page.waitForSelector('#app-notification', { state: 'visible' });
  assert.equal(await page.textContent('#app-notification'), 'Failed to export logs: No log files found');
});

test('the page logged no console errors', () => {
  assert.deepEqual(consoleErrors, []);
});
