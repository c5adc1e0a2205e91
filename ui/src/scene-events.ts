// The window events that drive the 3-D scene, and the hand-over of those that arrive before the
// scene's bundle has loaded. The page loads that bundle only when it is needed, after the first
// screen; the main bundle keeps every scene event from its own start, and the scene takes them, in
// order, when it loads, so it ends in the same state as if it had listened from the first moment
// (the figure settings announced at start-up included). Both bundles hold their own copy of this
// module; what they share lives on the window object.

/** Every event the scene listens to. */
export const SCENE_EVENTS = [
  'load3d',
  'update3d',
  'load3dMulti',
  'update3DPlot',
  'clear3d',
  'focusOnPoint',
  'resetCamera',
  'clearVertexSelection',
  'highlightSubtree',
  'highlightPathDecomposition',
  'plotConfigChanged',
  'vizBgChanged',
] as const;

export type SceneEventName = (typeof SCENE_EVENTS)[number];

/** The events that put a tree into the scene: once one is sent, the scene is wanted now. */
const DRAWING_EVENTS: ReadonlySet<string> = new Set<SceneEventName>(['load3d', 'update3d', 'load3dMulti']);

export interface KeptSceneEvent {
  name: SceneEventName;
  detail: unknown;
}

interface Keeper {
  events: KeptSceneEvent[];
  stop: () => void;
}

const KEEPER = 'selvaneSceneEventKeeper';

function keeperOf(): Keeper | undefined {
  return (window as unknown as Record<string, Keeper | undefined>)[KEEPER];
}

/**
 * Keeps the scene's events until the scene takes them; `onDrawing` is called on each event that
 * draws a tree while they are kept. Does nothing when the events are already kept.
 */
export function keepSceneEvents(onDrawing: () => void): void {
  if (keeperOf()) return;
  const events: KeptSceneEvent[] = [];
  const listeners = SCENE_EVENTS.map((name) => {
    const listener = (e: Event): void => {
      events.push({ name, detail: (e as CustomEvent).detail });
      if (DRAWING_EVENTS.has(name)) onDrawing();
    };
    window.addEventListener(name, listener);
    return [name, listener] as const;
  });
  const stop = (): void => {
    for (const [name, listener] of listeners) window.removeEventListener(name, listener);
  };
  (window as unknown as Record<string, Keeper>)[KEEPER] = { events, stop };
}

/** Stops the keeping and answers the kept events, oldest first (none when nothing kept them). */
export function takeSceneEvents(): KeptSceneEvent[] {
  const keeper = keeperOf();
  if (!keeper) return [];
  keeper.stop();
  delete (window as unknown as Record<string, Keeper | undefined>)[KEEPER];
  return keeper.events;
}
