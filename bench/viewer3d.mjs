// Figures of the page's 3-D viewer in headless Chromium with software WebGL (SwiftShader), against
// `selvane --headless`: the time from choosing a file to its first drawn frame, the frames drawn per
// second while the camera is orbited with the mouse, and the triangles, points, lines and draw calls
// of one frame, for the real reconstruction of 3,783 samples, the points of a real ASC file (6,223),
// and generated trees of 22,602 and 100,000 samples. "before" is the scene bundle as it was when every sample was a full sphere and
// every edge a full cylinder (built from the repository's history at BEFORE_COMMIT and served in place
// of the current bundle); "after" is the page as built. Prints figures and ratios; asserts nothing.
//   node bench/viewer3d.mjs [--samples N] [--orbit-seconds S] [--only-after] [--window]
// With --window the current page's figures are taken in the real window under Xvfb instead.
// SELVANE_BIN names the program (default build/src/selvane).
import { execFileSync, spawnSync } from "node:child_process";
import { cpSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

import {
  chromium,
  chromiumArgs,
  chromiumPath,
  dataDir,
  makeHome,
  root,
  selvaneBin,
  startHeadless,
  webglArgs,
} from "../tests/e2e/support.mjs";

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? Number(process.argv[i + 1]) : fallback;
}

const GENERATED_SAMPLES = option("--samples", 100000);
const ORBIT_SECONDS = option("--orbit-seconds", 4);

/** A neuron-like tree: tips grow by short random steps and fork now and then. Deterministic. */
export function generatedTreeSwc(n) {
  let seed = 12345;
  const random = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const lines = ["# generated tree for the 3-D viewer benchmark", "1 1 0 0 0 8 -1"];
  const points = [[0, 0, 0]];
  const tips = [];
  for (let k = 0; k < 8; k += 1) {
    const a = (2 * Math.PI * k) / 8;
    tips.push({ parent: 1, dir: [Math.cos(a), Math.sin(a), (random() - 0.5) * 0.5] });
  }
  for (let id = 2; id <= n; id += 1) {
    const t = Math.floor(random() * tips.length);
    const tip = tips[t];
    const d = tip.dir.map((c) => c + (random() - 0.5) * 0.6);
    const len = Math.hypot(...d);
    tip.dir = d.map((c) => c / len);
    const p = points[tip.parent - 1];
    const step = 2 + random() * 2;
    const q = [p[0] + tip.dir[0] * step, p[1] + tip.dir[1] * step, p[2] + tip.dir[2] * step];
    points.push(q);
    lines.push(`${id} 3 ${q[0].toFixed(3)} ${q[1].toFixed(3)} ${q[2].toFixed(3)} ${(0.3 + random()).toFixed(3)} ${tip.parent}`);
    tip.parent = id;
    if (random() < 0.01 && tips.length < 2000) tips.push({ parent: id, dir: tip.dir.map((c) => -c + (random() - 0.5)) });
  }
  return `${lines.join("\n")}\n`;
}

function sampleCount(file) {
  return readFileSync(file, "utf8").split(/\r?\n/).filter((l) => l.trim() !== "" && !l.trim().startsWith("#")).length;
}

async function firstFrameMs(page, directory, name) {
  return page.evaluate(
    async ([dir, file, n]) => {
      const { appState } = await import("/dist/main.js");
      appState.loadedDirectory = dir;
      appState.loadedFiles = [file];
      const select = document.getElementById("swc-file-select");
      const option = document.createElement("option");
      option.value = file;
      option.textContent = file;
      select.append(option);
      const container = document.getElementById("three-container");
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const shown = () => container.dataset.renderedVertices;
      const previous = shown();
      const t0 = performance.now();
      select.value = file;
      select.dispatchEvent(new Event("change"));
      // Drawn when the scene shows the count the view reports for the new file.
      while (shown() === previous || shown() !== document.getElementById("vertex-count")?.textContent) {
        const error = document.getElementById("error-message-3d");
        if (error && error.offsetParent !== null && error.textContent) throw new Error(error.textContent);
        await frame();
      }
      await frame();
      return { ms: performance.now() - t0, samples: Number(shown()) };
    },
    [directory, name],
  );
}

/** Frames drawn per second while a pointer drag orbits the camera, one move per animation frame. */
async function orbitFps(page, seconds) {
  return page.evaluate(async (s) => {
    const container = document.getElementById("three-container");
    const canvas = container.querySelector("canvas");
    const rect = canvas.getBoundingClientRect();
    const cx = rect.left + rect.width / 2;
    const cy = rect.top + rect.height / 2;
    const fire = (type, x, buttons) =>
      canvas.dispatchEvent(new PointerEvent(type, {
        bubbles: true, clientX: x, clientY: cy, pointerId: 1, pointerType: "mouse", isPrimary: true, button: 0, buttons,
      }));
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    fire("pointerdown", cx, 1);
    const f0 = Number(container.dataset.renderedFrames);
    const t0 = performance.now();
    let k = 0;
    // At least five drawn frames, however long they take.
    while (performance.now() - t0 < s * 1000 || Number(container.dataset.renderedFrames) - f0 < 5) {
      k += 1;
      fire("pointermove", cx + 150 * Math.sin(k / 20), 1);
      await frame();
    }
    const elapsed = (performance.now() - t0) / 1000;
    fire("pointerup", cx, 0);
    return (Number(container.dataset.renderedFrames) - f0) / elapsed;
  }, seconds);
}

// The last commit whose scene drew every tree at full detail.
const BEFORE_COMMIT = "0398290";
const BEFORE_FILES = ["ui/src/scene/viewer-scene.ts", "ui/src/scene/model.ts", "ui/src/three-viewer.ts"];

/** The scene bundle of BEFORE_COMMIT, built from the current sources with its scene files swapped in. */
async function buildBeforeBundle(work) {
  const src = path.join(work, "before-src");
  cpSync(path.join(root, "ui", "src"), src, { recursive: true });
  for (const file of BEFORE_FILES) {
    const text = execFileSync("git", ["-C", root, "show", `${BEFORE_COMMIT}:${file}`], { encoding: "utf8" });
    writeFileSync(path.join(src, path.relative("ui/src", file)), text);
  }
  const { build } = createRequire(path.join(root, "ui", "package.json"))("esbuild");
  const outfile = path.join(work, "three-viewer-before.js");
  await build({
    entryPoints: [path.join(src, "three-viewer.ts")],
    outfile,
    bundle: true,
    format: "esm",
    target: "es2022",
    logLevel: "warning",
    nodePaths: [path.join(root, "ui", "node_modules")],
  });
  return readFileSync(outfile);
}

// Counts what every WebGL draw call of the page draws, by primitive; read around the orbit.
function countDraws() {
  const counts = { calls: 0, triangles: 0, points: 0, lines: 0 };
  window.__drawCounts = counts;
  const add = (gl, mode, count, instances) => {
    counts.calls += 1;
    const n = count * instances;
    if (mode === gl.TRIANGLES) counts.triangles += n / 3;
    else if (mode === gl.TRIANGLE_STRIP || mode === gl.TRIANGLE_FAN) counts.triangles += Math.max(count - 2, 0) * instances;
    else if (mode === gl.POINTS) counts.points += n;
    else if (mode === gl.LINES) counts.lines += n / 2;
    else counts.lines += Math.max(count - 1, 0) * instances;
  };
  for (const proto of [WebGL2RenderingContext.prototype, WebGLRenderingContext.prototype]) {
    const { drawArrays, drawElements } = proto;
    proto.drawArrays = function (mode, first, count) {
      add(this, mode, count, 1);
      return drawArrays.call(this, mode, first, count);
    };
    proto.drawElements = function (mode, count, type, offset) {
      add(this, mode, count, 1);
      return drawElements.call(this, mode, count, type, offset);
    };
  }
  const { drawArraysInstanced, drawElementsInstanced } = WebGL2RenderingContext.prototype;
  WebGL2RenderingContext.prototype.drawArraysInstanced = function (mode, first, count, instances) {
    add(this, mode, count, instances);
    return drawArraysInstanced.call(this, mode, first, count, instances);
  };
  WebGL2RenderingContext.prototype.drawElementsInstanced = function (mode, count, type, offset, instances) {
    add(this, mode, count, instances);
    return drawElementsInstanced.call(this, mode, count, type, offset, instances);
  };
}

async function measure(page, dir, name, count) {
  const { ms: first, samples } = await firstFrameMs(page, dir, name);
  const counts0 = await page.evaluate(() => ({ ...window.__drawCounts, frames: Number(document.getElementById("three-container").dataset.renderedFrames) }));
  const fps = await orbitFps(page, ORBIT_SECONDS);
  const counts1 = await page.evaluate(() => ({ ...window.__drawCounts, frames: Number(document.getElementById("three-container").dataset.renderedFrames) }));
  const frames = Math.max(counts1.frames - counts0.frames, 1);
  const per = (key) => Math.round((counts1[key] - counts0[key]) / frames);
  return { first, samples, fps, calls: per("calls"), triangles: per("triangles"), points: per("points"), lines: per("lines") };
}

/** The points of an ASC file as the program reads them, written as an SWC file for the 3-D view. */
async function ascAsSwc(page, ascPath, swcPath) {
  const tree = await page.evaluate((p) => window.__SELVANE_SHELL__.invoke("load_asc_structure", { ascPath: p }), ascPath);
  const number = new Map(tree.vertices.map((v, i) => [v.id, i + 1]));
  const lines = tree.vertices.map((v, i) => {
    const parent = v.parentId === null || v.parentId === undefined ? -1 : number.get(v.parentId) ?? -1;
    return `${i + 1} ${parent === -1 ? 1 : 3} ${v.x} ${v.y} ${v.z} ${v.radius ?? 0} ${parent}`;
  });
  writeFileSync(swcPath, `# points of ${path.basename(ascPath)}\n${lines.join("\n")}\n`);
}

async function openPage(browser, url, bundle) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.addInitScript(countDraws);
  if (bundle) {
    await page.route("**/dist/three-viewer.js", (route) =>
      route.fulfill({ status: 200, contentType: "text/javascript; charset=utf-8", body: bundle }));
  }
  await page.goto(url, { timeout: 120000 });
  await page.waitForSelector('body[data-ready="true"]', { timeout: 120000 });
  await page.click("#nav-3d");
  return page;
}

function row(label, count, r) {
  return `${label} | ${count} | ${r.first.toFixed(0)} | ${r.fps.toFixed(2)} | ${r.triangles} | ${r.points} | ${r.lines} | ${r.calls}`;
}

async function main() {
  const home = makeHome("selvane-bench-3d-");
  const work = path.join(home.home, "work");
  mkdirSync(work);
  // No real reconstruction of ../shared/data has 22,602 samples: that size is generated too.
  const generatedSizes = [22602, GENERATED_SAMPLES];
  for (const n of generatedSizes) writeFileSync(path.join(work, `generated-${n}.swc`), generatedTreeSwc(n));
  const small = path.join(dataDir, "morphio", "nrn_ordering.swc");
  const large = path.join(dataDir, "neurom", "bio_neuron-000.asc");
  const cases = [
    ["morphio/nrn_ordering.swc", path.dirname(small), path.basename(small), sampleCount(small)],
    ["neurom/bio_neuron-000.asc (its points)", work, "bio_neuron-000.swc", null],
    ...generatedSizes.map((n) => [`generated tree`, work, `generated-${n}.swc`, n]),
  ];

  if (process.argv.includes("--window")) {
    // The real window under Xvfb, driven through WebKitGTK's remote inspector.
    console.log("3-D viewer in the real window (GTK + WebKitGTK) under Xvfb, 1400 x 900 screen");
    console.log("case | samples | choose file -> first frame (ms) | orbit (frames/s)");
    for (const [label, dir, name, count] of cases) {
      const out = path.join(home.home, `out-${count}`);
      mkdirSync(out);
      spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1400x900x24", process.execPath, "--experimental-websocket",
        "--no-warnings", path.join(root, "tests", "e2e", "window_viewer.mjs"), selvaneBin, out, dir, name, String(count)],
      { env: home.env, stdio: "inherit" });
      const result = JSON.parse(readFileSync(path.join(out, "result.json"), "utf8"));
      if (!result.ok) throw new Error(result.error);
      console.log(`${label} | ${count} | ${result.firstFrameMs.toFixed(0)} | ${result.orbitFps.toFixed(1)}`);
    }
    home.remove();
    return;
  }

  const onlyAfter = process.argv.includes("--only-after");
  const before = onlyAfter ? null : await buildBeforeBundle(work);
  const app = startHeadless(home.env);
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: [...chromiumArgs, ...webglArgs] });
  try {
    const url = await app.url;
    const results = [];
    {
      const page = await openPage(browser, url, null);
      await ascAsSwc(page, large, path.join(work, "bio_neuron-000.swc"));
      await page.close();
    }
    for (const [variant, bundle] of onlyAfter ? [["after", null]] : [["before", before], ["after", null]]) {
      const page = await openPage(browser, url, bundle);
      if (variant === "before" || onlyAfter) {
        const renderer = await page.evaluate(() => {
          const gl = document.createElement("canvas").getContext("webgl2");
          const info = gl?.getExtension("WEBGL_debug_renderer_info");
          return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : "unknown";
        });
        console.log(`3-D viewer in headless Chromium, renderer: ${renderer}, drawing area of a 1400 x 900 window`);
        console.log("variant | case | samples | choose file -> first frame (ms) | orbit (frames/s) | triangles/frame | points/frame | lines/frame | draw calls/frame");
      }
      for (const [label, dir, name, count] of cases) {
        const r = await measure(page, dir, name, count);
        results.push({ variant, name, r });
        console.log(`${variant} | ${row(label, r.samples, r)}`);
      }
      await page.close();
    }
    if (!onlyAfter) {
      console.log("case | first frame before/after | orbit frames/s after/before | triangles before/after");
      for (const [label, , name] of cases) {
        const b = results.find((x) => x.variant === "before" && x.name === name).r;
        const a = results.find((x) => x.variant === "after" && x.name === name).r;
        console.log(`${label} (${a.samples}) | ${(b.first / a.first).toFixed(1)}x | ${(a.fps / b.fps).toFixed(1)}x | ${(b.triangles / Math.max(a.triangles, 1)).toFixed(1)}x`);
      }
    }
  } finally {
    await browser.close();
    app.child.kill("SIGTERM");
    await app.exited;
    home.remove();
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
