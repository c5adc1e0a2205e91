import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  barycentricToHex,
  buildHexagonOutlines,
  eigenvaluesToHexCoords6Fold,
  hexL1Transform,
  hexL2Transform,
  hexplotTitle,
  hexSixth,
  radialPosition,
} from '../src/views/hex-geometry';
import { hexplotDirectories, NO_FOLDER_TEXT } from '../src/views/hexplot';

function close(actual: number[], expected: number[], message?: string): void {
  assert.equal(actual.length, expected.length, message);
  actual.forEach((v, i) => assert.ok(Math.abs(v - expected[i]!) < 1e-12, `${message}: ${actual} vs ${expected}`));
}

test('L1 and L2 transforms, guards included', () => {
  close(hexL1Transform(1, 0, 0), [0, 0, 0], 'L1 product sum 0');
  close(hexL2Transform(1, 0, 0), [1, -0.5, -0.5], 'L2 single value');
  close(hexL2Transform(0, 0, 0), [0, 0, 0], 'L2 all zero');
  close(hexL1Transform(1, -1, 0), [0, 0, 0], 'L1 sum 0');
  // (1, 1, 1): both give the centre of the triangle's values.
  close(hexL1Transform(1, 1, 1), [0, 0, 0], 'L1 equal');
  close(hexL2Transform(1, 1, 1), [0, 0, 0], 'L2 equal');
  // (3, 2, 1) by the formulas: s = 6, p = 11.
  close(hexL1Transform(3, 2, 1), [3 / 6 - 2 / 11, 2 / 6 - 3 / 11, 1 / 6 - 6 / 11], 'L1 general');
  close(hexL2Transform(3, 2, 1), [9 / 14 - 4 / 49, 4 / 14 - 9 / 49, 1 / 14 - 36 / 49], 'L2 general');
});

test('one placement for every triple: the back end\'s point of a triple and its six-fold order', () => {
  const y = 0.866025403784;
  // f1 towards the upper corner, f3 along x: the back end's point 0 (x = f3 + f1/2, y = f1·√3/2).
  close(barycentricToHex(1, -0.5, -0.5), [0, y]);
  const six = eigenvaluesToHexCoords6Fold(2, 1, 0, hexL2Transform);
  // (2, 1, 0) transforms to (0.8, 0.2, -1): points 0 and 4 as the back end gives them.
  close(six[0]!, [-0.6, 0.692820323027]);
  close(six[4]!, [-0.3, -0.866025403784]);
  // The six places are the six orders of the triple, each mapped to its own point.
  const orders = [[2, 1, 0], [1, 2, 0], [0, 2, 1], [0, 1, 2], [1, 0, 2], [2, 0, 1]];
  const own = orders.map((o) => barycentricToHex(...hexL2Transform(o[0]!, o[1]!, o[2]!)));
  for (const p of six) assert.ok(own.some((q) => Math.hypot(p[0] - q[0], p[1] - q[1]) < 1e-12), `${p}`);
});

test('a triple\'s point, its IQR polygon and its box-plot medians lie in one sixth, with either metric', () => {
  const triple: [number, number, number] = [0.6, 0.3, 0.1];
  // Equal quartiles shrink the back end's IQR polygon to the point of the triple: x = f3 + f1/2, y = f1·√3/2.
  const [f1, , f3] = hexL2Transform(...triple);
  const polygonSixth = hexSixth(f3 + 0.5 * f1, 0.866025403784 * f1);
  const [px, py] = eigenvaluesToHexCoords6Fold(...triple, hexL2Transform)[0]!;
  assert.equal(hexSixth(px, py), polygonSixth, 'point');
  for (const transform of [hexL2Transform, hexL1Transform]) {
    for (let rank = 0; rank < 3; rank++) {
      const [mx, my] = radialPosition(triple[rank]!, rank, triple, transform);
      assert.equal(hexSixth(mx, my), polygonSixth, `median of rank ${rank + 1}`);
    }
  }
});

test('hexagon background: corners, midpoints with the centre, diagonals through opposite midpoints', () => {
  const hex = buildHexagonOutlines();
  close(hex.outer[0]!, [1, 0]);
  close(hex.inner[1]!, [0.685 * 0.5, 0.685 * Math.sin(Math.PI / 3)]);
  assert.equal(hex.quadrangles.length, 6);
  close(hex.quadrangles[5]!.flat(), [...hex.inner[5]!, ...hex.outer[5]!, ...hex.outer[0]!, ...hex.inner[0]!]);
  assert.equal(hex.midpoints.length, 7);
  close(hex.midpoints[6]!, [0, 0]);
  for (const [a, b] of hex.diagonals) close([a[0] + b[0], a[1] + b[1]], [0, 0], 'opposite midpoints');
  // The back end's plot image outlines these very corners (its hexagon_corners holds them as written here).
  assert.deepEqual(hex.outer, [
    [1, 0],
    [0.5000000000000001, 0.8660254037844386],
    [-0.4999999999999998, 0.8660254037844387],
    [-1, 1.2246467991473532e-16],
    [-0.5000000000000004, -0.8660254037844385],
    [0.49999999999999933, -0.866025403784439],
  ]);
});

test('radial box-plot positions share the rest by the other medians, equally when they sum to ~0', () => {
  const identity = (x: number, y: number, z: number): [number, number, number] => [x, y, z];
  close(radialPosition(0.5, 0, [0.5, 0.3, 0.1], identity), barycentricToHex(0.5, 0.375, 0.125));
  close(radialPosition(0.4, 2, [0, 0, 0.4], identity), barycentricToHex(0.3, 0.3, 0.4));
});

test('generated titles', () => {
  const none = { species: [], brainRegion: [], cellType: [] };
  assert.equal(hexplotTitle('L2', 'whole', ['full', 'apical'], none), 'Points: L2 | Whole Neuron');
  assert.equal(
    hexplotTitle('L2', 'per_compartment', ['apical', 'basal'], { species: ['A', 'B'], brainRegion: [], cellType: [] }),
    'Points: L2 | Per Compartment: Apical Dendrite, Basal Dendrite [A, B]',
  );
  assert.equal(
    hexplotTitle('L1', 'merged', ['all', 'axon', 'soma'], { species: ['m'], brainRegion: ['ca1'], cellType: ['p'] }),
    'Points: L1 | Merged: All Compartments, Axon, soma [m, ca1, p]',
  );
  // The back end maps points with L2 whatever the page's metric: box plots drawn with L1 say so.
  assert.equal(hexplotTitle('L2', 'whole', [], none, 'L1'), 'Points: L2, Box Plots: L1 | Whole Neuron');
  assert.equal(hexplotTitle('L2', 'whole', [], none, 'L2'), 'Points: L2 | Whole Neuron');
});

test('a hexplot without stored neurons draws the Data Loader folders when no folder was loaded', () => {
  assert.deepEqual(hexplotDirectories('/loaded', ['/a'], '/field'), ['/loaded']);
  assert.deepEqual(hexplotDirectories(null, ['/a', '/b', '/a', ' '], '/field'), ['/a', '/b']);
  assert.deepEqual(hexplotDirectories(null, [], ' /field '), ['/field']);
  assert.deepEqual(hexplotDirectories(null, [], ''), []);
  assert.doesNotMatch(NO_FOLDER_TEXT, /main page/);
});
