// The open database keeps its locks while the real GTK file choosers are shown in the real window
// under Xvfb (window_locks.mjs drives it): choosers on the database's folder and on the Recent list,
// and the database itself picked as an "SWC file". The chooser reads the files it lists; were it in
// the program's process, closing those descriptors would drop the program's locks, and an outside
// reader would then checkpoint and delete the log the program goes on writing.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { test } from "node:test";

import { dataDir, makeHome, root, scaled, selvaneBin } from "./support.mjs";

test("file choosers leave the open database's locks alone; an edit after them survives kill -9",
  { timeout: scaled(300000) }, () => {
    const home = makeHome("selvane-window-locks-");
    try {
      const env = { ...home.env };
      delete env.WAYLAND_DISPLAY;
      execFileSync(
        "xvfb-run",
        ["-a", "-s", "-screen 0 1400x900x24", process.execPath, "--experimental-websocket", "--no-warnings",
          path.join(root, "tests", "e2e", "window_locks.mjs"), selvaneBin, home.home,
          path.join(dataDir, "neurom", "simple.swc")],
        { env, stdio: "inherit", timeout: scaled(280000) },
      );
      const r = JSON.parse(readFileSync(path.join(home.home, "result.json"), "utf8"));
      assert.equal(r.ok, true, `${r.error}\n${r.output}`);
      const db = path.join(home.home, "lab", "neurons.db");
      assert.equal(r.imported, 1);
      assert.ok(r.locksBefore > 0, "the program holds locks on the open database");
      const swc = path.join(home.home, "lab", "simple.swc");
      const uri = (file) => pathToFileURL(file).href;
      // The choosers answered what the user chose in them, and each choice is kept in the user's
      // recent files by the time its answer arrives.
      assert.equal(r.typed, db);
      assert.ok(r.recentAfterTyped.includes(uri(db)), "the typed file is among the recent files");
      assert.match(r.analysed, /^error: .*neurons\.db is an open neuron database/);
      assert.equal(r.listedFolder, path.join(home.home, "lab"), "the chooser opened on the last folder");
      assert.deepEqual(r.folderHolds, ["neurons.db", "neurons.db-shm", "neurons.db-wal", "simple.swc"]);
      assert.equal(r.listedRows, 1, "the filter lists the SWC file alone");
      assert.equal(r.listed, swc);
      assert.ok(r.recentAfterListed.includes(uri(swc)), "the listed file is among the recent files");
      assert.equal(r.recentRows, 1, "the Recent list shows the recent SWC file");
      assert.equal(r.recent, swc);
      assert.equal(r.locksAfter, r.locksBefore, "every lock is still in the kernel's list");
      assert.equal(r.outsideCount, "1");
      assert.equal(r.walAfterRead, true, "the outside reader left the -wal");
      assert.equal(r.shmAfterRead, true, "the outside reader left the -shm");
      assert.equal(r.edit, true);
      assert.equal(r.outsideSees, "locked-rat");
      assert.equal(r.exit.signal, "SIGKILL");
      assert.equal(r.afterKill, "locked-rat", "the edit survived kill -9");
    } finally {
      home.remove();
    }
  });
