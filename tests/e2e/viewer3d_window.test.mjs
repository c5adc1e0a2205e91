// The 3-D viewer in the real window under Xvfb (GTK + WebKitGTK): a real reconstruction chosen in
// the view is drawn, the vertex count shown is the file's, the screen with the neuron is neither
// blank nor the same as the empty view, and it is drawn again when the user comes back to the view
// from another one. The window is driven through WebKitGTK's remote inspector
// (window_viewer.mjs); the screenshots stay in build/test-output/ for a person to look at.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { dataDir, makeHome, root, scaled, selvaneBin } from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");
const FILE = path.join(dataDir, "tmd", "C010398B-P2.CNG.swc");

function colours(png) {
  return Number(execFileSync("identify", ["-format", "%k", png], { encoding: "utf8" }).trim());
}

/** The number of pixels of a screenshot's rectangle that are not the white of the 3-D view's background. */
function drawnPixels(png, { x, y, width, height }) {
  // Leave out the surface's edge, where the view's border may lie.
  const crop = `${width - 8}x${height - 8}+${x + 4}+${y + 4}`;
  const count = execFileSync(
    "convert",
    [png, "-crop", crop, "+repage", "-fuzz", "2%", "-transparent", "white", "-alpha", "extract", "-format", "%[fx:mean*w*h]", "info:"],
    { encoding: "utf8" },
  );
  return Math.round(Number(count));
}

/** The number of pixels in which two screenshots differ. */
function differingPixels(a, b) {
  // `compare` exits 1 when the images differ and writes the count to its error output.
  const run = spawnSync("compare", ["-metric", "AE", a, b, "null:"], { encoding: "utf8" });
  return Number.parseFloat(run.stderr);
}

test("a neuron chosen in the 3-D view is drawn in the real window, also after another view", { timeout: scaled(300000) }, () => {
  const home = makeHome("selvane-window-3d-");
  try {
    const out = path.join(home.home, "out");
    mkdirSync(out);
    const samples = readFileSync(FILE, "utf8").split("\n").filter((l) => l.trim() !== "" && !l.startsWith("#")).length;
    const env = { ...home.env };
    delete env.WAYLAND_DISPLAY;
    execFileSync(
      "xvfb-run",
      ["-a", "-s", "-screen 0 1400x900x24", process.execPath, "--experimental-websocket", "--no-warnings",
        path.join(root, "tests", "e2e", "window_viewer.mjs"), selvaneBin, out, path.dirname(FILE), path.basename(FILE),
        String(samples)],
      { env, stdio: "inherit", timeout: scaled(280000) },
    );
    const result = JSON.parse(readFileSync(path.join(out, "result.json"), "utf8"));
    assert.equal(result.ok, true, `${result.error}\n${result.output}`);
    assert.equal(result.exitCode, 0, "SIGTERM closes the window and ends with status 0");
    assert.equal(result.vertexCount, String(samples));

    const empty = path.join(out, "empty.png");
    const loaded = path.join(out, "loaded.png");
    mkdirSync(outputDir, { recursive: true });
    copyFileSync(empty, path.join(outputDir, "window-3d-empty.png"));
    copyFileSync(loaded, path.join(outputDir, "window-3d-loaded.png"));
    assert.ok(colours(empty) > 16, "the empty 3-D view was shown before the neuron");
    assert.ok(colours(loaded) > 16, "the screenshot with the neuron is not blank");
    const changed = differingPixels(empty, loaded);
    assert.ok(changed > 2000, `the neuron changes the screen (${changed} pixels differ)`);
    // Back from another view, the drawing surface shows the neuron again, not a blank view.
    const drawn = drawnPixels(loaded, result.surfaces.loaded);
    assert.ok(drawn > 300, `the neuron covers ${drawn} pixels of the drawing surface`);
    for (const away of ["main", "plot"]) {
      const back = path.join(out, `back-from-${away}.png`);
      copyFileSync(back, path.join(outputDir, `window-3d-back-from-${away}.png`));
      const again = drawnPixels(back, result.surfaces[away]);
      assert.ok(again > drawn * 0.8, `back from "${away}" the neuron is drawn (${again} pixels, ${drawn} before)`);
      console.log(`window: back from "${away}", ${again} pixels of the neuron drawn (${drawn} before)`);
    }
    console.log(`window: first frame ${result.firstFrameMs.toFixed(0)} ms, orbit ${result.orbitFps.toFixed(1)} frames/s`);
  } finally {
    home.remove();
  }
});
