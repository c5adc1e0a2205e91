// The 3-D scene's bundle (the 3-D library with it, close to a megabyte of script) is not parsed
// before the first screen, which does not show the scene. It is fetched when the 3-D view is first
// shown, when a tree is first sent to the scene, or when the page is idle after its start, whichever
// comes first; the scene's events sent before then are handed to it when it loads.
import { log } from './logger';
import { keepSceneEvents } from './scene-events';
import { addScript } from './script-loader';

const SCENE_SCRIPT = 'dist/three-viewer.js';
/** How long an idle page waits at most before it fetches the scene anyway. */
const IDLE_TIMEOUT_MS = 2000;
/**
 * Without idle callbacks (WebKitGTK has none), how long after the start the scene is fetched: long
 * enough for the first screen to be painted before the bundle's evaluation takes the thread.
 */
const AFTER_START_MS = 500;

let loading: Promise<void> | null = null;

/** Resolves once the scene's bundle has run, adding its script on the first call. */
export function ensureScene(): Promise<void> {
  if (loading) return loading;
  // A module that failed to load stays failed for this page life: there is no second try.
  loading = addScript(SCENE_SCRIPT, { module: true, parent: document.body }).then(
    () => undefined,
    () => {
      log.error('scene', 'The 3-D scene could not be loaded', { script: SCENE_SCRIPT });
      throw new Error(`the 3-D scene could not be loaded (${SCENE_SCRIPT} did not load)`);
    },
  );
  return loading;
}

function loadQuietly(): void {
  ensureScene().catch(() => {
    // Reported where it failed.
  });
}

/** Starts keeping the scene's events; called when the main bundle is evaluated, before any is sent. */
export function deferScene(): void {
  keepSceneEvents(loadQuietly);
}

/** Fetches the scene once the page has nothing else to do. */
export function loadSceneWhenIdle(): void {
  if (typeof window.requestIdleCallback === 'function') {
    window.requestIdleCallback(loadQuietly, { timeout: IDLE_TIMEOUT_MS });
  } else {
    setTimeout(loadQuietly, AFTER_START_MS);
  }
}
