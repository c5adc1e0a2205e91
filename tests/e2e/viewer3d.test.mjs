// The 3-D viewer in headless Chromium (software WebGL) against `selvane --headless`: a real
// reconstruction is chosen and drawn, a sample is picked with the pointer, moved and saved to a
// copy of a file with a licence header, the file is compared with the original byte for byte, the
// view is exported as PNG, the compartments of a stored neuron are toggled, and a stored neuron's
// sample is refused a move. Screenshots go to build/test-output/ for a person to look at.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import { chromium, chromiumArgs, chromiumPath, dataDir, makeHome, root, scaled, startHeadless, webglArgs, closeSession } from "./support.mjs";

const outputDir = process.env.SELVANE_TEST_OUTPUT ?? path.join(root, "build", "test-output");
const SAMPLE_FILE = path.join(dataDir, "tmd", "C010398B-P2.CNG.swc");
// A licence header and coordinates with ten or more decimals.
const LICENSED_FILE = path.join(dataDir, "neurom", "Neuron.swc");

/** The sample lines of an SWC file as {id, type, x, y, z, r, parent}. */
function readSamples(file) {
  return readFileSync(file, "utf8")
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "" && !line.startsWith("#"))
    .map((line) => {
      const [id, type, x, y, z, r, parent] = line.split(/\s+/).map(Number);
      return { id, type, x, y, z, r, parent };
    });
}

/** Makes a file of a folder the selection of the 3-D view's drop-down, as the Data Loader does. */
async function chooseFile(page, directory, name) {
  await page.evaluate(
    async ([dir, file]) => {
      const { appState } = await import("/dist/main.js");
      appState.loadedDirectory = dir;
      appState.loadedFiles = [file];
      const select = document.getElementById("swc-file-select");
      if (![...select.options].some((o) => o.value === file)) {
        const option = document.createElement("option");
        option.value = file;
        option.textContent = file;
        select.append(option);
      }
    },
    [directory, name],
  );
  await page.selectOption("#swc-file-select", name);
}

async function waitForDrawn(page, count) {
  await page.waitForFunction(
    (n) => document.getElementById("three-container")?.dataset.renderedVertices === String(n),
    count,
    { timeout: scaled(30000) },
  );
}

/** The leaf farthest from the first root: at the tip of a branch nothing else lies under the pointer. */
function farthestLeaf(samples) {
  const parents = new Set(samples.map((s) => s.parent));
  const root = samples.find((s) => s.parent === -1 || s.parent === null);
  const far = (s) => Math.hypot(s.x - root.x, s.y - root.y, s.z - root.z);
  return samples.filter((s) => !parents.has(s.id)).reduce((a, b) => (far(a) >= far(b) ? a : b));
}

/**
 * Waits until the camera is at rest after a flight: the scene draws a frame for every animation frame
 * of a flight and of the controls' damping, and none once they are over, so ten animation frames in
 * a row without a drawn frame show it still. `what` names the move in the error.
 */
async function waitCameraAtRest(page, what) {
  const limit = scaled(30000);
  const still = await page.evaluate(async (ms) => {
    const container = document.getElementById("three-container");
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const until = performance.now() + ms;
    let last = null;
    for (let quiet = 0; performance.now() < until;) {
      await frame();
      const drawn = container.dataset.renderedFrames;
      quiet = drawn === last ? quiet + 1 : 0;
      last = drawn;
      if (quiet >= 10) return true;
    }
    return false;
  }, limit);
  assert.ok(still, `the camera came to rest within ${limit} ms after ${what}`);
}

/** Flies the camera close to a point (picking needs the sample within 3 × point size of the
 * pointer's ray, in scene units) and answers where the sample with `id` is on screen. */
async function flyTo(page, point, id) {
  await page.evaluate((s) => window.dispatchEvent(new CustomEvent("focusOnPoint", { detail: { x: s.x, y: s.y, z: s.z, radius: 10 } })), point);
  await waitCameraAtRest(page, `the flight to sample ${id}`);
  return page.evaluate((v) => window.scene3DScreenPosition(v), String(id));
}

describe("the 3-D viewer against selvane --headless", () => {
  let home;
  let app;
  let browser;
  let page;
  let work;
  let exportPath;
  const consoleErrors = [];

  before(async () => {
    home = makeHome("selvane-viewer3d-");
    work = path.join(home.home, "work");
    mkdirSync(work);
    mkdirSync(outputDir, { recursive: true });
    copyFileSync(SAMPLE_FILE, path.join(work, "neuron.swc"));
    copyFileSync(LICENSED_FILE, path.join(work, "licensed.swc"));
    exportPath = path.join(home.home, "exported-view.png");
    const answers = path.join(home.home, "dialog-answers.json");
    writeFileSync(answers, JSON.stringify([exportPath]));
    app = startHeadless({ ...home.env, SELVANE_DIALOG_ANSWERS: answers });
    const url = await app.url;
    browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: [...chromiumArgs, ...webglArgs],
    });
    page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    page.setDefaultTimeout(scaled(30000));
    page.on("console", (m) => {
      if (m.type() === "error") consoleErrors.push(m.text());
    });
    page.on("pageerror", (e) => consoleErrors.push(e.message));
    await page.goto(url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: scaled(20000) });
    await page.click("#nav-3d");
  });

  after(() => closeSession({ browser, app, home }));

  test("a missing file shows the load error in the error line", async () => {
    await chooseFile(page, work, "no-such-file.swc");
    await page.waitForSelector("#error-message-3d", { state: "visible" });
    const text = await page.textContent("#error-message-3d");
    assert.match(text, /no-such-file\.swc|No such file|Failed/i);
    assert.equal(await page.isVisible("[id=\"3d-placeholder\"]"), true);
  });

  test("choosing a real file draws it; the counts are the file's", async () => {
    const samples = readSamples(SAMPLE_FILE);
    await chooseFile(page, work, "neuron.swc");
    await waitForDrawn(page, samples.length);
    assert.equal(await page.textContent("#vertex-count"), String(samples.length));
    const roots = samples.filter((s) => s.parent === -1).length;
    assert.equal(await page.textContent("#edge-count"), String(samples.length - roots));
    assert.equal(await page.isVisible("#error-message-3d"), false);
    assert.equal(await page.isVisible("[id=\"3d-placeholder\"]"), false);
    assert.equal(await page.textContent("[id=\"3d-file-name\"]"), "neuron.swc");
    await page.screenshot({ path: path.join(outputDir, "viewer-3d-loaded.png") });
  });

  test("a sample picked with the pointer, moved along x and saved is the only change in the file", async () => {
    const file = path.join(work, "licensed.swc");
    const original = readFileSync(file, "utf8");
    const before = readSamples(file);
    await chooseFile(page, work, "licensed.swc");
    await waitForDrawn(page, before.length);
    const target = farthestLeaf(before);
    const at = await flyTo(page, target, target.id);
    assert.ok(at, "the target sample is on screen");

    await page.mouse.move(at.x, at.y);
    await page.waitForSelector("#vertex-tooltip", { state: "visible" });
    const tooltip = await page.textContent("#tooltip-content");
    assert.ok(tooltip.includes(`ID:${target.id}`) || tooltip.includes(String(target.id)), tooltip);
    assert.ok(tooltip.includes("Leaf"), tooltip);

    await page.mouse.click(at.x, at.y);
    await page.waitForSelector("#selected-vertex-info", { state: "visible" });
    assert.equal(await page.textContent("#selected-vertex-id-display"), String(target.id));
    assert.equal(await page.textContent("#selected-vertex-type"), "Leaf");
    assert.equal(await page.inputValue("#adj-x"), target.x.toFixed(2));
    assert.equal(await page.isEnabled("#apply-vertex-move-btn"), true);
    assert.equal(await page.isVisible("#vertex-move-hint"), false);

    // Only x is edited; y and z still show two decimals of values that have ten or more.
    const typedX = (target.x + 12.5).toFixed(2);
    await page.fill("#adj-x", typedX);
    await page.click("#apply-vertex-move-btn");
    await page.waitForFunction(
      () => document.getElementById("app-notification")?.textContent === "Vertex position updated and SWC file saved",
    );
    // The view reads the saved file again: the selection of the old tree is gone.
    await page.waitForSelector("#selected-vertex-info", { state: "hidden" });
    await waitForDrawn(page, before.length);

    // Every line but the sample's is the original's, licence header included; in the sample's line
    // only x changed, and y and z keep every digit the file had.
    const oldLines = original.split("\n");
    const newLines = readFileSync(file, "utf8").split("\n");
    assert.equal(newLines.length, oldLines.length);
    const changed = newLines.map((line, i) => i).filter((i) => newLines[i] !== oldLines[i]);
    assert.equal(changed.length, 1, `changed lines: ${changed.map((i) => newLines[i]).join(" | ")}`);
    const oldFields = oldLines[changed[0]].trim().split(/\s+/);
    const newFields = newLines[changed[0]].trim().split(/\s+/);
    assert.equal(Number(oldFields[0]), target.id);
    assert.equal(Number(newFields[2]), Number(typedX));
    assert.deepEqual([...newFields.slice(0, 2), ...newFields.slice(3)], [...oldFields.slice(0, 2), ...oldFields.slice(3)]);
    assert.ok(newLines[0].startsWith("# Copyright"), newLines[0]);

    // The reloaded scene holds the sample at its new place: with the camera aimed there, the sample
    // lies in the middle of the drawing area and is picked there.
    const moved = { x: Number(typedX), y: target.y, z: target.z };
    const again = await flyTo(page, moved, target.id);
    const box = await page.locator("#three-container canvas").boundingBox();
    assert.ok(Math.hypot(again.x - (box.x + box.width / 2), again.y - (box.y + box.height / 2)) < 3, JSON.stringify(again));
    await page.mouse.click(again.x, again.y);
    await page.waitForSelector("#selected-vertex-info", { state: "visible" });
    assert.equal(await page.inputValue("#adj-x"), Number(typedX).toFixed(2));
    await page.screenshot({ path: path.join(outputDir, "viewer-3d-moved.png") });
  });

  test("a wrong coordinate is refused before anything is saved", async () => {
    const before = readFileSync(path.join(work, "licensed.swc"), "utf8");
    await page.fill("#adj-y", "");
    await page.evaluate(() => {
      const input = document.getElementById("adj-x");
      input.type = "text";
      input.value = "12,5";
    });
    await page.click("#apply-vertex-move-btn");
    await page.waitForFunction(
      () => document.getElementById("app-notification")?.textContent === "Please enter valid numbers for all coordinates",
    );
    assert.equal(readFileSync(path.join(work, "licensed.swc"), "utf8"), before);
    await page.evaluate(() => {
      document.getElementById("adj-x").type = "number";
    });
  });

  test("export3DView gives a PNG of the drawn scene, and the export button saves it", async () => {
    const url = await page.evaluate(() => window.export3DView());
    assert.match(url, /^data:image\/png;base64,/);
    const png = Buffer.from(url.slice(url.indexOf(",") + 1), "base64");
    assert.deepEqual([...png.subarray(1, 4)], [...Buffer.from("PNG")]);
    assert.ok(png.length > 5000, `PNG of ${png.length} bytes`);
    writeFileSync(path.join(outputDir, "viewer-3d-export.png"), png);

    await page.click("#export-3d-btn");
    await page.waitForFunction(() => document.getElementById("app-notification")?.textContent === "3D view exported successfully");
    const saved = readFileSync(exportPath);
    assert.deepEqual([...saved.subarray(1, 4)], [...Buffer.from("PNG")]);
    assert.ok(statSync(exportPath).size > 5000);
  });

  test("the compartments of a stored neuron toggle in the scene", async () => {
    const copy = path.join(work, "stored.swc");
    copyFileSync(SAMPLE_FILE, copy);
    const records = await page.evaluate(async (file) => {
      const shell = window.__SELVANE_SHELL__;
      await shell.invoke("import_swc_files_to_db", { filePaths: [file] });
      const { neurons } = await shell.invoke("list_neurons_db", {});
      const structures = await shell.invoke("get_neuron_structures", { neuronId: neurons[0].id });
      const out = [];
      for (const s of structures) {
        const tree = await shell.invoke("load_structure_from_db", { structureId: s.id });
        out.push({ compartmentType: s.name, vertices: tree.vertices, edges: tree.edges, structureName: s.name, neuronName: tree.neuronName });
      }
      return out.map((r) => ({ name: r.compartmentType, count: r.vertices.length, record: r }));
    }, copy);
    const named = records.filter((r) => r.name !== "" && r.count > 0);
    assert.ok(named.length >= 3, `structures: ${records.map((r) => `${r.name}:${r.count}`)}`);
    const parts = named.filter((r) => r.name !== "full");
    const countOf = (name) => named.find((r) => r.name === name).count;

    // The 3-D group as the database module fills it for a stored neuron: Full Structure and one box
    // per compartment. Boxes are set directly and the controls announce the selection.
    const select = (values) =>
      page.evaluate((vals) => {
        for (const box of document.querySelectorAll('input[name="compartment-type-3d"]')) box.checked = vals.includes(box.value);
        window.updateCompartmentSelection();
      }, values);
    await page.evaluate((names) => {
      const group = document.getElementById("compartment-checkboxes-3d");
      for (const name of names) {
        const label = document.createElement("label");
        const box = document.createElement("input");
        box.type = "checkbox";
        box.name = "compartment-type-3d";
        box.value = name;
        label.append(box, name);
        group.append(label);
      }
    }, parts.map((p) => p.name));

    await select([parts[0].name]);
    await page.evaluate((list) => window.dispatchEvent(new CustomEvent("load3dMulti", { detail: { compartments: list } })),
      records.map((r) => r.record));
    await waitForDrawn(page, countOf(parts[0].name));

    await select([parts[0].name, parts[1].name]);
    await waitForDrawn(page, countOf(parts[0].name) + countOf(parts[1].name));
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("resetCamera")));
    await waitCameraAtRest(page, "the camera's reset");
    await page.screenshot({ path: path.join(outputDir, "viewer-3d-compartments.png") });

    // Only Full Structure: the scene keeps what it shows.
    await select([""]);
    // The selection reaches the scene within the call above; a frame drawn since would show a change.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await waitForDrawn(page, countOf(parts[0].name) + countOf(parts[1].name));

    // Nothing checked: every stored compartment with samples.
    await select([]);
    await waitForDrawn(page, named.reduce((sum, r) => sum + r.count, 0));
  });

  test("a tree too large for full shapes is drawn as sprites and lines in one call each, and picks as before", async () => {
    // A coil of 13,000 samples with a side branch every 100 samples.
    const lines = ["1 1 0 0 0 4 -1"];
    for (let i = 2; i <= 13000; i += 1) {
      const a = i / 40;
      const parent = i % 100 === 0 ? i - 50 : i - 1;
      lines.push(`${i} 3 ${(40 * Math.cos(a)).toFixed(3)} ${(40 * Math.sin(a)).toFixed(3)} ${(i / 20).toFixed(3)} 0.5 ${parent}`);
    }
    writeFileSync(path.join(work, "large.swc"), `${lines.join("\n")}\n`);
    await chooseFile(page, work, "large.swc");
    await waitForDrawn(page, 13000);
    const drawn = await page.evaluate(() => ({ ...document.getElementById("three-container").dataset }));
    assert.equal(drawn.renderedDetail, "points");
    // Samples, edges and branch points: three draws and no triangles, whatever the sample count.
    assert.equal(drawn.renderedCalls, "3");
    assert.equal(drawn.renderedTriangles, "0");
    await page.screenshot({ path: path.join(outputDir, "viewer-3d-large.png") });

    // The last sample is a leaf at the top of the coil: fly there, hover it, click it.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("focusOnPoint", { detail: { x: 40 * Math.cos(325), y: 40 * Math.sin(325), z: 650, radius: 10 } })));
    await waitCameraAtRest(page, "the flight to the last sample");
    const at = await page.evaluate(() => window.scene3DScreenPosition("13000"));
    assert.ok(at, "the last sample is on screen");
    await page.mouse.move(at.x, at.y);
    await page.waitForSelector("#vertex-tooltip", { state: "visible" });
    assert.ok((await page.textContent("#tooltip-content")).includes("Leaf"));
    await page.mouse.click(at.x, at.y);
    await page.waitForSelector("#selected-vertex-info", { state: "visible" });
    assert.equal(await page.textContent("#selected-vertex-id-display"), "13000");
  });

  test("a stored neuron's sample is not offered Move and Save; the reason stands beside the button", async () => {
    const copy = path.join(work, "stored.swc");
    const stored = readFileSync(copy, "utf8");
    const id = await page.evaluate(async () => {
      const { neurons } = await window.__SELVANE_SHELL__.invoke("list_neurons_db", {});
      return neurons.find((n) => n.name === "stored").id;
    });
    await page.evaluate((n) => window.loadNeuronFromDB(n), id);
    await waitForDrawn(page, readSamples(SAMPLE_FILE).length);
    const vertices = await page.evaluate(async () => {
      const { appState } = await import("/dist/main.js");
      return appState.dendriteData.vertices.map((v) => ({ id: v.id, parent: v.parentId, x: v.x, y: v.y, z: v.z }));
    });
    const target = farthestLeaf(vertices);
    const at = await flyTo(page, target, target.id);
    assert.ok(at, "the target sample is on screen");
    await page.mouse.click(at.x, at.y);
    await page.waitForSelector("#selected-vertex-info", { state: "visible" });
    assert.equal(await page.textContent("#selected-vertex-id-display"), String(target.id));
    assert.equal(await page.isDisabled("#apply-vertex-move-btn"), true);
    const reason = "Stored neurons cannot be edited: only SWC files are saved";
    assert.equal(await page.textContent("#vertex-move-hint"), reason);
    assert.equal(await page.isVisible("#vertex-move-hint"), true);
    assert.equal(await page.getAttribute("#apply-vertex-move-btn", "title"), reason);
    await page.screenshot({ path: path.join(outputDir, "viewer-3d-stored-no-move.png") });
    // Called anyway (the button is off), the move names the same reason and touches nothing.
    await page.evaluate(() => window.applyVertexPosition());
    await page.waitForFunction((r) => document.getElementById("app-notification")?.textContent === r, reason);
    assert.equal(readFileSync(copy, "utf8"), stored);
  });

  test("no errors reached the console", () => {
    assert.deepEqual(consoleErrors, []);
  });
});
