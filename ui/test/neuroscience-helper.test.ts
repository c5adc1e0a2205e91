import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  axonOffset,
  glossaryMatch,
  resetAxonLoader,
  setAxonProgress,
  tipAt,
  tooltipPosition,
} from '../src/neuroscience-helper';
import { GLOSSARY, HELP_ENTRIES, MASCOT_TIPS } from '../src/helper-content';

/** Just enough of an element for the loader: classes, inline style with custom properties. */
class FakeElement {
  classes = new Set<string>();
  styleProps = new Map<string, string>();
  style = {
    strokeDashoffset: '',
    getPropertyValue: (name: string): string => this.styleProps.get(name) ?? '',
  };
  classList = {
    add: (...c: string[]) => c.forEach((x) => this.classes.add(x)),
    remove: (...c: string[]) => c.forEach((x) => this.classes.delete(x)),
    toggle: (c: string, on: boolean) => (on ? this.classes.add(c) : this.classes.delete(c)),
  };
  children = new Map<string, FakeElement>();
  querySelector(selector: string): FakeElement | null {
    return this.children.get(selector) ?? null;
  }
  getBoundingClientRect(): object {
    return {};
  }
}

function installLoader(id: string, length: string | null): { path: FakeElement; cone: FakeElement } {
  const overlay = new FakeElement();
  const path = new FakeElement();
  const cone = new FakeElement();
  if (length !== null) path.styleProps.set('--axon-length', length);
  overlay.children.set('.axon-loader-path', path);
  overlay.children.set('.axon-loader-cone', cone);
  const elements = new Map<string, FakeElement>([[id, overlay], ['empty-overlay', new FakeElement()]]);
  (globalThis as { document?: unknown }).document = { getElementById: (x: string) => elements.get(x) ?? null };
  return { path, cone };
}

test('setAxonProgress sets the dash offset from the path length and shows the cone above 0', () => {
  const { path, cone } = installLoader('loading-overlay', '260');
  const cases: [number, string, boolean][] = [
    [50, '130', true],
    [0, '260', false],
    [150, '0', true],
    [100, '0', true],
  ];
  for (const [percent, offset, visible] of cases) {
    setAxonProgress('loading-overlay', percent);
    assert.equal(path.style.strokeDashoffset, offset, `percent ${percent}`);
    assert.equal(cone.classes.has('visible'), visible, `cone at ${percent}`);
    assert.equal(path.classes.has('axon-animating'), false);
  }
  setAxonProgress('loading-overlay', -1);
  assert.equal(path.classes.has('axon-animating'), true);
  assert.equal(cone.classes.has('visible'), true);
  setAxonProgress('loading-overlay', 25);
  assert.equal(path.classes.has('axon-animating'), false, 'a percentage ends the indeterminate growth');
  assert.equal(path.style.strokeDashoffset, '195');
});

test('a loader without a readable length uses 260; compact loaders use their own', () => {
  const { path } = installLoader('ws-eq-overlay', null);
  setAxonProgress('ws-eq-overlay', 50);
  assert.equal(path.style.strokeDashoffset, '130');
  const compact = installLoader('ws-eq-overlay', '180');
  setAxonProgress('ws-eq-overlay', 50);
  assert.equal(compact.path.style.strokeDashoffset, '90');
});

test('resetAxonLoader returns to the empty start', () => {
  const { path, cone } = installLoader('eq-loading', '260');
  setAxonProgress('eq-loading', -1);
  resetAxonLoader('eq-loading');
  assert.equal(path.classes.has('axon-animating'), false);
  assert.equal(path.style.strokeDashoffset, '260');
  assert.equal(cone.classes.has('visible'), false);
});

test('unknown ids and overlays without a loader are left alone', () => {
  installLoader('loading-overlay', '260');
  assert.doesNotThrow(() => setAxonProgress('no-such-id', 50));
  assert.doesNotThrow(() => setAxonProgress('empty-overlay', 50));
  assert.doesNotThrow(() => resetAxonLoader('no-such-id'));
});

test('axonOffset clamps the percentage', () => {
  assert.equal(axonOffset(260, -5), 260);
  assert.equal(axonOffset(260, 200), 0);
});

test('tips rotate through all fourteen and start again', () => {
  assert.equal(MASCOT_TIPS.length, 14);
  assert.equal(tipAt(14), tipAt(0));
  assert.equal(tipAt(0), 'Hover over any highlighted button to learn what it does!');
});

test('help entries and glossary have the expected sizes and keys', () => {
  assert.equal(HELP_ENTRIES.length, 33);
  assert.equal(GLOSSARY.length, 18);
  assert.equal(HELP_ENTRIES.some((e) => e.nav && e.key === 'hexboxplot'), false);
  assert.equal(new Set(HELP_ENTRIES.map((e) => `${e.nav ? 'nav:' : ''}${e.key}`)).size, 33);
});

test('searching "lambda" shows and opens exactly the four eigenvalue concepts', () => {
  const hits = GLOSSARY.filter((c) => glossaryMatch('lambda', c.term, c.definition).show).map((c) => c.term);
  assert.deepEqual(hits, ['Eigenvalues (lambda 1, 2, 3)', 'Anisotropy', 'Planarity', 'Linearity']);
  assert.ok(GLOSSARY.filter((c) => hits.includes(c.term)).every((c) => glossaryMatch('LAMBDA', c.term, c.definition).expand));
  assert.deepEqual(glossaryMatch('', 'a', 'b'), { show: true, expand: false });
  assert.deepEqual(glossaryMatch('swc format', 'SWC Format', 'A standard'), { show: true, expand: false });
});

test('tooltips stay 8 px inside the window and flip above near the bottom', () => {
  const viewport = { width: 1400, height: 900 };
  const tip = { width: 320, height: 100 };
  assert.deepEqual(tooltipPosition({ top: 100, bottom: 130, left: 500, width: 100 }, tip, viewport), { top: 138, left: 390 });
  assert.deepEqual(tooltipPosition({ top: 100, bottom: 130, left: 1350, width: 40 }, tip, viewport), { top: 138, left: 1072 });
  assert.deepEqual(tooltipPosition({ top: 100, bottom: 130, left: 0, width: 20 }, tip, viewport), { top: 138, left: 8 });
  assert.deepEqual(tooltipPosition({ top: 820, bottom: 850, left: 500, width: 100 }, tip, viewport), { top: 712, left: 390 });
});
