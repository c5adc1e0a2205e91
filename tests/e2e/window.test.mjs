// The real window under Xvfb: the page loads from the embedded assets, reaches the back end (its
// first line arrives in the log file through log_from_frontend), fills a 1400 x 900 window with
// something other than one colour, and the program ends cleanly when told to.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { logDir, makeHome, root, scaled, selvaneBin } from "./support.mjs";

test("the window opens on the page under Xvfb and closes cleanly", { timeout: scaled(180000) }, () => {
  const home = makeHome("selvane-window-");
  try {
    const env = { ...home.env };
    delete env.WAYLAND_DISPLAY;
    execFileSync(
      "xvfb-run",
      ["-a", "-s", "-screen 0 1400x900x24", "bash", path.join(root, "tests", "e2e", "window_smoke.sh"), selvaneBin,
        home.home],
      { env, stdio: "inherit", timeout: scaled(170000) },
    );
    const read = (name) => readFileSync(path.join(home.home, name), "utf8");
    assert.equal(read("js-line.txt").trim(), "yes", `no "js" line in the log; stderr:\n${read("stderr.txt")}`);
    assert.equal(read("exit-status.txt").trim(), "0", "SIGTERM closes the window and ends with status 0");

    const windows = read("windows.txt");
    const main = windows.split("\n").find((l) => l.includes('"Selvane - Dendritic Analysis Platform"'));
    assert.ok(main, `no window with the title:\n${windows}`);
    assert.match(main, /\b1400x900\+/);

    const screen = path.join(home.home, "screen.png");
    const [width, height, colours] = execFileSync("identify", ["-format", "%w %h %k", screen], { encoding: "utf8" })
      .trim().split(" ").map(Number);
    assert.equal(width, 1400);
    assert.equal(height, 900);
    assert.ok(colours > 16, `the screenshot is blank or nearly so (${colours} colours)`);

    // The log was flushed at exit: the page's lines are in it, and the start-up line first.
    const [file] = readdirSync(logDir(home.home)).filter((f) => /^selvane-.*\.log$/.test(f));
    const log = readFileSync(path.join(logDir(home.home), file), "utf8");
    assert.match(log.split("\n")[0], /INFO selvane: Selvane desktop starting \(log level: info\)$/);
    assert.match(log, / js: /);
  } finally {
    home.remove();
  }
});
