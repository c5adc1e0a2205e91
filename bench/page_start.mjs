// Time from starting `selvane` to the page saying it is ready (its performance mark "page-ready"),
// in three comparisons, each the median of --runs (default 5) starts with the variants alternating:
//
// 1. The page: in headless Chromium against `selvane --headless`, the page as built against the same
//    page with the charting library and the 3-D scene parsed at start (as it was before both were
//    loaded on demand): the served start page (with the shell's bridge) taken through an
//    interception that puts the two script tags back, which costs that variant a little more; the
//    page as built is not intercepted. The browser, its context and its tab are made before the
//    program starts: their set-up (a fresh renderer process, some 0.3 to 0.5 s on this machine) is
//    the test browser's, not the program's or the page's.
// 2. The program (with --before-bin): an earlier build of `selvane` against this one, both serving
//    the page as built, in headless Chromium, once with the tab made before the program starts and
//    once with the tab made after it (so the tab's own set-up is counted, as a user's browser would
//    have it).
// 3. The real window (with --window): `selvane` with its GTK window and WebKitGTK view under Xvfb
//    (the earlier build too, with --before-bin), read through WebKitGTK's remote inspector: from
//    spawning to ready, to the start of the page's navigation (the program and the view's set-up),
//    and from the navigation to ready (the page).
//
// Prints medians and ratios; asserts nothing.
//   node bench/page_start.mjs [--runs N] [--before-bin PATH] [--window]
// SELVANE_BIN names the program (default build/src/selvane). An earlier build for --before-bin:
//   git worktree add /tmp/before <commit> && (cd /tmp/before && ln -s $PWD/ui/node_modules ui/ &&
//   SELVANE_BUILD_DIR=build bash scripts/build.sh selvane)   # then --before-bin /tmp/before/build/src/selvane
import { spawn, spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

import { chromium, chromiumArgs, chromiumPath, makeHome, selvaneBin, startHeadless } from "../tests/e2e/support.mjs";

function option(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

const RUNS = Number(option("--runs") ?? 5);
const BEFORE_BIN = option("--before-bin");
const MAIN_TAG = '<script type="module" src="dist/main.js"></script>';
const PLOTLY_TAG = '<script src="js/plotly.min.js"></script>';
const SCENE_TAG = '<script type="module" src="dist/three-viewer.js"></script>';
// The page's ready moment as wall-clock milliseconds, and its own clock's reading of it.
const READY_EXPRESSION = `(() => {
  const mark = performance.getEntriesByName("page-ready")[0];
  return mark ? { at: performance.timeOrigin + mark.startTime, fromNavigation: mark.startTime,
    navigationAt: performance.timeOrigin } : null;
})()`;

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

/**
 * Milliseconds from spawning the program, and from the page's navigation, to the ready mark; and to
 * the URL. `tabFirst` makes the browser's context and tab before the program starts.
 */
async function oneStart(browser, { eager = false, bin = selvaneBin, tabFirst = true } = {}) {
  const home = makeHome("selvane-bench-start-");
  const openTab = async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    if (eager) {
      await page.route("**/index.html*", async (route) => {
        const response = await route.fetch();
        await route.fulfill({ response, body: eagerPage(await response.text()) });
      });
    }
    return { context, page };
  };
  let tab = tabFirst ? await openTab() : null;
  const t0 = performance.now();
  const app = startHeadless(home.env, ["--headless"], bin);
  let toUrl = NaN;
  app.url.then(() => {
    toUrl = performance.now() - t0;
  }, () => {});
  try {
    tab ??= await openTab();
    const { page } = tab;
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
    await tab?.context.close();
    app.child.kill("SIGTERM");
    await app.exited;
    home.remove();
  }
}

/** One start of the real window (inside Xvfb), read through the remote inspector. */
async function oneWindowStart(bin, homes) {
  const { connect, freePort, pageSocket, waitFor } = await import("../tests/e2e/inspector.mjs");
  const home = makeHome("selvane-bench-window-");
  homes.push(home);
  const port = await freePort();
  const env = { ...home.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` };
  delete env.WAYLAND_DISPLAY;
  const t0 = Date.now();
  const child = spawn(bin, [], { env, stdio: "ignore" });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  try {
    const page = await connect(await pageSocket(port, 20));
    await waitFor(page, "document.body.dataset.ready === 'true'", 60000, 20);
    const ready = await page.evaluate(READY_EXPRESSION);
    page.close();
    if (!ready) throw new Error("the page is ready but has no ready mark");
    return { fromSpawn: ready.at - t0, toNavigation: ready.navigationAt - t0, fromNavigation: ready.fromNavigation };
  } finally {
    child.kill("SIGTERM");
    await exited;
  }
}

/** Inside xvfb-run: alternates the programs named on the command line and prints their runs as JSON. */
async function windowChild() {
  const bins = JSON.parse(option("--window-child"));
  // WebKit's own processes may still write into a home for a moment after the program ends, so the
  // homes go at the end.
  const homes = [];
  try {
    await oneWindowStart(bins.at(-1), homes); // warms the file cache
    const runs = bins.map(() => []);
    for (let i = 0; i < RUNS; i += 1) {
      for (const [k, bin] of bins.entries()) runs[k].push(await oneWindowStart(bin, homes));
    }
    console.log(JSON.stringify(runs));
  } finally {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    for (const home of homes) home.remove();
  }
}

function line(label, runs, key) {
  const values = runs.map((r) => r[key]);
  return `${label}: ${median(values).toFixed(0)} ms  [${values.map((v) => v.toFixed(0)).join(", ")}]`;
}

/** Prints each measure for the variants and, with two, the first's median over the second's. */
function report(title, variants, measures) {
  console.log(title);
  for (const [key, what] of measures) {
    console.log(`  ${what}`);
    for (const { label, runs } of variants) console.log(`    ${line(label, runs, key)}`);
    if (variants.length === 2) {
      const [a, b] = variants.map((v) => median(v.runs.map((r) => r[key])));
      console.log(`    ratio ${variants[0].label}/${variants[1].label}: ${(a / b).toFixed(2)}x`);
    }
  }
}

async function headlessComparisons() {
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
  const eager = [];
  const lazy = [];
  const program = { before: [], after: [], beforeTabAfter: [], afterTabAfter: [] };
  try {
    await oneStart(browser); // warms the file cache for every variant
    if (BEFORE_BIN) await oneStart(browser, { bin: BEFORE_BIN });
    for (let i = 0; i < RUNS; i += 1) {
      eager.push(await oneStart(browser, { eager: true }));
      lazy.push(await oneStart(browser));
      if (!BEFORE_BIN) continue;
      program.before.push(await oneStart(browser, { bin: BEFORE_BIN }));
      program.after.push(await oneStart(browser));
      program.beforeTabAfter.push(await oneStart(browser, { bin: BEFORE_BIN, tabFirst: false }));
      program.afterTabAfter.push(await oneStart(browser, { tabFirst: false }));
    }
  } finally {
    await browser.close();
  }
  report(`The page in headless Chromium, median of ${RUNS}`, [
    { label: "before (charting library and 3-D scene parsed at start)", runs: eager },
    { label: "after (each loaded when first needed)", runs: lazy },
  ], [
    ["fromSpawn", "from spawning `selvane --headless`"],
    ["fromNavigation", "from the start of the page's navigation"],
    ["toUrl", "from spawning to the printed URL (the program alone; the same for both)"],
  ]);
  if (!BEFORE_BIN) return;
  report(`The program (${BEFORE_BIN} before, ${selvaneBin} after) in headless Chromium, median of ${RUNS}`, [
    { label: "before", runs: program.before },
    { label: "after", runs: program.after },
  ], [
    ["fromSpawn", "from spawning `selvane --headless` to ready, the tab made before"],
    ["toUrl", "from spawning to the printed URL"],
    ["fromNavigation", "from the start of the page's navigation to ready"],
  ]);
  report("", [
    { label: "before", runs: program.beforeTabAfter },
    { label: "after", runs: program.afterTabAfter },
  ], [["fromSpawn", "from spawning `selvane --headless` to ready, the tab made after (its set-up counted)"]]);
}

function windowComparison() {
  const bins = BEFORE_BIN ? [BEFORE_BIN, selvaneBin] : [selvaneBin];
  const child = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1400x900x24", process.execPath,
    "--experimental-websocket", "--no-warnings", fileURLToPath(import.meta.url), "--runs", String(RUNS),
    "--window-child", JSON.stringify(bins)], { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] });
  if (child.status !== 0) throw new Error(`the window runs failed (status ${child.status}):\n${child.stdout}`);
  const runs = JSON.parse(child.stdout.trim().split("\n").at(-1));
  const labels = BEFORE_BIN ? ["before", "after"] : ["as built"];
  report(`The real window (GTK + WebKitGTK) under Xvfb, median of ${RUNS}`,
    labels.map((label, k) => ({ label, runs: runs[k] })), [
      ["fromSpawn", "from spawning `selvane` to ready"],
      ["toNavigation", "from spawning to the start of the page's navigation (program and view set-up)"],
      ["fromNavigation", "from the start of the page's navigation to ready (the page)"],
    ]);
}

async function main() {
  if (option("--window-child")) {
    await windowChild();
    return;
  }
  await headlessComparisons();
  if (process.argv.includes("--window")) windowComparison();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
