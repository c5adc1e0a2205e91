// Time from starting `selvane --headless` to the page saying it is ready (body[data-ready]) in
// headless Chromium, the page as built against the same page with the charting library loaded
// eagerly from the head (as it was before it was loaded on demand). Runs alternate between the two,
// each in a fresh browser context; prints the median of --runs (default 5) and the ratio. Asserts
// nothing.
//   node bench/page_start.mjs [--runs N]
// SELVANE_BIN names the program (default build/src/selvane).
import { readFileSync } from "node:fs";
import path from "node:path";

import { chromium, chromiumArgs, chromiumPath, makeHome, root, startHeadless } from "../tests/e2e/support.mjs";

const runsArg = process.argv.indexOf("--runs");
const RUNS = runsArg >= 0 ? Number(process.argv[runsArg + 1]) : 5;
const EAGER_TAG = '<script src="js/plotly.min.js"></script>';

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** Milliseconds from spawning the program to the ready mark; `eager` puts the library in the head. */
async function oneStart(browser, eager) {
  const home = makeHome("selvane-bench-start-");
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const t0 = performance.now();
  const app = startHeadless(home.env);
  try {
    const page = await context.newPage();
    if (eager) {
      // The start page as built, with the library's tag back in its head.
      const html = readFileSync(path.join(root, "ui", "dist", "index.html"), "utf8").replace("</head>", `  ${EAGER_TAG}\n</head>`);
      await page.route("**/index.html*", (route) =>
        route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: html }));
    }
    await page.goto(await app.url, { timeout: 120000 });
    await page.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
    const elapsed = performance.now() - t0;
    const plotlyAtReady = await page.evaluate(() => typeof window.Plotly !== "undefined");
    if (plotlyAtReady !== eager) throw new Error(`charting library present at ready: ${plotlyAtReady}, expected ${eager}`);
    return elapsed;
  } finally {
    await context.close();
    app.child.kill("SIGTERM");
    await app.exited;
    home.remove();
  }
}

async function main() {
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
  const before = [];
  const after = [];
  try {
    await oneStart(browser, false); // warms the file cache for both variants
    for (let i = 0; i < RUNS; i += 1) {
      before.push(await oneStart(browser, true));
      after.push(await oneStart(browser, false));
    }
  } finally {
    await browser.close();
  }
  const b = median(before);
  const a = median(after);
  console.log(`page ready after \`selvane --headless\` starts, headless Chromium, median of ${RUNS}`);
  console.log(`before (charting library parsed at start): ${b.toFixed(0)} ms  [${before.map((v) => v.toFixed(0)).join(", ")}]`);
  console.log(`after (loaded when a chart view is shown): ${a.toFixed(0)} ms  [${after.map((v) => v.toFixed(0)).join(", ")}]`);
  console.log(`ratio before/after: ${(b / a).toFixed(2)}x`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
