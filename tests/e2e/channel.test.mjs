// The page's channel as a hostile caller on the page's own origin uses it: raw messages on a socket of
// its own, past the bridge. Every call gets a clear answer or a clear refusal from the real commands.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { closeSession, dataDir, makeHome, startSession } from "./support.mjs";

// In the page: opens a socket with the token, sends `texts`, and gathers the text of each frame that
// comes back until `replies` have come or the server closes the socket.
function exchange([texts, replies]) {
  const token = sessionStorage.getItem("selvane.shellToken");
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/ipc`, ["selvane", `selvane-token-${token}`]);
    const frames = [];
    ws.onopen = () => texts.forEach((text) => ws.send(text));
    ws.onmessage = (e) => {
      frames.push(e.data);
      if (frames.length === replies) {
        ws.close();
        resolve({ frames, close: null });
      }
    };
    ws.onclose = (e) => resolve({ frames, close: { code: e.code, reason: e.reason } });
  });
}

describe("the page's channel refuses what it cannot read", () => {
  const session = {};
  let page;

  before(async () => {
    session.home = makeHome("selvane-e2e-channel-");
    Object.assign(session, await startSession(session.home, { ready: "bridge" }));
    page = session.page;
  });

  after(() => closeSession(session));

  // One reply per message, in any order: by id.
  async function answers(texts) {
    const { frames, close } = await page.evaluate(exchange, [texts, texts.length]);
    assert.equal(close, null, `closed: ${JSON.stringify(close)}`);
    return frames;
  }

  test("a message or an argument object that repeats a key is refused, and nothing runs", async () => {
    const first = path.join(session.home.home, "first.csv");
    const second = path.join(session.home.home, "second.csv");
    const swc = JSON.stringify(path.join(dataDir, "neurom", "Neuron.swc"));
    const frames = await answers([
      '{"id":1,"cmd":"export_to_csv","cmd":"get_log_level"}',
      '{"id":2,"id":3,"cmd":"get_log_level"}',
      `{"id":4,"cmd":"export_to_csv","args":{"swcPath":${swc},"outputPath":${JSON.stringify(first)},` +
        `"outputPath":${JSON.stringify(second)}}}`,
      '{"id":5,"cmd":"set_log_level","args":{"level":"debug"},"args":{"level":"error"}}',
    ]);
    assert.deepEqual(frames.map((f) => JSON.parse(f)).sort((a, b) => a.id - b.id), [
      { id: 1, err: "Malformed call: duplicate field `cmd`" },
      { id: 2, err: "Malformed call: duplicate field `id`" },
      { id: 4, err: "invalid args `outputPath` for command `export_to_csv`: duplicate field `outputPath`" },
      { id: 5, err: "Malformed call: duplicate field `args`" },
    ]);
    assert.ok(!existsSync(first) && !existsSync(second));
  });

  test("a call that is not valid JSON is answered with its fault, and an id comes back as sent", async () => {
    const frames = await answers([
      '{"id":1,"cmd":"set_log_level","args":{"level":NaN}}',
      '{"id":2,"cmd":"set_log_level","args":{"level":Infinity}}',
      '{"id":3,"cmd":"set_log_level","args":{"level":1e309}}',
      '{"id":4,"cmd":"set_log_level","args":{"level":"\\ud800"}}',
    ]);
    const byId = new Map(frames.map((f) => JSON.parse(f)).map((m) => [m.id, m.err]));
    assert.match(byId.get(1), /^Malformed call: parse error at line 1, column \d+: .*invalid literal; last read: '"level":N'$/);
    assert.match(byId.get(2), /^Malformed call: parse error at line 1, column \d+: .*invalid literal; last read: '"level":I'$/);
    assert.equal(byId.get(3), "Malformed call: number overflow parsing '1e309'");
    assert.match(byId.get(4), /^Malformed call: .*invalid string: surrogate U\+D800\.\.U\+DBFF must be followed by/);

    const [reply] = await answers(['{"id":100000000000000000000000000000,"cmd":"get_log_level"}']);
    assert.match(reply, /^\{"id":100000000000000000000000000000,"ok":"(info|trace)"\}$/);
  });

  test("no text that names a file or folder may hold a NUL", async () => {
    const csv = path.join(session.home.home, "eig.csv");
    writeFileSync(csv, "eigenvalue_1,eigenvalue_2,eigenvalue_3\n3,2,1\n");
    const cut = JSON.stringify(`${csv}\u0000/../none.csv`);
    const frames = await answers([
      `{"id":1,"cmd":"generate_plot","args":{"config":{"csvPath":${cut},"title":"t","width":100,"height":100}}}`,
      `{"id":2,"cmd":"merge_database_execute","args":{"request":{"sourcePath":${cut},"resolutions":[]}}}`,
      `{"id":3,"cmd":"get_directory_hexplot","args":{"directory":${cut}}}`,
    ]);
    const nul = "invalid value: a string holding a NUL character, expected a path";
    assert.deepEqual(frames.map((f) => JSON.parse(f)).sort((a, b) => a.id - b.id), [
      { id: 1, err: `invalid args \`config\` for command \`generate_plot\`: ${nul}` },
      { id: 2, err: `invalid args \`request\` for command \`merge_database_execute\`: ${nul}` },
      { id: 3, err: `invalid args \`directory\` for command \`get_directory_hexplot\`: ${nul}` },
    ]);
  });

  test("what is not JSON and shows no id closes the channel with 1007, and the page goes on", async () => {
    const { frames, close } = await page.evaluate(exchange, [["not json"], 1]);
    assert.deepEqual(frames, []);
    assert.equal(close.code, 1007);
    assert.match(close.reason, /^Malformed call: parse error at line 1, column 2: .*invalid literal/);
    assert.match(await page.evaluate(() => window.__SELVANE_SHELL__.invoke("get_log_level")), /^(info|trace)$/);
  });
});

describe("Stop and quick calls while database calls wait for a running import", () => {
  const session = {};
  let page;
  let folder;

  before(async () => {
    session.home = makeHome("selvane-e2e-channel-stop-");
    // Enough files that the import is still storing when the calls below are made.
    folder = path.join(session.home.home, "cells");
    mkdirSync(folder);
    for (let i = 0; i < 200; i++) copyFileSync(path.join(dataDir, "neurom", "Neuron.swc"), path.join(folder, `n${i}.swc`));
    Object.assign(session, await startSession(session.home, { ready: "bridge" }));
    page = session.page;
  });

  after(() => closeSession(session));

  test("more database calls than command threads wait, yet get_log_level answers and Stop ends the import", async () => {
    const { order, result, fileCount, listed } = await page.evaluate(async (folder) => {
      const shell = window.__SELVANE_SHELL__;
      await shell.invoke("add_import_batch", { directoryPath: folder });
      const ids = (await shell.invoke("get_loaded_files")).filter((f) => f.parsed).map((f) => f.id);
      const order = [];
      let storing;
      const started = new Promise((resolve) => { storing = resolve; });
      const unlisten = await shell.listen("import-progress", (envelope) => {
        if ((envelope.payload ?? envelope).phase === "storing") storing();
      });
      const importing = shell.invoke("import_files", { request: { fileIds: ids } }).then((r) => {
        order.push("import");
        return r;
      });
      await started;
      const waiting = [];
      for (let i = 0; i < 4 * Math.max(8, navigator.hardwareConcurrency) + 8; i++) {
        waiting.push(shell.invoke("list_neurons_db").then(() => order.push("list")));
      }
      await shell.invoke("get_log_level");
      order.push("level");
      await shell.invoke("cancel_operation");
      order.push("stop");
      const result = await importing;
      const listed = await Promise.all(waiting);
      unlisten();
      return { order, result, fileCount: ids.length, listed: listed.length };
    }, folder);
    assert.equal(fileCount, 200);
    // The waiting calls answer once the import has let the database go, in any order with its reply.
    assert.deepEqual(order.slice(0, 2), ["level", "stop"], order.slice(0, 5).join(","));
    assert.ok(order.includes("import"));
    assert.equal(result.success, false);
    assert.ok(result.importedCount < fileCount, JSON.stringify(result));
    assert.equal(result.errors.at(-1), "Operation cancelled by user");
    assert.equal(listed, order.filter((o) => o === "list").length);
  });
});
