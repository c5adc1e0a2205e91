// Drives the 3-D viewer in the real window (GTK + WebKitGTK). Run inside xvfb-run with node's
// --experimental-websocket: starts `selvane` with WebKitGTK's remote inspector on a loopback port,
// evaluates scripts in the page through the inspector protocol, and takes screenshots of the
// screen with ImageMagick's `import`. Writes result.json and the screenshots into the out folder.
//   node --experimental-websocket window_viewer.mjs <selvane> <out dir> <swc folder> <file name> <samples>
import { driveWindow, waitFor } from "./inspector.mjs";
import { windowScreen } from "./window_screen.mjs";

const [selvane, outDir, swcDir, fileName, samplesText] = process.argv.slice(2);
const samples = Number(samplesText);
const screen = windowScreen(outDir);

const result = {};
await driveWindow({ selvane, outDir, result }, async (page) => {
  await page.evaluate("document.getElementById('nav-3d').click()");
  // The empty 3-D view, once the window shows the page (a fresh window may still be unpainted) and
  // holds still.
  await screen.painted("empty.png");
  const empty = await screen.settled("empty.png");

  // The file becomes the selection of the 3-D view's drop-down, as the Data Loader does, and is chosen.
  await page.evaluate(`(async () => {
    const { appState } = await import('/dist/main.js');
    appState.loadedDirectory = ${JSON.stringify(swcDir)};
    appState.loadedFiles = [${JSON.stringify(fileName)}];
    const select = document.getElementById('swc-file-select');
    const option = document.createElement('option');
    option.value = option.textContent = ${JSON.stringify(fileName)};
    select.append(option);
    const container = document.getElementById('three-container');
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    const t0 = performance.now();
    select.value = ${JSON.stringify(fileName)};
    select.dispatchEvent(new Event('change'));
    while (container.dataset.renderedVertices !== '${samples}') await frame();
    await frame();
    window.__firstFrameMs = performance.now() - t0;
  })(); true`);
  await waitFor(page, "window.__firstFrameMs !== undefined", 600000);
  result.firstFrameMs = await page.evaluate("window.__firstFrameMs");
  result.vertexCount = await page.evaluate("document.getElementById('vertex-count').textContent");
  const loaded = await screen.settled("loaded.png", empty);
  // Where the drawing surface is on the screen (the window fills it from its top left corner).
  const surface = () =>
    page.evaluate(`(() => {
      const r = document.querySelector('#three-container canvas').getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
    })()`);
  result.surfaces = { loaded: await surface() };

  // Away to another view and back, once the drawn neuron is still: the 3-D view shows it again
  // without a new load. The screen is judged by the test from the screenshots.
  const frames = () => page.evaluate("Number(document.getElementById('three-container').dataset.renderedFrames)");
  for (const away of ["main", "plot"]) {
    await page.evaluate(`window.switchView(${JSON.stringify(away)})`);
    const awayShot = await screen.settled(`away-${away}.png`, loaded);
    const before = await frames();
    await page.evaluate("window.switchView('3d')");
    // A frame drawn on return; without one the screen decides.
    await waitFor(page, `Number(document.getElementById('three-container').dataset.renderedFrames) > ${before}`, 5000).catch(() => {});
    await screen.settled(`back-from-${away}.png`, awayShot);
    result.surfaces[away] = await surface();
  }

  // Orbit: a pointer drag across the drawing surface, one move per animation frame, for 3 s and at
  // least five drawn frames.
  await page.evaluate(`(async () => {
    const container = document.getElementById('three-container');
    const canvas = container.querySelector('canvas');
    const rect = canvas.getBoundingClientRect();
    const cx = rect.left + rect.width / 2, cy = rect.top + rect.height / 2;
    const fire = (type, x, buttons) => canvas.dispatchEvent(new PointerEvent(type, {
      bubbles: true, clientX: x, clientY: cy, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons }));
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    fire('pointerdown', cx, 1);
    const f0 = Number(container.dataset.renderedFrames);
    const t0 = performance.now();
    let k = 0;
    while (performance.now() - t0 < 3000 || Number(container.dataset.renderedFrames) - f0 < 5) {
      k += 1;
      fire('pointermove', cx + 150 * Math.sin(k / 20), 1);
      await frame();
    }
    const seconds = (performance.now() - t0) / 1000;
    fire('pointerup', cx, 0);
    window.__orbitFps = (Number(container.dataset.renderedFrames) - f0) / seconds;
  })(); true`);
  await waitFor(page, "window.__orbitFps !== undefined", 600000);
  result.orbitFps = await page.evaluate("window.__orbitFps");
  screen.shot("orbited.png");

});
