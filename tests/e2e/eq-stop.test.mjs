// The Evolving Quadric view recomputes stored quadrics on its first Generate, and paths when none
// are stored; a Stop pressed in another page (which shows the running work with its Stop button)
// ends that recompute part way. In headless Chromium against `selvane --headless`, on a database of
// generated cells in a temporary home: the view says it stopped instead of drawing the curves done
// so far, keeps no quadric mode as computed, and the next Generate recomputes with force and draws
// every chosen neuron. Screenshots go to build/test-output/ for a person to look at.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  closeSession,
  makeHome,
  openPage,
  outputDir,
  pageCalls,
  recordCalls,
  recordNotifications,
  scaled,
  startSession,
  windowSize,
  writeGeneratedCells,
} from "./support.mjs";

// The other page presses Stop on the first progress event of the second neuron: the recompute then has
// 148 neurons ahead (seconds of work on any machine), and the Stop reaches it within a few structures.
const CELLS = 150;

describe("a recompute of the Evolving Quadric view stopped from another page", () => {
  const session = {};
  let page;
  let other;
  const frames = [];
  const pageErrors = [];
  const calls = pageCalls(() => page);
  const shot = (p, name) => p.screenshot({ path: path.join(outputDir, `eq-stop-${name}.png`) });

  before(async () => {
    mkdirSync(outputDir, { recursive: true });
    const home = makeHome("selvane-e2e-eq-stop-");
    session.home = home;
    // Cells of four branches of 150 samples each.
    const folder = path.join(home.home, "cells");
    writeGeneratedCells(folder, CELLS, 150);
    const answers = path.join(home.home, "dialog-answers.json");
    writeFileSync(answers, JSON.stringify([path.join(home.home, "eq.db")]));
    Object.assign(
      session,
      await startSession(home, {
        dialogAnswers: answers,
        viewport: windowSize,
        pageErrors,
        dialogs: [],
        initScripts: [recordNotifications],
        onPage: (p) => recordCalls(p, frames),
        readyTimeout: scaled(20000),
      }),
    );
    page = session.page;
    await page.click("#ws-new-db-btn");
    await calls.waitNote("Created new database - you can now import files");
    const imported = await page.evaluate(async (dir) => {
      const shell = window.__SELVANE_SHELL__;
      await shell.invoke("add_import_batch", { directoryPath: dir, defaultMetadata: { species: "rat", extra: {} } });
      const fileIds = (await shell.invoke("get_loaded_files")).filter((f) => f.parsed).map((f) => f.id);
      return shell.invoke("import_files", { request: { fileIds } });
    }, folder);
    assert.equal(imported.importedCount, CELLS, JSON.stringify(imported.errors));
    await page.evaluate(() => window.refreshWorkspaceNeurons());
    other = await openPage(session.browser, await session.app.url, { viewport: windowSize, pageErrors });
  });

  after(() => closeSession(session));

  const recomputes = () => frames.filter((f) => f.cmd === "recompute_evolving_quadrics").map((f) => f.args);
  const storedMode = () => page.evaluate(() => localStorage.getItem("selvane.eqLastQuadricMode"));
  const STOPPED = 'Computing the evolving quadrics stopped before it finished (Operation cancelled). Click "Generate Plot" to complete it.';

  // What the stored curves are read with: whole neurons, no filter, the view's quadric mode.
  const STRUCTURES = { metric: null, compartmentMode: null, compartmentTypes: null, quadricMode: "direction" };
  const PATHS = { ...STRUCTURES, criterion: "length" };

  /** The number of neurons that have stored curves of `cmd`. */
  async function neuronsWithCurves(cmd, request) {
    return new Set((await calls.invoke(cmd, request)).curves.map((c) => c.neuronId)).size;
  }

  /**
   * Arms the other page to press its Stop as the user would, from within the page, on the first
   * progress event of the recompute's second neuron: the first neuron's rows are stored by then, and
   * the work still has most of its neurons ahead, however fast the machine. A Stop pressed from the
   * test (after a screenshot, or a Playwright round trip) came after a fast machine had finished.
   */
  async function armStopInOtherPage() {
    await other.evaluate(async () => {
      window.__stopPressed = null;
      let first = null;
      window.__stopUnlisten = await window.__SELVANE_SHELL__.listen("pq-progress", ({ payload }) => {
        first ??= payload.currentNeuron;
        if (window.__stopPressed !== null || payload.currentNeuron === first) return;
        const modal = document.getElementById("ws-progress-modal");
        const button = document.getElementById("ws-stop-operation-btn");
        window.__stopPressed = {
          current: payload.current,
          total: payload.total,
          shown: modal.classList.contains("active") && !button.disabled,
          title: document.getElementById("ws-progress-title").textContent,
        };
        button.click();
      });
    });
  }

  /** Waits for the armed Stop of the other page to be pressed part way, and for the view to say it stopped. */
  async function stopFromOtherPage(name) {
    await other.waitForFunction(() => window.__stopPressed !== null, null, { timeout: scaled(120000) });
    const pressed = await other.evaluate(() => {
      window.__stopUnlisten();
      return window.__stopPressed;
    });
    assert.ok(pressed.shown, "the other page showed the running recompute with its Stop button");
    assert.equal(pressed.title, "Computing Evolving Quadrics");
    assert.ok(pressed.current < pressed.total, `pressed part way: ${JSON.stringify(pressed)}`);
    await other.locator("#ws-progress-modal.active").waitFor({ state: "hidden", timeout: scaled(120000) });
    await shot(other, `${name}-other-page-stopped`);
    await page.waitForSelector("#eq-error", { state: "visible", timeout: scaled(120000) });
    assert.equal(await page.textContent("#eq-error"), STOPPED);
    assert.equal(await page.isVisible("#eq-plotly-container"), false, "no plot of the part that was done");
    assert.equal(await page.evaluate(() => document.getElementById("eq-loading").classList.contains("visible")), false);
    // Nothing counts as computed.
    assert.equal(await storedMode(), null);
    await shot(page, `${name}-stopped`);
  }

  async function waitPlot() {
    await page.waitForSelector("#eq-plotly-container", { state: "visible", timeout: scaled(300000) });
    assert.equal(await page.isVisible("#eq-error"), false);
    assert.equal(await storedMode(), "direction");
    await page.waitForSelector("#eq-plotly-container .main-svg");
  }

  test("the view says the first Generate's recompute stopped, draws nothing, and the next Generate completes it", async () => {
    await calls.nav("evolving-quadric");
    await page.waitForFunction((n) => document.querySelectorAll("#eq-neuron-list input[type=checkbox]").length === n, CELLS);
    await page.click("#eq-select-all-btn");
    assert.equal(await storedMode(), null);

    await armStopInOtherPage();
    await page.click("#eq-generate-btn");
    await stopFromOtherPage("1");
    assert.deepEqual(recomputes(), [{ criterion: null, force: true, quadricMode: "direction" }]);
    // The stop came part way: some neurons have their quadrics, not all of them.
    const done = await neuronsWithCurves("get_hexplot_curves_from_db", STRUCTURES);
    assert.ok(done > 0 && done < CELLS, `stopped part way: ${done} of ${CELLS} neurons`);

    // The next Generate recomputes with force, to the end, and draws every chosen neuron.
    await page.click("#eq-generate-btn");
    await waitPlot();
    assert.deepEqual(recomputes()[1], { criterion: null, force: true, quadricMode: "direction" });
    assert.equal(await neuronsWithCurves("get_hexplot_curves_from_db", STRUCTURES), CELLS, "every neuron has its curves");
    const drawn = frames.filter((f) => f.cmd === "get_hexplot_curves_from_db").at(-1).args;
    const curves = (await calls.invoke("get_hexplot_curves_from_db", drawn)).curves;
    assert.equal(await page.textContent("#eq-curve-count"), `${curves.length} curves`);
    await shot(page, "1-completed");
    assert.deepEqual(pageErrors, []);
  });

  test("a path decomposition stopped part way is not drawn as it stood: the next Generate computes it anew", async () => {
    await page.selectOption("#eq-view-mode", "paths");
    await page.selectOption("#eq-criterion", "length");
    frames.length = 0;
    await armStopInOtherPage();
    await page.click("#eq-generate-btn");
    await stopFromOtherPage("2");
    // The quadrics were known: only the paths were asked for, without force.
    assert.deepEqual(recomputes(), [{ criterion: "length", quadricMode: "direction" }]);
    const done = await neuronsWithCurves("get_path_curves_from_db", PATHS);
    assert.ok(done > 0 && done < CELLS, `stopped part way: ${done} of ${CELLS} neurons`);

    await page.click("#eq-generate-btn");
    await waitPlot();
    assert.deepEqual(recomputes()[1], { criterion: "length", force: true, quadricMode: "direction" });
    assert.equal(await neuronsWithCurves("get_path_curves_from_db", PATHS), CELLS, "every neuron has its paths");
    const drawn = frames.filter((f) => f.cmd === "get_path_curves_from_db").at(-1).args;
    const paths = (await calls.invoke("get_path_curves_from_db", drawn)).curves;
    assert.equal(await page.textContent("#eq-path-count"), `(${paths.length})`);
    await shot(page, "2-completed");
    assert.deepEqual(pageErrors, []);
  });
});
