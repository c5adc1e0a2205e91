// Drives the built population view in headless Chromium with a stand-in shell that can hold back the
// neuron list: what the user picks in the filters while the view reads the stored neurons again
// after a change of them stays picked once the view has read them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeShellScript, launchBrowser, startStaticServer } from './harness.mjs';

let server;
let chrome;
let page;
const pageErrors = [];

/**
 * Installed after the stand-in shell: an open database of four neurons (`window.__stored.neurons`),
 * whose list requests wait while `hold` is set, until `release()` answers them with the list then.
 */
function storedNeurons() {
  const neuron = (id, name, species, brainRegion) => ({
    id,
    name,
    sourceFile: `/cells/${name}.swc`,
    sourceFileExists: true,
    dateImported: null,
    species,
    brainRegion,
    cellType: null,
    strain: null,
    age: null,
    numStructures: 1,
    totalVertices: 10,
    totalEdges: 9,
    wholeTreeVertices: 10,
  });
  const stored = {
    neurons: [neuron(1, 'a', 'rat', 'CA1'), neuron(2, 'b', 'rat', 'CA3'), neuron(3, 'c', 'mouse', 'CA1'), neuron(4, 'd', 'mouse', 'CA3')],
    hold: false,
    held: [],
    release() {
      stored.hold = false;
      for (const answer of stored.held.splice(0)) answer();
    },
  };
  window.__stored = stored;
  const shell = window.__SELVANE_SHELL__;
  const base = shell.invoke;
  shell.invoke = (cmd, args = {}) => {
    if (cmd === 'get_database_status') {
      return Promise.resolve({ isOpen: true, path: '/cells/cells.db', isInMemory: false, hasUnsavedChanges: false, neuronCount: stored.neurons.length });
    }
    if (cmd === 'get_metadata_fields') return Promise.resolve([]);
    if (cmd === 'list_neurons_db') {
      const list = () => ({ success: true, neurons: stored.neurons.map((n) => ({ ...n })), totalNeurons: stored.neurons.length, totalStructures: 4, error: null });
      if (!stored.hold) return Promise.resolve(list());
      return new Promise((resolve) => stored.held.push(() => resolve(list())));
    }
    return base(cmd, args);
  };
}

before(async () => {
  server = await startStaticServer();
  chrome = await launchBrowser();
  page = await chrome.browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.addInitScript(fakeShellScript);
  await page.addInitScript(storedNeurons);
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await chrome?.close();
  await server?.close();
});

const rows = (i) => page.locator(`#pop-${i}-filters .pop-filter-row`);

/** Each filter row of population `i` as [field, operator, value, offered values]. */
const rowsShown = (i) =>
  page.$$eval(`#pop-${i}-filters .pop-filter-row`, (list) =>
    list.map((row) => {
      const value = row.querySelector('.pop-filter-value');
      return [
        row.querySelector('.pop-filter-field').value,
        row.querySelector('.pop-filter-op').value,
        value.value,
        [...value.options].map((o) => o.value).filter((v) => v !== '').join('|'),
      ];
    }),
  );

async function waitOffered(i, value) {
  await page.waitForFunction(
    ([i, v]) => [...document.querySelectorAll(`#pop-${i}-filters .pop-filter-value option`)].some((o) => o.value === v),
    [i, value],
  );
}

test('picks made while the view reads the stored neurons again after an edit stay picked', async () => {
  await page.click('.nav-item[data-view="population"]');
  await rows(0).first().locator('.pop-filter-field').selectOption('species');
  await waitOffered(0, 'rat');
  await rows(0).first().locator('.pop-filter-value').selectOption('rat');
  await page.waitForFunction(() => document.getElementById('pop-0-count').textContent === '2 neurons');
  // Population 2 has its field chosen and its values listed, not yet a value.
  await rows(1).first().locator('.pop-filter-field').selectOption('species');
  await waitOffered(1, 'mouse');

  // A metadata edit moves neuron b to the mice; the view's list request waits.
  await page.evaluate(() => {
    window.__stored.hold = true;
    window.__stored.neurons[1].species = 'mouse';
    window.dispatchEvent(new CustomEvent('storedDataChanged', { detail: { kind: 'neurons', removedNeuronIds: [], path: null } }));
  });
  await page.waitForFunction(() => window.__stored.held.length > 0);

  // Meanwhile the user picks a value in population 2 and starts a second filter in population 1.
  await rows(1).first().locator('.pop-filter-value').selectOption('mouse');
  await page.click('#pop-0-filters + button');
  await rows(0).nth(1).locator('.pop-filter-field').selectOption('brain_region');
  await page.evaluate(() => window.__stored.release());

  const want = {
    0: [
      ['species', 'is', 'rat', 'mouse|rat'],
      ['brain_region', 'is', '', 'CA1|CA3'],
    ],
    1: [['species', 'is', 'mouse', 'mouse|rat']],
    counts: ['1 neurons', '3 neurons'],
    name: 'mouse',
  };
  const shown = () =>
    page.evaluate(() => ({
      counts: [0, 1].map((i) => document.getElementById(`pop-${i}-count`).textContent),
      name: document.getElementById('pop-1-name').value,
      held: window.__stored.held.length,
    }));
  await page
    .waitForFunction(
      (w) => {
        const row = (r) => {
          const value = r.querySelector('.pop-filter-value');
          const offered = [...value.options].map((o) => o.value).filter((v) => v !== '').join('|');
          return [r.querySelector('.pop-filter-field').value, r.querySelector('.pop-filter-op').value, value.value, offered];
        };
        const of = (i) => JSON.stringify([...document.querySelectorAll(`#pop-${i}-filters .pop-filter-row`)].map(row));
        return (
          of(0) === JSON.stringify(w[0]) &&
          of(1) === JSON.stringify(w[1]) &&
          [0, 1].every((i) => document.getElementById(`pop-${i}-count`).textContent === w.counts[i]) &&
          document.getElementById('pop-1-name').value === w.name
        );
      },
      want,
    )
    .catch(async () =>
      assert.fail(
        `population 1 shows ${JSON.stringify(await rowsShown(0))}, population 2 ${JSON.stringify(await rowsShown(1))}, ${JSON.stringify(await shown())}`,
      ),
    );
  // The state the next run reads holds the same filters.
  const filters = await page.evaluate(() => window.populationState.populations.map((p) => p.filters));
  assert.deepEqual(filters, [[{ field: 'species', op: 'is', value: 'rat' }], [{ field: 'species', op: 'is', value: 'mouse' }]]);
});

test('redrawn panels show their filters while the neurons are read again, and count by them', async () => {
  // The populations of the test before: rat (neuron a) and mouse (b, c and d). The view is shown
  // again, so it reads the neurons anew, and a population is added before they are read.
  await page.click('.nav-item[data-view="main"]');
  await page.evaluate(() => (window.__stored.hold = true));
  await page.click('.nav-item[data-view="population"]');
  await page.click('#add-population-btn');
  await page.waitForFunction(() => window.__stored.held.length > 0);
  assert.deepEqual(await rowsShown(0), [['species', 'is', 'rat', 'rat']]);
  assert.deepEqual(await rowsShown(1), [['species', 'is', 'mouse', 'mouse']]);
  // A change of operator meanwhile counts by the filter the row shows.
  await rows(1).first().locator('.pop-filter-op').selectOption('is_not');
  await page.evaluate(() => window.__stored.release());
  await page
    .waitForFunction(() =>
      [0, 1, 2].map((i) => document.getElementById(`pop-${i}-count`).textContent).join('|') === '1 neurons|1 neurons|0 neurons' &&
      document.querySelectorAll('#pop-1-filters .pop-filter-value option').length === 3,
    )
    .catch(async () =>
      assert.fail(`population 2 shows ${JSON.stringify(await rowsShown(1))}, ${await page.textContent('#pop-1-count')}`),
    );
  assert.deepEqual(await rowsShown(0), [['species', 'is', 'rat', 'mouse|rat']]);
  assert.deepEqual(await rowsShown(1), [['species', 'is_not', 'mouse', 'mouse|rat']]);
  assert.deepEqual(await rowsShown(2), [['', 'is', '', '']]);
});

test('the page raised no script errors', () => {
  assert.deepEqual(pageErrors, []);
});
