import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_SCENE_SETTINGS as S,
  easeInOutQuad,
  focusView,
  frameView,
  mergeSettings,
  nearestToRay,
  pixelsPerUnit,
  radiusDivisor,
  radiusFactor,
  roleBadge,
  roleSizeFactor,
  sceneDetail,
  tooltipPlacement,
  tooltipRows,
  vertexColor,
} from '../src/scene/model';
import type { VertexData } from '../src/types/boundary';
import { CB_PALETTE, EV_COLORS } from '../src/viz-colors';

function vertex(over: Partial<VertexData>): VertexData {
  return {
    x: 0, y: 0, z: 0, id: '1', parentId: null, isRoot: false, isLeaf: false, isBranchPoint: false,
    nChildren: 0, pathDistance: null, degree: null, radius: null, ...over,
  };
}

test('role colour, sphere factor and tooltip badge follow root, leaf, branch point, regular', () => {
  const cases: [Partial<VertexData>, string, number, string, string][] = [
    [{ isRoot: true, isLeaf: true }, S.somaColor, S.somaSize, 'Root | Leaf', EV_COLORS.e1],
    [{ isRoot: true, isBranchPoint: true }, S.somaColor, S.somaSize, 'Root | Branch Point', EV_COLORS.e1],
    [{ isLeaf: true }, S.leafColor, 1, 'Leaf', CB_PALETTE[4]!],
    [{ isBranchPoint: true }, S.branchPointColor, S.branchPointSize, 'Branch Point', CB_PALETTE[0]!],
    [{}, S.regularVertexColor, 1, 'Regular', '#64748b'],
  ];
  for (const [flags, color, factor, text, badgeColor] of cases) {
    const v = vertex(flags);
    assert.equal(vertexColor(v, S), color, JSON.stringify(flags));
    assert.equal(roleSizeFactor(v, S), factor, JSON.stringify(flags));
    assert.deepEqual(roleBadge(v, EV_COLORS.e1, CB_PALETTE), { text, color: badgeColor });
  }
});

test('scaling by radius: largest radius divides, missing or zero radii give 0.15', () => {
  const none = [vertex({ radius: null }), vertex({ radius: 0 })];
  const R = radiusDivisor(none, true);
  assert.equal(R, 1e-6);
  assert.equal(radiusFactor(null, R, true), 0.15);
  assert.equal(radiusFactor(0, R, true), 0.15);
  const some = [vertex({ radius: 4 }), vertex({ radius: 1 }), vertex({ radius: 0.2 })];
  assert.equal(radiusDivisor(some, true), 4);
  assert.equal(radiusFactor(1, 4, true), 0.25);
  assert.equal(radiusFactor(0.2, 4, true), 0.15);
  assert.equal(radiusDivisor(some, false), 1);
  assert.equal(radiusFactor(0.2, 1, false), 1);
});

test('framing puts the camera at the centre plus (d, d, d); no points frame nothing', () => {
  assert.equal(frameView([]), null);
  const view = frameView([0, 0, 0, 10, 4, 2])!;
  assert.deepEqual(view.target, { x: 5, y: 2, z: 1 });
  const d = (10 / 2 / Math.tan((37.5 * Math.PI) / 180)) * 1.5;
  assert.ok(Math.abs(view.position.x - (5 + d)) < 1e-9);
  assert.ok(Math.abs(view.position.y - (2 + d)) < 1e-9);
  assert.ok(Math.abs(view.position.z - (1 + d)) < 1e-9);
  // One point: a box of size 0 puts the camera on the point itself.
  assert.deepEqual(frameView([1, 2, 3])!.position, { x: 1, y: 2, z: 3 });
});

test('a flight to a point ends at the point plus d·(cos 45°, sin 45°, cos 45°)', () => {
  const cases: [number | null | undefined, number][] = [[undefined, 70.71], [null, 70.71], [0, 70.71], [5, 14.14], [50, 70.71], [100, 141.42]];
  for (const [radius, offset] of cases) {
    const view = focusView({ x: 1, y: 2, z: 3 }, radius);
    assert.deepEqual(view.target, { x: 1, y: 2, z: 3 });
    assert.equal((view.position.x - 1).toFixed(2), offset.toFixed(2), String(radius));
    assert.equal((view.position.y - 2).toFixed(2), offset.toFixed(2));
    assert.equal((view.position.z - 3).toFixed(2), offset.toFixed(2));
  }
  const eased: [number, number][] = [[-1, 0], [0, 0], [0.25, 0.125], [0.5, 0.5], [0.75, 0.875], [1, 1], [2, 1]];
  for (const [f, e] of eased) assert.equal(easeInOutQuad(f), e, String(f));
});

test('picking takes the vertex nearest to the ray below the threshold, the earlier one on a tie', () => {
  const origin = { x: 0, y: 0, z: -100 };
  const dir = { x: 0, y: 0, z: 1 };
  // Distances to the z axis: 2, 1, 1, 5.
  const positions = [2, 0, 0, 0, 1, 5, 1, 0, 9, 5, 0, 0];
  assert.equal(nearestToRay(positions, origin, dir, 1.5), 1);
  assert.equal(nearestToRay(positions, origin, dir, 1), -1, 'the threshold is exclusive');
  assert.equal(nearestToRay(positions, origin, dir, 10), 1);
  // Behind the camera a point is measured to the ray's origin.
  assert.equal(nearestToRay([0, 0, -110], origin, dir, 5), -1);
  assert.equal(nearestToRay([], origin, dir, 5), -1);
});

test('tooltip: placed right-below the pointer, flipped at the edges, clamped into the container', () => {
  assert.deepEqual(tooltipPlacement(10, 10, 1000, 800), { left: 25, top: 25 });
  assert.deepEqual(tooltipPlacement(900, 700, 1000, 800), { left: 585, top: 485 });
  assert.deepEqual(tooltipPlacement(100, 100, 320, 250), { left: 0, top: 0 });
  assert.deepEqual(tooltipPlacement(310, 240, 320, 250), { left: 0, top: 25 });
});

test('tooltip rows shorten long ids and name a missing parent', () => {
  const long = '340282366920938463463374607431768211454';
  const rows = tooltipRows(vertex({ id: long, parentId: long, x: 1.005, y: -2, z: 3.14159, degree: 3, nChildren: 2, pathDistance: 12.345 }));
  assert.deepEqual(rows, [
    ['ID:', '34028236692093846...'],
    ['Position:', '(1.00, -2.00, 3.14)'],
    ['Degree:', '3'],
    ['Children:', '2'],
    ['Path Distance:', '12.35'],
    ['Parent:', '340282366920...'],
  ]);
  const root = tooltipRows(vertex({ id: '12345678901234567890' }));
  assert.deepEqual(root[0], ['ID:', '12345678901234567890']);
  assert.deepEqual(root.at(-1), ['Parent:', 'None (root)']);
  assert.ok(!root.some(([label]) => label === 'Path Distance:' || label === 'Degree:'));
});

test('figure settings merge only known keys of the right kind', () => {
  const merged = mergeSettings(S, { somaSize: 3, leafColor: '#000000', edgeRadius: 'wide', extra: 1, somaColor: 5 });
  assert.equal(merged.somaSize, 3);
  assert.equal(merged.leafColor, '#000000');
  assert.equal(merged.edgeRadius, S.edgeRadius);
  assert.equal(merged.somaColor, S.somaColor);
  assert.ok(!('extra' in merged));
  assert.deepEqual(mergeSettings(S, null), { ...S });
});

test('the detail of a tree follows its sample count; sprites span the projected sphere', () => {
  const cases: [number, string][] = [[0, 'full'], [5000, 'full'], [5001, 'reduced'], [12000, 'reduced'], [12001, 'points'], [100000, 'points']];
  for (const [samples, detail] of cases) assert.equal(sceneDetail(samples), detail, String(samples));
  // A 90° view 800 pixels high: a unit at depth 1 spans 400 pixels.
  assert.ok(Math.abs(pixelsPerUnit(800, 90) - 400) < 1e-9);
});
