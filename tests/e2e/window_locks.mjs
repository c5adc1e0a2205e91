// Drives the real window (GTK + WebKitGTK) and its real GTK file choosers, run inside xvfb-run with
// node's --experimental-websocket. A database is open in the program while the user shows choosers
// on the database's own folder and on the Recent list; afterwards the program must still hold its
// locks on the database, an outside sqlite3 read must leave the -wal and -shm in place, and an edit
// made afterwards must be seen by that reader and survive kill -9. Writes result.json into the out
// folder.
//   node --experimental-websocket window_locks.mjs <selvane> <out dir> <swc file>
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";

import { connect, invoke, pageSocket, sleep, startWindow, waitFor } from "./inspector.mjs";
import { scaled } from "./support.mjs";

const [selvane, outDir, swcFile] = process.argv.slice(2);
const folder = path.join(outDir, "lab");
const dbPath = path.join(folder, "neurons.db");
mkdirSync(folder, { recursive: true });
copyFileSync(swcFile, path.join(folder, path.basename(swcFile)));

const sqlite = (sql) => execFileSync("sqlite3", [dbPath, sql], { encoding: "utf8" }).trim();
const xdotool = (...args) =>
  execFileSync("xdotool", args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();

/** The lock lines of /proc/locks that `pid` holds on the file at `file`. */
function locksOf(pid, file) {
  if (!existsSync(file)) return [];
  const inode = statSync(file).ino;
  return readFileSync("/proc/locks", "utf8").split("\n").filter((line) => {
    const f = line.trim().split(/\s+/);
    return f[1] === "POSIX" && Number(f[4]) === pid && Number(f[5]?.split(":")[2]) === inode;
  });
}

// Each dialog process writes what its chooser shows to the program's standard error (the program
// is started with SELVANE_DIALOG_TRACE=1): one line of JSON per change, see file_dialog_trace.h.
const TRACE = "selvane-file-dialog ";
const finishedChoosers = new Set();  // dialog processes whose lines may still arrive late

/** The chooser's states written since `from` (an offset into the output), whole lines only. */
function chooserStates(from) {
  const text = output().slice(from);
  return text.slice(0, text.lastIndexOf("\n") + 1).split("\n")
    .filter((line) => line.startsWith(TRACE))
    .map((line) => JSON.parse(line.slice(TRACE.length)))
    .filter((state) => !finishedChoosers.has(state.pid));
}

/** Waits until the latest state of the chooser shown since `from` satisfies `wanted` (`what` names it
 * for the error); answers that state. */
async function chooserState(from, wanted, what) {
  let latest;
  for (const end = Date.now() + scaled(60000); Date.now() < end; await sleep(50)) {
    latest = chooserStates(from).at(-1);
    if (latest && wanted(latest)) return latest;
  }
  throw new Error(`the chooser never showed ${what}; it last showed ${JSON.stringify(latest)}`);
}

/** Asks the program for a chooser through the page, as the page's own button does; answers what the
 * user then sees, once the chooser is shown with its listing loaded and has the keyboard. */
async function showChooser(page, command) {
  const from = output().length;
  await page.evaluate(`(() => {
    window.__answered = false;
    window.__SELVANE_SHELL__.invoke(${JSON.stringify(command)}, {}).then(
      (a) => { window.__answer = a; window.__answered = true; },
      (e) => { window.__answer = 'error: ' + e; window.__answered = true; });
    return true;
  })()`);
  const shown = await chooserState(from, (s) => s.ready, "its listing");
  xdotool("windowfocus", "--sync", String(shown.window));
  const state = await chooserState(from, (s) => s.active && s.ready, "its listing with the keyboard");
  return {
    from,
    state,
    // Sends one key (or one `xdotool type`), then waits for the chooser to show its effect.
    press: async (args, wanted, what) => {
      xdotool(...args);
      return chooserState(from, wanted, what);
    },
    // Sends the closing key and answers what the page got; the chooser's process is gone by then.
    close: async (args) => {
      xdotool(...args);
      await waitFor(page, "window.__answered === true", 60000);
      finishedChoosers.add(state.pid);
      return page.evaluate("window.__answer");
    },
  };
}

/** In a chooser whose list has the keyboard: the first row is chosen (the list chooses it when it
 * gets the keyboard after its rows, and Down does when it got it before them), and is `expected`. */
async function pickFirstRow(chooser, expected) {
  const state = await chooserState(chooser.from, (s) => s.ready && s.rows > 0 && s.focus === "GtkTreeView",
    "its list with the keyboard");
  if (state.chosen === null) await chooser.press(["key", "Down"], (s) => s.chosen !== null, "a chosen row");
  const chosen = chooserStates(chooser.from).at(-1).chosen;
  if (chosen !== expected) throw new Error(`the chooser's first row is ${chosen}, not ${expected}`);
}

/** The files the user's recent files name, as file URIs. */
function recentFiles() {
  const xbel = path.join(process.env.XDG_DATA_HOME, "recently-used.xbel");
  if (!existsSync(xbel)) return [];
  return [...readFileSync(xbel, "utf8").matchAll(/<bookmark href="([^"]*)"/g)].map((m) => m[1]);
}

/** A command called as the page calls it; resolves with its answer, rejects with its error. */
const call = (page, command, args) => invoke(page, command, args, 120000);

const { child, port, exited, output } = await startWindow(selvane, { SELVANE_DIALOG_TRACE: "1" });

const result = { ok: false };
try {
  const page = await connect(await pageSocket(port));
  await waitFor(page, "document.body.dataset.ready === 'true'", 60000);
  writeFileSync(dbPath, "");
  await call(page, "open_database", { dbPath });
  const imported = await call(page, "import_swc_files_to_db", { filePaths: [swcFile] });
  const { neurons } = await call(page, "list_neurons_db", {});
  result.imported = imported.importedCount;
  const neuronId = neurons[0].id;
  result.locksBefore = locksOf(child.pid, dbPath).length + locksOf(child.pid, `${dbPath}-shm`).length;
  const swcPath = path.join(folder, path.basename(swcFile));

  // 1. The user picks the database itself as the SWC file to analyse: opens the location entry, types
  //    the database's path, presses Return.
  const typing = await showChooser(page, "select_swc_file");
  await typing.press(["key", "ctrl+l"], (s) => s.focus === "GtkFileChooserEntry", "the location entry");
  await typing.press(["type", dbPath], (s) => s.chosen === dbPath, "the typed path");
  result.typed = await typing.close(["key", "Return"]);
  result.recentAfterTyped = recentFiles();
  result.analysed = await call(page, "analyse_swc_file", { filePath: dbPath }).then(
    (a) => JSON.stringify(a), (e) => `error: ${e}`);

  // 2. The next chooser of SWC files opens on the database's folder, where it reads the database, its
  //    -wal and -shm to tell their type; the user takes the one SWC file it lists.
  const listing = await showChooser(page, "select_swc_file");
  result.listedFolder = listing.state.folder;
  result.listedRows = listing.state.rows;
  result.folderHolds = readdirSync(folder).sort();
  await pickFirstRow(listing, swcPath);
  result.listed = await listing.close(["key", "Return"]);
  result.recentAfterListed = recentFiles();

  // 3. The Recent list (Alt+R), which holds the database and the SWC file by now; the filter shows the
  //    SWC file, and the user takes it.
  const recent = await showChooser(page, "select_swc_file");
  const shown = await recent.press(["key", "alt+r"],
    (s) => s.place === "recent:///" && s.ready && s.rows > 0 && s.focus === "GtkTreeView", "the Recent list");
  result.recentRows = shown.rows;
  await pickFirstRow(recent, swcPath);
  result.recent = await recent.close(["key", "Return"]);

  result.locksAfter = locksOf(child.pid, dbPath).length + locksOf(child.pid, `${dbPath}-shm`).length;
  // An outside reader; with the program's locks in place it is not the last one and leaves the log.
  result.outsideCount = sqlite("SELECT count(*) FROM neurons;");
  result.walAfterRead = existsSync(`${dbPath}-wal`);
  result.shmAfterRead = existsSync(`${dbPath}-shm`);

  // An edit afterwards: seen by the outside reader, and kept through kill -9.
  result.edit = await call(page, "update_neuron_metadata", { neuronId, metadata: { species: "locked-rat" } });
  result.outsideSees = sqlite(`SELECT species FROM neurons WHERE id = ${neuronId};`);
  page.close();
  child.kill("SIGKILL");
  result.exit = await exited;
  result.afterKill = sqlite(`SELECT species FROM neurons WHERE id = ${neuronId};`);
  result.ok = true;
} catch (error) {
  result.error = String(error?.stack ?? error);
  child.kill("SIGKILL");
  result.exit = await exited;
} finally {
  result.output = output().slice(-4000);
  writeFileSync(path.join(outDir, "result.json"), JSON.stringify(result, null, 2));
}
