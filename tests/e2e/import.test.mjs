// Headless Chromium against `selvane --headless`: a folder of real reconstructions is loaded and
// imported through the page's command bridge; the progress events of each command arrive before its
// reply; the choosers and preset files are answered from the dialog answer file.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { chromium, chromiumArgs, chromiumPath, dataDir, makeHome, startHeadless, closeSession } from "./support.mjs";

describe("import through the page's bridge", () => {
  let home;
  let app;
  let browser;
  let page;
  let preset;
  let database;
  const folder = path.join(dataDir, "neurom");

  before(async () => {
    home = makeHome("selvane-e2e-import-");
    const answers = path.join(home.home, "dialog-answers.json");
    preset = path.join(home.home, "figure");
    database = path.join(home.home, "import.db");
    // In call order: the database to create, the folder chooser, the preset save, the preset load,
    // then a cancelled folder chooser.
    writeFileSync(answers, JSON.stringify([database, [folder], preset, `${preset}.json`, null]));
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answers });
    const url = await app.url;
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
    page = await browser.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.__SELVANE_SHELL__ !== undefined);
  });

  after(() => closeSession({ browser, app, home }));

  // Runs a command with a listener on `event`; answers the order of events and the reply.
  async function withEvents(event, command, args) {
    return page.evaluate(async ({ event, command, args }) => {
      const shell = window.__SELVANE_SHELL__;
      const order = [];
      const unlisten = await shell.listen(event, (envelope) => order.push({ event: envelope.payload ?? envelope }));
      try {
        const reply = await shell.invoke(command, args);
        order.push({ reply });
      } catch (e) {
        order.push({ error: String(e) });
      } finally {
        unlisten();
      }
      return order;
    }, { event, command, args });
  }

  test("load-progress events arrive before the reply of load_directory", async () => {
    const order = await withEvents("load-progress", "load_directory", { directoryPath: folder });
    const reply = order.at(-1).reply;
    assert.ok(reply, JSON.stringify(order.at(-1)));
    assert.equal(reply.success, true);
    assert.ok(reply.totalCount >= 5);
    const events = order.slice(0, -1).map((o) => o.event);
    assert.equal(events.length, reply.totalCount + 2, "scanning, one per file, complete");
    assert.deepEqual(events[0], { current: 0, total: 0, phase: "scanning", currentFile: "" });
    assert.deepEqual(events.at(-1), { current: reply.totalCount, total: reply.totalCount, phase: "complete", currentFile: "" });
    assert.ok(events.slice(1, -1).every((e) => e.phase === "parsing"));
  });

  test("import-progress events arrive before the reply of import_files", async () => {
    const created = await page.evaluate(() => window.__SELVANE_SHELL__.invoke("create_database_file"));
    assert.equal(created, database);
    const files = await page.evaluate(() => window.__SELVANE_SHELL__.invoke("get_loaded_files"));
    const parsed = files.filter((f) => f.parsed).map((f) => f.id);
    const order = await withEvents("import-progress", "import_files", { request: { fileIds: parsed } });
    const reply = order.at(-1).reply;
    assert.ok(reply, JSON.stringify(order.at(-1)));
    assert.equal(reply.importedCount + reply.errorCount, parsed.length, JSON.stringify(reply));
    const events = order.slice(0, -1).map((o) => o.event);
    assert.ok(events.some((e) => e.phase === "computing_quadrics"));
    assert.ok(events.some((e) => e.phase === "storing"));
    assert.deepEqual(events.at(-1), {
      current: parsed.length, total: parsed.length, currentFile: "", status: "complete", phase: "complete",
    });
    const listed = await page.evaluate(() => window.__SELVANE_SHELL__.invoke("list_neurons_db"));
    assert.equal(listed.neurons.length, reply.importedCount);
  });

  test("choosers and presets are answered from the answer file", async () => {
    const result = await page.evaluate(async () => {
      const shell = window.__SELVANE_SHELL__;
      const folders = await shell.invoke("select_multiple_directories");
      const saved = await shell.invoke("save_preset_file", { content: "{\n  \"a\": 1\n}" });
      const loaded = await shell.invoke("load_preset_file");
      const cancelled = await shell.invoke("select_directory");
      return { folders, saved, loaded, cancelled };
    });
    assert.deepEqual(result.folders, [folder]);
    assert.equal(result.saved, `${preset}.json`);
    assert.ok(existsSync(`${preset}.json`));
    assert.equal(readFileSync(`${preset}.json`, "utf8"), "{\n  \"a\": 1\n}");
    assert.equal(result.loaded, "{\n  \"a\": 1\n}");
    assert.equal(result.cancelled, null);
  });
});
