// The screen of the real window (under Xvfb) as the scripts that drive it see it: screenshots taken
// with ImageMagick's `import` into an out folder, and the waits for the screen to show the page and
// to hold still. A wait that runs out returns the last screenshot all the same, for the test to judge.
import { execFileSync, spawnSync } from "node:child_process";
import path from "node:path";

import { sleep } from "./inspector.mjs";
import { scaled } from "./support.mjs";

// The views' part of the screen, right of the sidebar (whose mascot moves on its own).
const VIEWS_AREA = "1140x840+255+55";

/** Pixels in which two screenshots' view areas differ. */
export function differingPixels(a, b) {
  const crop = (png) => `${png}[${VIEWS_AREA}]`;
  // `compare` exits 1 when the images differ and writes the count to its error output.
  const run = spawnSync("compare", ["-metric", "AE", crop(a), crop(b), "null:"], { encoding: "utf8" });
  return Number.parseFloat(run.stderr);
}

/** The number of colours of a screenshot. */
export function colours(png) {
  return Number(execFileSync("identify", ["-format", "%k", png], { encoding: "utf8" }).trim());
}

/** The screen of the window in `outDir`. */
export function windowScreen(outDir) {
  const screen = {
    /** A screenshot named `name`; answers its path. */
    shot(name) {
      const file = path.join(outDir, name);
      execFileSync("import", ["-window", "root", file]);
      return file;
    },

    /** A screenshot once the window shows the page (more than 16 colours): a fresh window may still be unpainted. */
    async painted(name, limit = scaled(30000)) {
      for (const end = Date.now() + limit; ; await sleep(250)) {
        const file = screen.shot(name);
        if (colours(file) > 16 || Date.now() > end) return file;
      }
    },

    /**
     * Photographs the screen until the view area holds still (two shots alike) and, with `changedFrom`,
     * differs from that screenshot: the window shows what the page now shows.
     */
    async settled(name, changedFrom = null, limit = scaled(20000)) {
      let last = null;
      for (let i = 0, end = Date.now() + limit; ; i += 1) {
        const file = screen.shot(i % 2 === 0 ? name : `${name}.previous.png`);
        const still = last !== null && differingPixels(last, file) === 0;
        const moved = changedFrom === null || differingPixels(changedFrom, file) > 1000;
        if ((still && moved) || Date.now() > end) {
          if (file !== path.join(outDir, name)) execFileSync("cp", [file, path.join(outDir, name)]);
          return path.join(outDir, name);
        }
        last = file;
        await sleep(250);
      }
    },
  };
  return screen;
}
