// The views that draw into a canvas, in the real window under Xvfb (GTK + WebKitGTK): the box plot
// and the population view's three-dimensional MDS map are drawn, and drawn again on the screen when
// the user comes back to them from other views (WebKitGTK drops a hidden canvas's picture). The
// screen's pixels are judged, not the page's canvas. The 3-D view has its own test
// (viewer3d_window.test.mjs). Screenshots stay in build/test-output/ for a person to look at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { dataDir, makeHome, root, scaled, selvaneBin } from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");
const FILES = [
  "neurom/Neuron.swc",
  "tmd/C010398B-P2.CNG.swc",
  "neurom/simple.swc",
  "morphio/simple-all-types.swc",
  "neurom/strahler.swc",
  "neurom/point_soma.swc",
].map((f) => path.join(dataDir, f));

test("the box plot and the 3-D MDS map are on the screen again after other views", { timeout: scaled(600000) }, () => {
  const home = makeHome("selvane-window-canvas-");
  try {
    const out = path.join(home.home, "out");
    mkdirSync(out);
    // An empty file is opened as a new database.
    const dbPath = path.join(home.home, "cells.db");
    writeFileSync(dbPath, "");
    const env = { ...home.env, GSETTINGS_BACKEND: "memory", NO_AT_BRIDGE: "1" };
    delete env.WAYLAND_DISPLAY;
    execFileSync(
      "xvfb-run",
      ["-a", "-s", "-screen 0 1400x900x24", process.execPath, "--experimental-websocket", "--no-warnings",
        path.join(root, "tests", "e2e", "window_canvas_views.mjs"), selvaneBin, out, dbPath,
        ...FILES],
      { env, stdio: "inherit", timeout: scaled(580000) },
    );
    const result = JSON.parse(readFileSync(path.join(out, "result.json"), "utf8"));
    assert.equal(result.ok, true, `${result.error}\n${result.output}`);
    assert.equal(result.exitCode, 0, "SIGTERM closes the window and ends with status 0");

    mkdirSync(outputDir, { recursive: true });
    for (const [view, minimum] of [["boxplot", 3000], ["mds", 1000]]) {
      const first = result[view];
      copyFileSync(first.shot, path.join(outputDir, `window-${view}-drawn.png`));
      assert.ok(first.drawn > minimum, `the ${view} is drawn on the screen (${first.drawn} pixels)`);
      for (const [away, back] of Object.entries(first.back)) {
        copyFileSync(back.shot, path.join(outputDir, `window-${view}-back-from-${away}.png`));
        assert.ok(
          back.drawn > first.drawn * 0.8,
          `back from "${away}" the ${view} is on the screen again (${back.drawn} pixels, ${first.drawn} before)`,
        );
        console.log(`window: ${view} back from "${away}", ${back.drawn} pixels drawn (${first.drawn} before)`);
      }
    }
  } finally {
    home.remove();
  }
});
