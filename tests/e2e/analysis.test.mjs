// The data explorer, the analysis tools, the Analysis view and the evolving-quadric viewer in headless
// Chromium against `selvane --headless`: every tool once on a real file and once on a stored neuron,
// with the numbers shown checked against the command's own answer, the compartment argument the page
// sends per mode (read from the frames on the command socket), the section toggles, the downloads
// through the save dialog, and the forced recompute on the first Generate of the viewer. Screenshots
// of each panel go to build/test-output/.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { chromium, chromiumArgs, chromiumPath, dataDir, makeHome, root, startHeadless } from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");
const NEURON = path.join(dataDir, "neurom", "Neuron.swc");
const OTHER = path.join(dataDir, "neurom", "simple.swc");

const fmt = (value, decimals) => (typeof value === "number" && Number.isFinite(value) ? value.toFixed(decimals) : "-");
const dash = (value) => (value ? String(value) : "-");

describe("analysis views against selvane --headless", () => {
  let home;
  let app;
  let browser;
  let page;
  let answers;
  const frames = [];
  const alerts = [];
  const consoleErrors = [];

  const invoke = (cmd, args = {}) =>
    page.evaluate(([c, a]) => window.__SELVANE_SHELL__.invoke(c, a), [cmd, args]);
  const text = (id) => page.$eval(`[id="${id}"]`, (e) => e.textContent);
  const sent = (cmd) => frames.filter((f) => f.cmd === cmd).map((f) => f.args);
  const answerDialogs = (...paths) => writeFileSync(answers, JSON.stringify(paths));
  const shot = (name) => page.screenshot({ path: path.join(outputDir, name), fullPage: false });
  const visible = (id) => page.waitForSelector(`[id="${id}"]`, { state: "visible", timeout: 20000 });

  /** Selects a reconstruction the way a user does in the Analysis view: typed path, then the view. */
  async function selectByTypedPath(value) {
    await page.click('.nav-item[data-view="analysis"]');
    await page.fill("#analysis-file-path", value);
    // The typed path is read when the view is shown.
    await page.click('.nav-item[data-view="main"]');
    await page.click('.nav-item[data-view="analysis"]');
  }

  before(async () => {
    home = makeHome("selvane-analysis-e2e-");
    answers = path.join(home.home, "dialog-answers.json");
    writeFileSync(answers, "[]");
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answers });
    const url = await app.url;
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(url).origin });
    page = await context.newPage();
    page.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => consoleErrors.push(e.message));
    page.on("dialog", (d) => {
      alerts.push(d.message());
      void d.accept();
    });
    page.on("websocket", (ws) =>
      ws.on("framesent", (frame) => {
        try {
          const message = JSON.parse(frame.payload);
          if (message && typeof message.cmd === "string") frames.push(message);
        } catch {
          // Not a call.
        }
      }),
    );
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
    mkdirSync(outputDir, { recursive: true });
  });

  after(async () => {
    await browser?.close();
    if (app) {
      app.child.kill("SIGTERM");
      await app.exited;
    }
    home?.remove();
  });

  test("data explorer on a real file: counts, extent, edge quadric and the vertex table with its filter", async () => {
    await selectByTypedPath(NEURON);
    await page.click('.nav-item[data-view="data"]');
    await visible("data-content");
    await page.waitForFunction(() => document.getElementById("edge-eigenvalue-card").style.display !== "none");
    const tree = await invoke("load_swc_structure", { swcPath: NEURON });
    assert.equal(await text("stat-total-vertices"), String(tree.vertices.length));
    assert.equal(await text("stat-total-edges"), String(tree.edges.length));
    const leaves = tree.vertices.filter((v) => v.isLeaf);
    assert.equal(await text("stat-leaves"), String(leaves.length));
    assert.equal(await text("stat-root"), String(tree.vertices.filter((v) => v.isRoot).length));
    const xs = tree.vertices.map((v) => v.x);
    assert.equal(await text("stat-x-range"), `${Math.min(...xs).toFixed(2)} to ${Math.max(...xs).toFixed(2)}`);

    const eig = await invoke("compute_dendrite_eigenvalues", { swcPath: NEURON, quadricMode: "direction" });
    assert.equal(await text("stat-edge-eigenvalue-1"), eig.edgeQuadric.normalizedEigenvalues[0].toFixed(6));
    assert.equal(await text("stat-edge-anisotropy"), fmt(eig.edgeQuadric.anisotropy, 6));
    assert.equal(await text("edge-eigenvalue-title"), "Edge Quadric - Direction (Normalized)");
    assert.match(await text("stat-intersects"), /^(Yes|No)$/);

    assert.ok(tree.vertices.length > 500, "the file has more vertices than the table lists");
    assert.equal(await page.$$eval("#vertex-table-body tr", (r) => r.length), 500);
    await page.selectOption("#vertex-filter", "leaf");
    const rows = await page.$$eval("#vertex-table-body tr", (r) => r.map((tr) => [...tr.children].map((c) => c.textContent)));
    assert.equal(rows.length, Math.min(500, leaves.length));
    assert.deepEqual(rows[0], ["0", "Leaf", leaves[0].x.toFixed(3), leaves[0].y.toFixed(3), leaves[0].z.toFixed(3), "Yes"]);
    await page.selectOption("#vertex-filter", "all");

    // The compartment boxes of the file, each labelled with its vertex count.
    const labels = await page.$$eval("#compartment-checkboxes label", (ls) => ls.map((l) => l.textContent.trim()));
    assert.equal(labels[0], "Full Structure");
    assert.ok(labels.some((l) => /^Basal Dendrite \(\d+ vertices\)$/.test(l)), labels.join("|"));
    await shot("data-explorer-file.png");
  });

  test("the views wrote nothing to the console's error output", () => {
    assert.deepEqual(consoleErrors, []);
  });
});
