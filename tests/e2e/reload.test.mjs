// A reload of the page while an import holds the database, in headless Chromium against
// `selvane --headless`: the new page shows the running import with its progress and Stop, Stop ends it
// cancelled, and once the database is closed no view lists a neuron of it, even when a read of the
// neuron list that was asked for before the close is answered after it. Screenshots go to
// build/test-output/ for a person to look at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeSession,
  makeHome,
  outputDir,
  pageCalls,
  recordNotifications,
  scaled,
  startSession,
  windowSize,
  writeGeneratedCells,
} from "./support.mjs";

// Cells of four branches of 200 samples each: their import lasts some thirty times as long as the
// reload that must come up while it runs (on an 8-core machine the reloaded page stopped it after
// 20 to 30 of the 800 files, and after fewer when the machine was loaded).
const FILES = 800;
const SAMPLES = 200;

function storedNeurons(dbPath) {
  return Number(execFileSync("sqlite3", [dbPath, "SELECT COUNT(*) FROM neurons"], { encoding: "utf8" }).trim());
}

describe("a reload of the page while an import runs", () => {
  const session = {};
  let page;
  let folder;
  let dbPath;
  const pageErrors = [];
  const calls = pageCalls(() => page);

  async function shot(name) {
    mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: path.join(outputDir, name) });
  }

  // What every view that lists the open database's neurons shows now.
  function listedNeurons() {
    return page.evaluate(async () => {
      const { appState } = await import("/dist/main.js");
      const text = (id) => document.getElementById(id)?.textContent ?? null;
      return {
        panel: document.querySelectorAll("#ws-database-list .ws-neuron-item").length,
        count: text("ws-database-count"),
        status: text("ws-database-status"),
        summary: document.querySelectorAll("#ws-post-db-neuron-list .ws-post-db-row").length,
        dropDown: [...document.querySelectorAll("#main-file-select option")].filter((o) => o.value.startsWith("db:")).length,
        dbNeurons: appState.dbNeurons.length,
      };
    });
  }

  // Routes the page's next socket: replies to its reads of the neuron list that come after it sent
  // Stop are held back until the returned function is called.
  async function holdListRepliesAfterStop() {
    let holding = false;
    let release = () => {};
    await page.routeWebSocket(/\/ipc$/, (ws) => {
      const server = ws.connectToServer();
      const listIds = new Set();
      const held = [];
      ws.onMessage((message) => {
        const call = JSON.parse(message);
        if (call.cmd === "list_neurons_db") listIds.add(call.id);
        if (call.cmd === "cancel_operation") holding = true;
        server.send(message);
      });
      server.onMessage((message) => {
        if (holding && listIds.has(JSON.parse(message).id)) held.push(message);
        else ws.send(message);
      });
      release = () => {
        holding = false;
        for (const message of held.splice(0)) ws.send(message);
      };
    });
    return () => release();
  }

  before(async () => {
    session.home = makeHome("selvane-e2e-reload-");
    folder = path.join(session.home.home, "cells");
    writeGeneratedCells(folder, FILES, SAMPLES);
    dbPath = path.join(session.home.home, "imp.db");
    const answers = path.join(session.home.home, "dialog-answers.json");
    writeFileSync(answers, JSON.stringify([dbPath]));
    Object.assign(
      session,
      await startSession(session.home, {
        dialogAnswers: answers,
        viewport: windowSize,
        pageErrors,
        dialogs: [],
        initScripts: [recordNotifications],
        readyTimeout: scaled(20000),
      }),
    );
    page = session.page;
  });

  after(() => closeSession(session));

  test("the reloaded page shows the running import with its progress and Stop, and Stop ends it cancelled", async () => {
    await page.click("#ws-new-db-btn");
    await calls.waitNote("Created new database - you can now import files");
    // The import is started as the Data Loader starts it, then the page is reloaded once it stores.
    await page.evaluate(async (folder) => {
      const shell = window.__SELVANE_SHELL__;
      await shell.invoke("add_import_batch", { directoryPath: folder, defaultMetadata: { species: "rat", brainRegion: "cortex", extra: {} } });
      const fileIds = (await shell.invoke("get_loaded_files")).filter((f) => f.parsed).map((f) => f.id);
      let storing;
      const stored = new Promise((resolve) => (storing = resolve));
      await shell.listen("import-progress", (e) => {
        if (e.payload.phase === "storing" && e.payload.current >= 2) storing();
      });
      void shell.invoke("import_files", { request: { fileIds } });
      await stored;
    }, folder);
    // The reloaded page's reads of the neuron list that answer after the Stop are held back until the
    // screenshot is taken: the progress box stays while the page waits for them.
    const release = await holdListRepliesAfterStop();
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');

    // Stop is pressed as soon as the reloaded page hears the import's next event, after its own
    // listener (subscribed when the page started) has shown it; what the page shows then is kept.
    const atStop = await page.evaluate((limit) => {
      window.__statusTexts = [];
      const text = document.getElementById("ws-progress-text");
      new MutationObserver(() => window.__statusTexts.push(text.textContent)).observe(text, { childList: true, characterData: true, subtree: true });
      return new Promise((resolve) => {
        let pressed = false;
        setTimeout(() => resolve(null), limit);
        void window.__SELVANE_SHELL__.listen("import-progress", () => {
          if (pressed) return;
          pressed = true;
          const stop = document.getElementById("ws-stop-operation-btn");
          const seen = {
            open: document.getElementById("ws-progress-modal").classList.contains("active"),
            title: document.getElementById("ws-progress-title").textContent,
            count: document.getElementById("ws-progress-count").textContent,
            stop: { visible: stop.checkVisibility(), enabled: !stop.disabled, label: stop.textContent },
          };
          stop.click();
          resolve(seen);
        });
      });
    }, scaled(20000));
    assert.ok(atStop, "the reloaded page heard no event of the import");
    assert.equal(atStop.open, true);
    assert.equal(atStop.title, "Importing Files");
    assert.match(atStop.count, new RegExp(`^\\d+/${FILES}$`));
    assert.deepEqual(atStop.stop, { visible: true, enabled: true, label: "Stop" });
    const modal = page.locator("#ws-progress-modal.active");
    await modal.waitFor({ timeout: scaled(20000) });
    await shot("reload-import-progress.png");
    await calls.clearNotes();
    release();
    await modal.waitFor({ state: "hidden", timeout: scaled(60000) });
    const statusTexts = await page.evaluate(() => window.__statusTexts);
    const stopping = statusTexts.indexOf("Stopping...");
    assert.ok(stopping >= 0 && statusTexts.indexOf("Cancelled", stopping) > stopping, statusTexts.join(" | "));
    assert.equal((await calls.waitNote("Import cancelled")).type, "warning");

    // What the import stored before it stopped is listed, and the database is marked as changed.
    const stored = storedNeurons(dbPath);
    assert.ok(stored > 0 && stored < FILES, `stopped midway: ${stored} of ${FILES}`);
    await calls.dataPage();
    const shown = await listedNeurons();
    assert.equal(shown.panel, stored);
    assert.equal(shown.count, `${stored} neurons`);
    assert.equal(shown.status, "imp.db *");
    assert.equal(shown.dbNeurons, stored);
    await shot("reload-import-stopped.png");
    assert.deepEqual(pageErrors, []);
  });

  test("after Close no view lists a neuron, though a read of the list asked for before is answered after it", async () => {
    // Replies of the list read are held back until the reply of the close has reached the page, as when
    // both waited behind an import and the read's longer answer was written last.
    const held = [];
    let holding = false;
    const listIds = new Set();
    let closeAnswered;
    const closed = new Promise((resolve) => (closeAnswered = resolve));
    let listHeld;
    const listWaits = new Promise((resolve) => (listHeld = resolve));
    await page.routeWebSocket(/\/ipc$/, (ws) => {
      const server = ws.connectToServer();
      let closeId = null;
      ws.onMessage((message) => {
        const call = JSON.parse(message);
        if (holding && call.cmd === "list_neurons_db") listIds.add(call.id);
        if (call.cmd === "close_database") closeId = call.id;
        server.send(message);
      });
      server.onMessage((message) => {
        const reply = JSON.parse(message);
        if (reply.id !== undefined && listIds.has(reply.id)) {
          held.push(message);
          listHeld();
          return;
        }
        ws.send(message);
        if (closeId !== null && reply.id === closeId) {
          for (const late of held.splice(0)) ws.send(late);
          closeAnswered();
        }
      });
    });
    await page.reload();
    await page.waitForSelector('body[data-ready="true"]');
    await calls.dataPage();
    const stored = storedNeurons(dbPath);
    await page.waitForFunction((n) => document.querySelectorAll("#ws-database-list .ws-neuron-item").length === n, stored);

    holding = true;
    await page.evaluate(() => void window.refreshWorkspaceNeurons());
    await listWaits;
    await calls.clearNotes();
    await page.click("#ws-close-db-toolbar-btn");
    await closed;
    await calls.waitNote("Database closed");
    // The late answer has reached the page once a later call's answer has.
    await calls.invoke("get_log_level");
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.deepEqual(await listedNeurons(), {
      panel: 0,
      count: "0 neurons",
      status: "No database",
      summary: 0,
      dropDown: 0,
      dbNeurons: 0,
    });
    await shot("reload-after-close.png");
    assert.deepEqual(pageErrors, []);
  });
});
