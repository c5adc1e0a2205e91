import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  barycentricToHex,
  buildHexagonOutlines,
  eigenvaluesToHexCoords6Fold,
  hexL1Transform,
  hexL2Transform,
  hexplotTitle,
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

test('barycentric placement and the six orders of a triple', () => {
  close(barycentricToHex(1, 0, 0), [0, 0]);
  close(barycentricToHex(0, 1, 0), [1, 0]);
  close(barycentricToHex(0, 0, 1), [0.5, Math.sqrt(3) / 2]);
  const six = eigenvaluesToHexCoords6Fold(3, 2, 1, hexL2Transform);
  assert.equal(six.length, 6);
  const orders = [
    [3, 2, 1],
    [3, 1, 2],
    [2, 3, 1],
    [2, 1, 3],
    [1, 3, 2],
    [1, 2, 3],
  ];
  orders.forEach((o, i) => {
    const [f1, f2, f3] = hexL2Transform(o[0]!, o[1]!, o[2]!);
    close(six[i]!, barycentricToHex(f1, f2, f3), `order ${i}`);
  });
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
});

test('a hexplot without stored neurons draws the Data Loader folders when no folder was loaded', () => {
  assert.deepEqual(hexplotDirectories('/loaded', ['/a'], '/field'), ['/loaded']);
  assert.deepEqual(hexplotDirectories(null, ['/a', '/b', '/a', ' '], '/field'), ['/a', '/b']);
  assert.deepEqual(hexplotDirectories(null, [], ' /field '), ['/field']);
  assert.deepEqual(hexplotDirectories(null, [], ''), []);
  assert.doesNotMatch(NO_FOLDER_TEXT, /main page/);
});
