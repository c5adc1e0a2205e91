// Figures of the page's 3-D viewer in headless Chromium with software WebGL (SwiftShader), against
// `selvane --headless`: the time from choosing a file to its first drawn frame, and the frames drawn
// per second while the camera is orbited with the mouse, for the largest real reconstruction and a
// generated tree of 100,000 samples. Prints figures; asserts nothing.
//   node bench/viewer3d.mjs [--samples N] [--orbit-seconds S] [--window]
// With --window the same figures are taken in the real window under Xvfb instead.
// SELVANE_BIN names the program (default build/src/selvane).
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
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

async function firstFrameMs(page, directory, name, count) {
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
      const t0 = performance.now();
      select.value = file;
      select.dispatchEvent(new Event("change"));
      while (container.dataset.renderedVertices !== String(n)) await frame();
      await frame();
      return performance.now() - t0;
    },
    [directory, name, count],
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

async function main() {
  const home = makeHome("selvane-bench-3d-");
  const work = path.join(home.home, "work");
  mkdirSync(work);
  const generated = path.join(work, `generated-${GENERATED_SAMPLES}.swc`);
  writeFileSync(generated, generatedTreeSwc(GENERATED_SAMPLES));
  const largest = path.join(dataDir, "morphio", "nrn_ordering.swc");
  const cases = [
    ["largest real file (morphio/nrn_ordering.swc)", path.dirname(largest), path.basename(largest), sampleCount(largest)],
    [`generated tree`, work, path.basename(generated), GENERATED_SAMPLES],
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

  const app = startHeadless(home.env);
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: [...chromiumArgs, ...webglArgs] });
  try {
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    await page.goto(await app.url);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
    await page.click("#nav-3d");
    const renderer = await page.evaluate(() => {
      const gl = document.createElement("canvas").getContext("webgl2");
      const info = gl?.getExtension("WEBGL_debug_renderer_info");
      return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : "unknown";
    });
    console.log(`3-D viewer in headless Chromium, renderer: ${renderer}, drawing area 1400 x 900 window`);
    console.log("case | samples | choose file -> first frame (ms) | orbit (frames/s)");
    for (const [label, dir, name, count] of cases) {
      const first = await firstFrameMs(page, dir, name, count);
      const fps = await orbitFps(page, ORBIT_SECONDS);
      console.log(`${label} | ${count} | ${first.toFixed(0)} | ${fps.toFixed(1)}`);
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
