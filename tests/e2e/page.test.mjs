// The built page in headless Chromium against the real back end (`selvane --headless`): start-up
// without console errors, view and page switching, the log level on both sides, the log viewer
// showing the back end's own log, helper mode and a failed command's notification. Also writes a
// screenshot of the first screen at 1400 x 900 for a person to look at.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { chromium, chromiumArgs, chromiumPath, logDir, makeHome, root, scaled, startHeadless, waitUntil } from "./support.mjs";

// Build output is ignored by git; SELVANE_TEST_OUTPUT puts the screenshot elsewhere.
const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");

const SIDEBAR_VIEWS = ["main", "plot", "hexboxplot", "evolving-quadric", "3d", "data", "population", "analysis", "settings"];

/** Ids of the views and pages that are actually rendered, and the highlighted sidebar items. */
function shown(page) {
  return page.evaluate(() => {
    const rendered = (selector) =>
      [...document.querySelectorAll(selector)].filter((e) => getComputedStyle(e).display !== "none").map((e) => e.id);
    return {
      views: rendered(".view"),
      pages: rendered(".page"),
      nav: [...document.querySelectorAll(".nav-item.active")].map((n) => n.dataset.view),
    };
  });
}

/** The text of the session log file once it contains `needle`. */
async function logFileContaining(home, needle) {
  let text = "";
  await waitUntil(`the session log to hold "${needle}"`, () => {
    const files = readdirSync(logDir(home)).filter((f) => /^selvane-.*\.log$/.test(f));
    assert.equal(files.length, 1, `one session log file: ${files}`);
    text = readFileSync(path.join(logDir(home), files[0]), "utf8");
    return text.includes(needle);
  }, scaled(10000));
  return text;
}

describe("the page against selvane --headless", () => {
  let home;
  let app;
  let browser;
  let page;
  let badExport;
  const consoleErrors = [];

  before(async () => {
    home = makeHome("selvane-page-e2e-");
    // The export's save dialog is answered with a file in a folder that does not exist.
    badExport = path.join(home.home, "no-such-folder", "exported.log");
    const answers = path.join(home.home, "dialog-answers.json");
    writeFileSync(answers, JSON.stringify([badExport]));
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answers });
    const url = await app.url;
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => consoleErrors.push(e.message));
    // What of the 3-D scene is there at the moment the page says it is ready.
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        if (document.body?.dataset.ready !== "true") return;
        observer.disconnect();
        window.__sceneAtReady = {
          script: document.querySelector('script[src$="three-viewer.js"]') !== null,
          published: typeof window.export3DView === "function",
        };
      }).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-ready"] });
    });
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: scaled(20000) });
  });

  after(async () => {
    await browser?.close();
    if (app) {
      app.child.kill("SIGTERM");
      const { code } = await app.exited;
      assert.equal(code, 0, "SIGTERM ends headless mode cleanly");
    }
    home?.remove();
  });

  test("starts on the Data Loader of the main page; screenshot of it at 1400 x 900", async () => {
    assert.equal(await page.title(), "Selvane Desktop - Dendritic Analysis Platform");
    assert.deepEqual(await shown(page), { views: ["main-view"], pages: ["page-batch"], nav: ["main"] });
    // The charting library is not part of the first screen: it is fetched when a chart view is shown.
    assert.equal(await page.evaluate(() => typeof window.Plotly), "undefined");
    mkdirSync(outputDir, { recursive: true });
    await page.screenshot({ path: path.join(outputDir, "page-main-1400x900.png") });
  });

  test("the 3-D scene is not loaded for the first screen, and loads by itself afterwards", async () => {
    assert.deepEqual(await page.evaluate(() => window.__sceneAtReady), { script: false, published: false });
    await page.waitForFunction(() => typeof window.export3DView === "function", null, { timeout: scaled(20000) });
  });

  test("after start the level is trace in the back end, and the page's trace lines reach its log file", async () => {
    assert.equal(await page.evaluate(() => window.__SELVANE_SHELL__.invoke("get_log_level")), "trace");
    // The page logger gates its lines before sending them: a trace line in the file passed both filters.
    // The lines are sent without waiting, so give them a moment to land.
    const log = await logFileContaining(home.home, "Selvane Desktop initializing");
    assert.match(log, /TRACE js: Trace logging enabled module=js:main\n/);
    assert.match(log, /INFO js: Selvane Desktop initializing module=js:main\n/);
    // The settings view asked the back end for its level at set-up.
    assert.equal(await page.inputValue("#log-level-select"), "trace");
  });

  test("every sidebar item shows exactly its own view; the subtree view and both pages switch too", async () => {
    for (const view of SIDEBAR_VIEWS) {
      await page.click(`.nav-item[data-view="${view}"]`);
      assert.deepEqual(await shown(page), { views: [`${view}-view`], pages: ["page-batch"], nav: [view] }, view);
    }
    // Showing the chart views brought the charting library in, once.
    await page.waitForFunction(() => typeof window.Plotly?.newPlot === "function");
    assert.equal(await page.$$eval('script[src="js/plotly.min.js"]', (s) => s.length), 1);
    // The subtree view has no sidebar item; the 3-D viewer opens it, and its back button returns there.
    await page.evaluate(() => window.switchView("subtree"));
    assert.deepEqual((await shown(page)).views, ["subtree-view"]);
    await page.click("#subtree-back-btn");
    assert.deepEqual((await shown(page)).views, ["3d-view"]);
    await page.click('[id="3d-back-btn"]');
    assert.deepEqual((await shown(page)).views, ["main-view"]);

    await page.evaluate(() => window.switchPage("hexplot"));
    try {
      assert.deepEqual((await shown(page)).pages, ["page-hexplot"]);
      assert.equal(await page.isVisible("#page-hexplot h2"), true);
      assert.equal(await page.textContent("#page-hexplot h2"), "Eigenvalue Table Hexplot");
      assert.equal(await page.isVisible(".sidebar"), false);
    } finally {
      await page.evaluate(() => window.switchPage("batch"));
    }
    assert.deepEqual(await shown(page), { views: ["main-view"], pages: ["page-batch"], nav: ["main"] });
  });

  test("the log viewer shows the back end's log with the page's own start-up line", async () => {
    await page.click('.nav-item[data-view="settings"]');
    await page.click("#view-logs-btn");
    assert.equal(await page.isVisible("#log-viewer-panel"), true);
    assert.equal(await page.isVisible("#settings-instructions"), false);
    await page.waitForFunction(() => document.querySelector("#log-viewer-output").textContent.includes("Trace logging enabled"));
    const lines = await page.$$eval("#log-viewer-output > *", (els) => els.map((e) => e.textContent));
    // The back end's own first line and the page's line, as the back end wrote them.
    assert.ok(lines.some((l) => /INFO selvane: Selvane desktop starting \(log level: info\)$/.test(l)), lines.join("\n"));
    const pageLine = lines.find((l) => l.includes("Trace logging enabled"));
    assert.match(pageLine, /TRACE js: Trace logging enabled module=js:main$/);
    await page.click("#log-viewer-close-btn");
    assert.equal(await page.isVisible("#log-viewer-panel"), false);
    assert.equal(await page.isVisible("#settings-instructions"), true);
  });

  test("helper mode shows a tooltip for a sidebar item", async () => {
    await page.click('.nav-item[data-view="main"]');
    await page.click("#neuro-helper-toggle");
    assert.equal(await page.getAttribute("#neuro-helper-toggle", "title"), "Disable neuroscience helper");
    assert.equal(await page.isVisible("#neuro-mascot-card"), true);
    await page.hover('.nav-item[data-view="plot"]');
    const tooltip = await page.waitForSelector(".neuro-helper-tooltip", { state: "visible" });
    assert.equal(await tooltip.$eval(".neuro-helper-tooltip-title", (e) => e.textContent), "Hexplot");
    assert.match(await tooltip.$eval(".neuro-helper-tooltip-body", (e) => e.textContent), /^Visualise the three normalised eigenvalues/);
    await page.click("#neuro-helper-toggle");
    assert.equal(await page.getAttribute("#neuro-helper-toggle", "title"), "Enable neuroscience helper");
    assert.equal(await page.$(".neuro-helper-annotated"), null);
  });

  test("a failed export shows the back end's error text in a notification", async () => {
    await page.click('.nav-item[data-view="settings"]');
    await page.click("#export-logs-btn");
    const note = await page.waitForSelector("#app-notification", { state: "visible" });
    assert.equal(
      await note.textContent(),
      "Failed to export logs: Failed to write log file: No such file or directory (os error 2)",
    );
    assert.equal(await note.getAttribute("data-type"), "error");
  });

  test("the page wrote nothing to the console's error output", () => {
    assert.deepEqual(consoleErrors, []);
  });
});
