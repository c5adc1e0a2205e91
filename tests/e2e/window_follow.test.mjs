// The views follow changes of the stored neurons and of a shown file in the real window under Xvfb
// (GTK + WebKitGTK), driven through WebKitGTK's remote inspector (window_follow.mjs): after a
// metadata edit, a deletion and "Move and Save", the population badges and value lists, the
// Analysis view's Sholl and L-Measure results, the Data Explorer's tortuosity, the compare list and
// the offer of missing evolving quadrics show what the commands answer; the Sholl chart's tool bar
// saves through the app's dialog. The screenshots stay in build/test-output/ for a person to look at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { dataDir, makeHome, root, scaled, selvaneBin } from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");

test("the views follow a metadata edit, a deletion and Move and Save in the real window", { timeout: scaled(300000) }, () => {
  const home = makeHome("selvane-window-follow-");
  try {
    const out = path.join(home.home, "out");
    mkdirSync(out);
    const env = { ...home.env };
    delete env.WAYLAND_DISPLAY;
    execFileSync(
      "xvfb-run",
      ["-a", "-s", "-screen 0 1400x900x24", process.execPath, "--experimental-websocket", "--no-warnings",
        path.join(root, "tests", "e2e", "window_follow.mjs"), selvaneBin, out, dataDir],
      { env, stdio: "inherit", timeout: scaled(280000) },
    );
    const result = JSON.parse(readFileSync(path.join(out, "result.json"), "utf8"));
    assert.equal(result.ok, true, `${result.error}\n${result.output}`);
    assert.equal(result.exitCode, 0, "SIGTERM closes the window and ends with status 0");
    for (const [step, { shown, want }] of Object.entries(result.steps)) {
      assert.deepEqual(shown, want, `${step}: the page shows what the commands answer`);
    }
    assert.notDeepEqual(result.steps["Move and Save"].want.sholl, result.steps.before.want.sholl, "the save changed the file");
    assert.ok(!result.modebar.includes("Download plot as a png"), JSON.stringify(result.modebar));
    assert.ok(result.modebar.some((t) => /^Save as PNG \(\d+ × \d+ px\)$/.test(t)), JSON.stringify(result.modebar));
    mkdirSync(outputDir, { recursive: true });
    for (const name of ["window-follow-metadata-edit.png", "window-follow-delete.png", "window-follow-move-and-save.png"]) {
      copyFileSync(path.join(out, name), path.join(outputDir, name));
    }
  } finally {
    home.remove();
  }
});
