// The Data Loader and the metadata editor agree on a custom field, and the Data Loader's panel shows
// what the back end holds after a reload; in headless Chromium against `selvane --headless`. A value
// of the field "experiment_id" typed in the batch editor and in the import preview is stored under
// that name, shown by the metadata editor of stored neurons, and one key remains after an edit there
// (also for a value an earlier build kept under "experimentId"). Fields named "__proto__" or with a
// quotation mark keep their values in the same places, and "Apply to All" applies every field.
// Screenshots go to build/test-output/.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeSession,
  dataDir,
  makeHome,
  recordNotifications,
  root,
  scaled,
  startSession,
  waitNotification,
  windowSize,
} from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");

function sql(dbPath, query) {
  return execFileSync("sqlite3", [dbPath, query], { encoding: "utf8" }).trim();
}

describe("custom metadata fields in the Data Loader, and its panel after a reload", () => {
  let home;
  let app;
  let browser;
  let page;
  let answers;
  let dbPath;
  let folder;
  const pageErrors = [];

  const answer = (...values) => writeFileSync(answers, JSON.stringify(values));
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]);
  const clearNotes = () => page.evaluate(() => (window.__notes.length = 0));
  const shot = (name) => page.screenshot({ path: path.join(outputDir, `loader-fields-${name}.png`) });
  const neuronItem = (name) =>
    page.locator("#ws-database-list .ws-neuron-item").filter({ has: page.locator(".ws-neuron-name", { hasText: name }) });
  const metadataOf = (name) => sql(dbPath, `SELECT coalesce(metadata, 'NULL') FROM neurons WHERE name = '${name}'`);

  /** The input of the metadata table's row holding `cell` in the column headed `header`. */
  async function columnInput(cell, header) {
    const column = (await page.locator("#ws-metadata-thead th").allTextContents()).indexOf(header);
    assert.ok(column > 1, `the table has a column ${header}`);
    return page.locator(`#ws-metadata-tbody tr:has(td:text-is("${cell}"))`).locator("td").nth(column).locator("input");
  }

  const experimentInput = (cell) => columnInput(cell, "Experiment ID");

  /** Opens the metadata editor for the one neuron `name`; answers its row's input of the column `header`. */
  async function editorRow(name, header = "Experiment ID") {
    await page.evaluate(() => window.refreshWorkspaceNeurons());
    for (const item of await page.locator("#ws-database-list .ws-neuron-item.selected").all()) await item.click();
    await neuronItem(name).click();
    await page.click("#ws-edit-metadata-btn");
    await page.locator("#ws-metadata-modal.active").waitFor();
    return columnInput(name, header);
  }

  async function saveEditor() {
    await clearNotes();
    await page.click("#ws-confirm-import-btn");
    await waitNotification(page, /^Metadata updated for 1 neurons$/);
  }

  before(async () => {
    mkdirSync(outputDir, { recursive: true });
    home = makeHome("selvane-loader-fields-e2e-");
    answers = path.join(home.home, "dialog-answers.json");
    answer();
    dbPath = path.join(home.home, "fields.db");
    folder = path.join(home.home, "cells");
    mkdirSync(folder);
    for (const rel of ["neurom/Neuron.swc", "neurom/simple.swc"]) {
      copyFileSync(path.join(dataDir, rel), path.join(folder, path.basename(rel)));
    }
    ({ app, browser, page } = await startSession(home, {
      dialogAnswers: answers,
      viewport: windowSize,
      pageErrors,
      dialogs: [],
      initScripts: [recordNotifications],
      readyTimeout: scaled(30000),
    }));
  });

  after(() => closeSession({ browser, app, home }));

  test("a custom field typed in the Data Loader is stored under its name and edited there with one key", async () => {
    await invoke("create_metadata_field", {
      fieldName: "experiment_id",
      displayName: "Experiment ID",
      fieldType: "text",
      isEnabled: true,
      isRequired: false,
      displayOrder: 20,
    });
    answer(dbPath);
    await page.click("#ws-new-db-btn");
    await waitNotification(page, /^Created new database/);
    await page.click("#ws-continue-data-btn");

    // The batch editor: a default for the folder.
    answer([folder]);
    await page.click("#ws-directory-list .ws-add-dir-btn");
    await waitNotification(page, /^Added 1 directory: 2 files loaded/);
    const editor = page.locator("#ws-batch-metadata-overlay");
    await editor.getByLabel("Experiment ID").fill("E1");
    await editor.getByRole("button", { name: "Save Metadata" }).click();
    await waitNotification(page, "Batch metadata saved");

    // The import preview: the default shown, another value typed for one file.
    await page.click("#ws-select-all-dir-btn");
    await page.click("#ws-import-btn");
    await page.locator("#ws-metadata-modal.active").waitFor();
    assert.equal(await (await experimentInput("Neuron.swc")).inputValue(), "E1");
    await (await experimentInput("simple.swc")).fill("E2");
    await shot("1-preview");
    await clearNotes();
    await page.click("#ws-confirm-import-btn");
    await waitNotification(page, /^Imported 2 files/, scaled(120000));
    assert.equal(metadataOf("Neuron"), '{"experiment_id":"E1"}');
    assert.equal(metadataOf("simple"), '{"experiment_id":"E2"}');

    // The metadata editor shows what was typed; clearing it leaves no key behind.
    const typed = await editorRow("Neuron");
    assert.equal(await typed.inputValue(), "E1");
    await shot("2-editor");
    await typed.fill("");
    await saveEditor();
    assert.equal(metadataOf("Neuron"), "NULL");

    // A value an earlier build stored under the camelCase spelling is shown, and an edit leaves one key.
    await invoke("update_neuron_metadata", {
      neuronId: Number(sql(dbPath, "SELECT id FROM neurons WHERE name = 'simple'")),
      metadata: { experiment_id: null, experimentId: "OLD" },
    });
    assert.equal(metadataOf("simple"), '{"experimentId":"OLD"}');
    const old = await editorRow("simple");
    assert.equal(await old.inputValue(), "OLD");
    await old.fill("NEW");
    await saveEditor();
    assert.equal(metadataOf("simple"), '{"experiment_id":"NEW"}');
    assert.deepEqual(pageErrors, []);
  });

  test("after a reload the Data Loader's panel shows the folders the back end holds", async () => {
    const held = await invoke("get_import_batches");
    assert.equal(held.length, 1);
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]', { timeout: scaled(30000) });
    await page.click("#ws-continue-data-btn");
    const batch = page.locator("#ws-directory-list .ws-batch");
    await batch.first().waitFor();
    assert.equal(await batch.count(), 1);
    assert.equal(await batch.locator(".ws-batch-name").textContent(), "cells");
    assert.equal(await batch.locator(".ws-batch-count").textContent(), "2/2 files");
    assert.deepEqual(await batch.locator(".ws-file-name").allTextContents(), ["Neuron", "simple"]);
    assert.equal(await page.textContent("#ws-directory-count"), "2 files (1 dir)");
    await shot("3-after-reload");

    // Adding another folder appends to what is shown, as before the reload.
    const second = path.join(home.home, "more");
    mkdirSync(second);
    copyFileSync(path.join(dataDir, "neurom/strahler.swc"), path.join(second, "strahler.swc"));
    answer([second]);
    await clearNotes();
    await page.click("#ws-directory-list .ws-add-dir-btn");
    await waitNotification(page, /^Added 1 directory: 1 files loaded/);
    assert.deepEqual(await page.locator("#ws-directory-list .ws-batch-name").allTextContents(), ["cells", "more"]);
    assert.deepEqual(pageErrors, []);
  });

  test("fields named __proto__ and with a quotation mark keep their values through the batch editor, Apply to All, the import and the metadata editor", async () => {
    // The field with the quotation mark comes first in the "Apply to all" bar, the species after it.
    for (const [fieldName, displayName, displayOrder] of [['qu"ote', "Quote", 0], ["__proto__", "Proto", 21]]) {
      await invoke("create_metadata_field", { fieldName, displayName, fieldType: "text", isEnabled: true, isRequired: false, displayOrder });
    }
    // The batch editor that the folder added last opens on its own is closed as it was left.
    const editor = page.locator("#ws-batch-metadata-overlay");
    if (await editor.waitFor({ timeout: scaled(5000) }).then(() => true, () => false)) {
      await editor.getByRole("button", { name: "Cancel" }).click();
    }
    const odd = path.join(home.home, "odd");
    mkdirSync(odd);
    copyFileSync(path.join(dataDir, "neurom/strahler.swc"), path.join(odd, "odd.swc"));
    answer([odd]);
    await clearNotes();
    await page.click("#ws-directory-list .ws-add-dir-btn");
    await waitNotification(page, /^Added 1 directory: 1 files loaded/);
    await editor.getByLabel("Proto", { exact: true }).fill("P1");
    await editor.getByLabel("Quote", { exact: true }).fill("Q1");
    await editor.getByRole("button", { name: "Save Metadata" }).click();
    await waitNotification(page, "Batch metadata saved");

    await page.locator("#ws-directory-list .ws-file-item", { has: page.locator(".ws-file-name", { hasText: /^odd$/ }) }).click();
    await page.click("#ws-import-btn");
    await page.locator("#ws-metadata-modal.active").waitFor();
    assert.equal(await (await columnInput("odd.swc", "Proto")).inputValue(), "P1");
    assert.equal(await (await columnInput("odd.swc", "Quote")).inputValue(), "Q1");
    const bar = page.locator("#ws-global-inputs-container");
    await bar.getByPlaceholder("Quote", { exact: true }).fill("Q2");
    await bar.getByPlaceholder("Species", { exact: true }).fill("rat");
    await clearNotes();
    await page.click("#ws-apply-global-btn");
    await waitNotification(page, "Applied global metadata to all files");
    assert.equal(await (await columnInput("odd.swc", "Quote")).inputValue(), "Q2");
    assert.equal(await (await columnInput("odd.swc", "Species")).inputValue(), "rat");
    await shot("4-odd-names-preview");
    await clearNotes();
    await page.click("#ws-confirm-import-btn");
    await waitNotification(page, /^Imported 1 files/, scaled(120000));
    const stored = () => JSON.parse(metadataOf("odd"));
    const entries = (metadata) => Object.entries(metadata).sort(([a], [b]) => (a < b ? -1 : 1));
    assert.deepEqual(entries(stored()), [["__proto__", "P1"], ['qu"ote', "Q2"]]);
    assert.equal(sql(dbPath, "SELECT species FROM neurons WHERE name = 'odd'"), "rat");

    // The metadata editor of stored neurons shows the value and writes it under the field's own key.
    const proto = await editorRow("odd", "Proto");
    assert.equal(await proto.inputValue(), "P1");
    assert.equal(await (await columnInput("odd", "Quote")).inputValue(), "Q2");
    await proto.fill("P3");
    await saveEditor();
    assert.deepEqual(entries(stored()), [["__proto__", "P3"], ['qu"ote', "Q2"]]);
    assert.deepEqual(pageErrors, []);
  });
});
