// Entry of the 3-D scene bundle. The scene is driven only by window events; it publishes one window
// function, export3DView. It shares no module state with the main bundle: it keeps its own copy of
// the figure settings and learns the background mode from local storage and the events it receives.
// The page loads this bundle after its first screen; the events sent before then are handed over
// here and handled first, in the order they were sent.
import { takeSceneEvents, type SceneEventName } from './scene-events';
import type { PathDecompositionResult, SubtreeAnalysisResult } from './types/boundary';
import { ViewerScene, type BgMode, type TreeRecord } from './scene/viewer-scene';

function storedBgMode(): BgMode {
  try {
    return localStorage.getItem('vizBgMode') === 'transparent' ? 'transparent' : 'white';
  } catch {
    return 'white';
  }
}

/** The page's current background mode: the main bundle's own value when it publishes it. */
function currentBgMode(): BgMode {
  const fromPage = (window as unknown as { getVizBgMode?: () => unknown }).getVizBgMode?.();
  if (fromPage === 'white' || fromPage === 'transparent') return fromPage;
  return storedBgMode();
}

const viewer = new ViewerScene(storedBgMode());

const handlers = new Map<SceneEventName, (detail: unknown) => void>();

function handle(name: string, handler: (detail: unknown) => void, detail: unknown): void {
  try {
    handler(detail);
  } catch (error) {
    console.error(`3-D scene: ${name} failed:`, error);
  }
}

function on(name: SceneEventName, handler: (detail: unknown) => void): void {
  handlers.set(name, handler);
  window.addEventListener(name, (e) => handle(name, handler, (e as CustomEvent).detail));
}

on('load3d', (detail) => {
  if (!viewer.ensureSetUp()) return;
  viewer.drawTree((detail ?? { vertices: [], edges: [] }) as TreeRecord, false);
});
on('update3d', (detail) => {
  if (!viewer.isSetUp) return;
  viewer.drawTree((detail ?? { vertices: [], edges: [] }) as TreeRecord, false);
});
on('load3dMulti', (detail) => {
  if (!viewer.ensureSetUp()) return;
  const compartments = (detail as { compartments?: unknown } | null)?.compartments;
  if (Array.isArray(compartments) && compartments.length > 0) {
    window.dispatchEvent(new CustomEvent('compartmentDataLoaded', { detail: { compartments } }));
  }
});
on('update3DPlot', (detail) => {
  if (!viewer.isSetUp) return;
  const d = (detail ?? {}) as { traces?: unknown; showAll?: unknown };
  viewer.drawTraces(d.traces, d.showAll);
});
on('clear3d', () => {
  if (viewer.isSetUp) viewer.clear();
});
on('focusOnPoint', (detail) => {
  if (viewer.isSetUp) viewer.focusOnPoint(detail);
});
on('resetCamera', () => {
  if (viewer.isSetUp) viewer.resetCamera();
});
on('clearVertexSelection', () => viewer.dropSelection());
on('highlightSubtree', (detail) => viewer.highlightSubtree((detail ?? null) as SubtreeAnalysisResult | null));
on('highlightPathDecomposition', (detail) => viewer.highlightPaths((detail ?? null) as PathDecompositionResult | null));
on('plotConfigChanged', (detail) => viewer.applyFigureSettings(detail));
on('vizBgChanged', () => viewer.setBackground(currentBgMode()));

window.export3DView = () => viewer.exportImage();
// Where a vertex of the shown tree lies on the screen; lets pointer-driven tests aim at a sample.
(window as unknown as { scene3DScreenPosition?: (id: string) => unknown }).scene3DScreenPosition = (id: string) =>
  viewer.screenPosition(id);

// Taken only now that every listener is in place: an event that a kept one sends on (a multi-part
// tree announces its compartments, whose controller answers with traces) reaches the scene at once.
for (const { name, detail } of takeSceneEvents()) {
  const handler = handlers.get(name);
  if (handler) handle(name, handler, detail);
}
