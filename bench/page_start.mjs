// Time from starting `selvane --headless` to the page saying it is ready (body[data-ready]) in
// headless Chromium: the page as built against the same page with the charting library and the 3-D
// scene parsed at start (as it was before both were loaded on demand): the served start page (with
// the shell's bridge) taken through an interception that puts the two script tags back, which costs
// that variant a little more; the page as built is not intercepted. The browser, its context and
// its tab are made before the program starts: their set-up (a fresh renderer process, some 0.3 to
// 0.5 s on this machine) is the test browser's, not the program's or the page's. Runs alternate
// between the two variants; prints the medians of --runs (default 5) and their ratios: from
// spawning the program to ready (program and page), on the page's own clock from the start of its
// navigation (the page alone), and from spawning to the printed URL (the program alone). Asserts
// nothing.
//   node bench/page_start.mjs [--runs N]
// SELVANE_BIN names the program (default build/src/selvane).
import { chromium, chromiumArgs, chromiumPath, makeHome, startHeadless } from "../tests/e2e/support.mjs";

const runsArg = process.argv.indexOf("--runs");
const RUNS = runsArg >= 0 ? Number(process.argv[runsArg + 1]) : 5;
const MAIN_TAG = '<script type="module" src="dist/main.js"></script>';
const PLOTLY_TAG = '<script src="js/plotly.min.js"></script>';
const SCENE_TAG = '<script type="module" src="dist/three-viewer.js"></script>';

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** The start page with the charting library in its head and the scene right after the main bundle. */
function eagerPage(html) {
  if (!html.includes(MAIN_TAG)) throw new Error("the start page has no main bundle tag");
  return html.replace("</head>", `  ${PLOTLY_TAG}\n</head>`).replace(MAIN_TAG, `${MAIN_TAG}\n  ${SCENE_TAG}`);
}

/** Milliseconds from spawning the program, and from the page's navigation, to the ready mark; and to the URL. */
async function oneStart(browser, eager) {
  const home = makeHome("selvane-bench-start-");
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  if (eager) {
    await page.route("**/index.html*", async (route) => {
      const response = await route.fetch();
      await route.fulfill({ response, body: eagerPage(await response.text()) });
    });
  }
  const t0 = performance.now();
  const app = startHeadless(home.env);
  let toUrl = NaN;
  app.url.then(() => {
    toUrl = performance.now() - t0;
  }, () => {});
  try {
    await page.goto(await app.url, { timeout: 120000 });
    await page.waitForSelector('body[data-ready="true"]', { timeout: 60000 });
    const fromSpawn = performance.now() - t0;
    const state = await page.evaluate(() => ({
      plotly: typeof window.Plotly !== "undefined",
      desktop: typeof window.__SELVANE_SHELL__ === "object",
      // The page's own mark, on its clock, which starts with its navigation.
      readyAt: performance.getEntriesByName("page-ready")[0]?.startTime,
    }));
    if (!state.desktop) throw new Error("the page runs without the shell's bridge");
    if (state.plotly !== eager) throw new Error(`charting library present at ready: ${state.plotly}, expected ${eager}`);
    return { fromSpawn, fromNavigation: state.readyAt, toUrl };
  } finally {
    await context.close();
    app.child.kill("SIGTERM");
    await app.exited;
    home.remove();
  }
}

function line(label, runs, key) {
  const values = runs.map((r) => r[key]);
  return `${label}: ${median(values).toFixed(0)} ms  [${values.map((v) => v.toFixed(0)).join(", ")}]`;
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
  console.log(`page ready in headless Chromium, median of ${RUNS}`);
  for (const [key, what] of [
    ["fromSpawn", "from spawning `selvane --headless`"],
    ["fromNavigation", "from the start of the page's navigation"],
    ["toUrl", "from spawning to the printed URL (the program alone; the same for both)"],
  ]) {
    console.log(what);
    console.log(`  ${line("before (charting library and 3-D scene parsed at start)", before, key)}`);
    console.log(`  ${line("after (each loaded when first needed)", after, key)}`);
    const ratio = median(before.map((r) => r[key])) / median(after.map((r) => r[key]));
    console.log(`  ratio before/after: ${ratio.toFixed(2)}x`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
