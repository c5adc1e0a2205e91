import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keepSceneEvents, takeSceneEvents } from '../src/scene-events';

// The page's window, as far as the hand-over uses it: an event target that holds properties.
(globalThis as unknown as { window: EventTarget }).window = new EventTarget();

function send(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

test('scene events sent before the scene loads are handed over once, in order; drawing ones ask for the scene', () => {
  let asked = 0;
  keepSceneEvents(() => {
    asked += 1;
  });
  keepSceneEvents(() => assert.fail('a second keeper is never installed'));
  send('plotConfigChanged', { edgeColor: '#112233' });
  send('update3DPlot', { traces: [], showAll: false });
  send('somethingElse', 1);
  assert.equal(asked, 0, 'settings and empty traces do not need the scene yet');
  send('load3d', { vertices: [], edges: [] });
  send('vizBgChanged');
  assert.equal(asked, 1);

  const kept = takeSceneEvents();
  assert.deepEqual(
    kept.map((e) => e.name),
    ['plotConfigChanged', 'update3DPlot', 'load3d', 'vizBgChanged'],
  );
  assert.deepEqual(kept[0]!.detail, { edgeColor: '#112233' });

  // Once taken, the scene listens itself: nothing is kept any more, and nothing is handed over twice.
  send('load3d', { vertices: [], edges: [] });
  assert.equal(asked, 1);
  assert.deepEqual(takeSceneEvents(), []);
});
