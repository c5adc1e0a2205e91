// Drives the real window (GTK + WebKitGTK) and its real GTK file choosers, run inside xvfb-run with
// node's --experimental-websocket. A database is open in the program while the user shows choosers
// on the database's own folder and on the Recent list; afterwards the program must still hold its
// locks on the database, an outside sqlite3 read must leave the -wal and -shm in place, and an edit
// made afterwards must be seen by that reader and survive kill -9. Writes result.json into the out
// folder.
//   node --experimental-websocket window_locks.mjs <selvane> <out dir> <swc file>
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";

import { connect, pageSocket, sleep, startWindow, waitFor } from "./inspector.mjs";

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

/** The dialog process the program started for the chooser now asked for, once its window shows. */
async function chooserWindow(programPid) {
  for (const end = Date.now() + 60000; Date.now() < end; await sleep(200)) {
    let pids = "";
    try {
      pids = execFileSync("pgrep", ["-P", String(programPid), "-f", "--", "--file-dialog"], { encoding: "utf8" });
    } catch {
      continue;  // not started yet
    }
    for (const pid of pids.split("\n").filter(Boolean)) {
      try {
        const window = xdotool("search", "--onlyvisible", "--pid", pid).split("\n")[0];
        if (window) return { pid: Number(pid), window };
      } catch {
        // Not mapped yet.
      }
    }
  }
  throw new Error("no chooser window appeared");
}

/** Plays the user at the chooser: the xdotool commands `keys` (each a list of arguments), in turn and
 * again until the page has its answer (a chooser still loading its folder ignores a key). */
async function answerChooser(page, programPid, keys) {
  const { window } = await chooserWindow(programPid);
  for (const end = Date.now() + 60000; Date.now() < end;) {
    if (await page.evaluate("window.__answered === true")) return page.evaluate("window.__answer");
    try {
      xdotool("windowfocus", "--sync", window);
      for (const key of keys) xdotool(...key);
    } catch {
      // The chooser closed meanwhile.
    }
    await sleep(300);
  }
  throw new Error("the chooser never answered");
}

function ask(page, command) {
  return page.evaluate(`(() => {
    window.__answered = false;
    window.__SELVANE_SHELL__.invoke(${JSON.stringify(command)}, {}).then(
      (a) => { window.__answer = a; window.__answered = true; },
      (e) => { window.__answer = 'error: ' + e; window.__answered = true; });
    return true;
  })()`);
}

/** A command called as the page calls it; resolves with its answer, rejects with its error. */
let calls = 0;
async function invoke(page, command, args) {
  const id = `call${(calls += 1)}`;
  await page.evaluate(`(() => {
    window.__calls = window.__calls || {};
    window.__SELVANE_SHELL__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(
      (value) => { window.__calls.${id} = { value }; },
      (error) => { window.__calls.${id} = { error: String(error) }; });
    return true;
  })()`);
  await waitFor(page, `window.__calls.${id} !== undefined`, 120000);
  const done = await page.evaluate(`window.__calls.${id}`);
  if ("error" in done) throw new Error(done.error);
  return done.value;
}

const { child, port, exited, output } = await startWindow(selvane);

const result = { ok: false };
try {
  const page = await connect(await pageSocket(port));
  await waitFor(page, "document.body.dataset.ready === 'true'", 60000);
  writeFileSync(dbPath, "");
  await invoke(page, "open_database", { dbPath });
  const imported = await invoke(page, "import_swc_files_to_db", { filePaths: [swcFile] });
  const { neurons } = await invoke(page, "list_neurons_db", {});
  result.imported = imported.importedCount;
  const neuronId = neurons[0].id;
  result.locksBefore = locksOf(child.pid, dbPath).length + locksOf(child.pid, `${dbPath}-shm`).length;

  // 1. The user picks the database itself as the SWC file to analyse, typing its path.
  await ask(page, "select_swc_file");
  result.typed = await answerChooser(page, child.pid, [
    ["key", "--clearmodifiers", "ctrl+l"], ["key", "--clearmodifiers", "ctrl+a"], ["type", dbPath],
    ["key", "Return"]]);
  result.analysed = await invoke(page, "analyse_swc_file", { filePath: dbPath }).then(
    (a) => JSON.stringify(a), (e) => `error: ${e}`);

  // 2. The next chooser of SWC files opens on the database's folder, listing the database, its -wal
  //    and -shm; the user takes the one SWC file there.
  await ask(page, "select_swc_file");
  result.listed = await answerChooser(page, child.pid, [["key", "Down"], ["key", "Return"]]);

  // 3. The Recent list, which holds the database and the SWC file by now.
  await ask(page, "select_swc_file");
  result.recent = await answerChooser(page, child.pid, [
    ["key", "--clearmodifiers", "alt+r"], ["key", "Down"], ["key", "Return"]]);

  result.locksAfter = locksOf(child.pid, dbPath).length + locksOf(child.pid, `${dbPath}-shm`).length;
  // An outside reader; with the program's locks in place it is not the last one and leaves the log.
  result.outsideCount = sqlite("SELECT count(*) FROM neurons;");
  result.walAfterRead = existsSync(`${dbPath}-wal`);
  result.shmAfterRead = existsSync(`${dbPath}-shm`);

  // An edit afterwards: seen by the outside reader, and kept through kill -9.
  result.edit = await invoke(page, "update_neuron_metadata", { neuronId, metadata: { species: "locked-rat" } });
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
