// Quitting the program while a command holds the database, for the headless program (release.test.mjs)
// and the real window (window_release.mjs). An edit waits in the write-ahead log (an outside reader
// keeps it from being folded), an import holds the database while an outside writer keeps it from
// storing, the file is moved, and the program is told to quit. The end must wait for the import, then
// let go of the database: the moved file holds the edit and nothing is left at the old name. Before, the
// end let go of nothing while a command held the database, and the edit stayed in the log at the old
// name.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, renameSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";

/** What the sqlite3 shell answers for `sql` on `file`, or its error. */
function read(file, sql) {
  try {
    return execFileSync("sqlite3", [file, sql], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
  } catch (error) {
    return `error: ${String(error.stderr ?? error).trim()}`;
  }
}

/** The sqlite3 shell on `db`, started with `sql`; resolves once it has run it. */
export async function outsideSqlite(db, sql, ready, limitMs) {
  const shell = spawn("sqlite3", [db], { stdio: ["pipe", "ignore", "inherit"] });
  const done = new Promise((resolve) => shell.on("exit", resolve));
  shell.stdin.write(`${sql}\n.system touch '${ready}'\n`);
  const until = Date.now() + limitMs;
  while (!existsSync(ready)) {
    if (Date.now() > until) throw new Error(`the sqlite3 shell did not run ${sql}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  return {
    // Ends cleanly while the program still holds the database (no fold of the log by this shell).
    quit: async () => {
      shell.stdin.end("COMMIT;\n.quit\n");
      await done;
    },
    // Ends without a word: SQLite of a killed shell folds nothing, whoever holds the database then.
    kill: async () => {
      shell.kill("SIGKILL");
      await done;
    },
  };
}

/**
 * Runs the case in `folder` against a program already started (`program`: {output(), exited}) and
 * reached through `client`: call(command, args) answers a command as the page calls it, evaluate(expr)
 * runs an expression in the page, waitUntil(expr) waits until one holds. `quit()` tells the program to
 * end. `swc` is a reconstruction to import; `limitMs` bounds every wait. Answers what the user finds.
 */
export async function quitWhileAnImportHoldsTheDatabase({ folder, swc, program, client, quit, limitMs }) {
  const lab = path.join(folder, "lab");
  const cells = path.join(folder, "cells");
  mkdirSync(lab, { recursive: true });
  mkdirSync(cells, { recursive: true });
  const db = path.join(lab, "open.db");
  const moved = path.join(lab, "moved.db");
  writeFileSync(db, "");
  copyFileSync(swc, path.join(cells, "c0.swc"));
  copyFileSync(swc, path.join(cells, "c1.swc"));

  await client.call("open_database", { dbPath: db });
  const imported = await client.call("import_swc_files_to_db", { filePaths: [swc] });
  if (imported.importedCount !== 1) throw new Error(`import answered ${JSON.stringify(imported)}`);
  const [neuron] = (await client.call("list_neurons_db")).neurons;
  // The program rests: the import is folded into the file, and only the edit will wait in the log.
  for (const until = Date.now() + limitMs; statSync(`${db}-wal`, { throwIfNoEntry: false })?.size > 0;
    await new Promise((r) => setTimeout(r, 20))) {
    if (Date.now() > until) throw new Error("the program never folded the import into the file");
  }

  const reader = await outsideSqlite(db, "BEGIN; SELECT count(*) FROM neurons;", path.join(folder, "reader"), limitMs);
  await client.call("update_neuron_metadata", { neuronId: neuron.id, metadata: { species: "edited" } });
  const editInLog = statSync(`${db}-wal`).size > 0;
  const writer = await outsideSqlite(db, "BEGIN IMMEDIATE;", path.join(folder, "writer"), limitMs);

  const batch = await client.call("add_import_batch", { directoryPath: cells });
  const ids = batch.files.map((f) => f.id);
  await client.evaluate(`(async () => {
    const shell = window.__SELVANE_SHELL__;
    window.__storing = false;
    window.__importDone = false;
    await shell.listen("import-progress", (e) => {
      if ((e.payload ?? e).phase === "storing") window.__storing = true;
    });
    shell.invoke("import_files", { request: { fileIds: ${JSON.stringify(ids)} } })
      .finally(() => { window.__importDone = true; });
    return true;
  })()`);
  // The import holds the database from before its first "storing" event; the writer keeps it there.
  await client.waitUntil("window.__storing === true");
  await reader.quit();
  renameSync(db, moved);

  const from = program.output().length;
  quit();
  const waiting = /lets go of the database/;
  let waited = false;
  await Promise.race([
    program.exited,
    (async () => {
      for (const until = Date.now() + limitMs; Date.now() < until; await new Promise((r) => setTimeout(r, 20))) {
        if (waiting.test(program.output().slice(from))) {
          waited = true;
          return;
        }
      }
    })(),
  ]);
  await writer.kill();
  const exit = await program.exited;
  return {
    exit,
    waited,
    editInLog,
    logAtOldName: existsSync(`${db}-wal`),
    integrity: read(moved, "PRAGMA integrity_check;"),
    species: read(moved, `SELECT ifnull(species, '-') FROM neurons WHERE id = ${neuron.id};`),
  };
}
