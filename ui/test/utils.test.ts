import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NOTIFICATION_AREA_ID, isAbsolutePath, mayBeRewrittenFile, notificationColors, resolveFilePath, showNotification } from '../src/utils';
import { vizBg, vizPlotBg, vizSettings } from '../src/state';
import { CB_PALETTE, POPULATION_PALETTE, paletteColor } from '../src/viz-colors';

test('isAbsolutePath accepts root and drive paths only', () => {
  const cases: [string, boolean][] = [
    ['/data/a.swc', true],
    ['C:\\data', true],
    ['d:/data', true],
    ['C:', false],
    ['C:data', false],
    ['1:/data', false],
    ['data/a.swc', false],
    ['', false],
    ['\\\\server\\share', false],
  ];
  for (const [path, expected] of cases) assert.equal(isAbsolutePath(path), expected, path);
});

test('resolveFilePath joins with the directory separator and keeps absolute values', () => {
  const cases: [string, string, string][] = [
    ['C:\\data', 'a.swc', 'C:\\data\\a.swc'],
    ['/data', 'a.swc', '/data/a.swc'],
    ['/data', 'D:/x/a.swc', 'D:/x/a.swc'],
    ['/data/', 'a.swc', '/data//a.swc'],
    ['/data', 'sub/a.swc', '/data/sub/a.swc'],
    ['C:/mixed\\dir', 'a.swc', 'C:/mixed\\dir\\a.swc'],
  ];
  for (const [dir, value, expected] of cases) assert.equal(resolveFilePath(dir, value), expected);
});

test('warning notifications look exactly like info notifications', () => {
  assert.deepEqual(notificationColors('warning'), notificationColors('info'));
  assert.deepEqual(notificationColors('error'), { background: '#fee2e2', color: '#dc2626' });
  assert.deepEqual(notificationColors('success'), { background: '#dcfce7', color: '#16a34a' });
});

test('a notification stays five seconds from when it is shown, whatever was shown before it', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const area = { style: {} as Record<string, string>, dataset: {} as Record<string, string>, textContent: '' };
  const global = globalThis as { document?: unknown };
  global.document = { getElementById: (id: string) => (id === NOTIFICATION_AREA_ID ? area : null), body: null };
  try {
    showNotification('first');
    t.mock.timers.tick(3000);
    showNotification('second', 'error');
    // The first message's five seconds end here; the second has been shown for only two.
    t.mock.timers.tick(2000);
    assert.equal(area.style.display, 'block');
    assert.equal(area.textContent, 'second');
    t.mock.timers.tick(2999);
    assert.equal(area.style.display, 'block');
    t.mock.timers.tick(1);
    assert.equal(area.style.display, 'none');
  } finally {
    delete global.document;
  }
});

test('chart backgrounds follow the plot-background setting', () => {
  vizSettings.bgMode = 'transparent';
  assert.equal(vizBg(), 'rgba(0,0,0,0)');
  assert.equal(vizPlotBg(), 'rgba(0,0,0,0)');
  vizSettings.bgMode = 'white';
  assert.equal(vizBg(), '#ffffff');
  assert.equal(vizPlotBg(), '#fafafa');
});

test('palettes take colours by index modulo eight', () => {
  assert.deepEqual(POPULATION_PALETTE, CB_PALETTE);
  assert.equal(paletteColor(9), '#E69F00');
  assert.equal(paletteColor(-3), '#CC79A7');
});

test('a shown file may be the saved one under any spelling of its path, or by the name its figures carry', () => {
  const saved = '/home/u/cells/real/cell.swc';
  const cases: [string, boolean][] = [
    ['/home/u/cells/real/cell.swc', true],
    ['/home/u/cells/link/cell.swc', true],
    ['/home/u/cells/./real/cell.swc', true],
    ['/home/u//cells/real/cell.swc', true],
    ['/home/u/cells/x/../real/cell.swc', true],
    ['C:\\cells\\cell.swc', true],
    // A folder hexplot's point names its file without the extension.
    ['cell', true],
    ['cell.swc', true],
    ['/home/u/cells/real/other.swc', false],
    ['/home/u/cells/real/cell.swc.bak', false],
    ['cel', false],
    // A stored neuron is never a file, whatever its path reads like.
    ['db:3:7', false],
  ];
  for (const [shown, expected] of cases) assert.equal(mayBeRewrittenFile(shown, saved), expected, shown);
  assert.equal(mayBeRewrittenFile('/data/db:3:7', 'db:3:7'), false);
  // A name without an extension has no shorter form.
  assert.equal(mayBeRewrittenFile('/a/.swc', '/b/.swc'), true);
  assert.equal(mayBeRewrittenFile('/a/x', '/b/.swc'), false);
});
