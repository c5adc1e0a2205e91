import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CURVE_COLORS,
  axisLegendText,
  curveColor,
  curveCompartment,
  diagramGeometry,
  iqrLegendText,
  polygonVertexToCanvas,
  subtitleText,
  triplePoint,
} from '../src/views/hex-boxplot';

const close = (a: number, b: number): void => assert.ok(Math.abs(a - b) < 1e-9, `${a} vs ${b}`);

test('the polygon vertex (2/3, 0) lands on the e1 corner of the feasible triangle', () => {
  const { c, s, u } = diagramGeometry(400);
  const p = polygonVertexToCanvas({ x: 2 / 3, y: 0 }, c, s);
  close(p[0], c[0] + (2 / 3) * s * u[0]![0]);
  close(p[1], c[1] + (2 / 3) * s * u[0]![1]);
});

test('a curve triple is normalised before it is placed; a zero sum is skipped', () => {
  const { c, s, u } = diagramGeometry(500);
  const a = triplePoint([2, 1, 1], c, s, u)!;
  const b = triplePoint([20, 10, 10], c, s, u)!;
  close(a[0], b[0]);
  close(a[1], b[1]);
  // (0.5, 0.25, 0.25) sits towards the e1 axis.
  assert.ok(a[0] < c[0]);
  assert.equal(triplePoint([0, 0, 0], c, s, u), null);
  const centre = triplePoint([1, 1, 1], c, s, u)!;
  close(centre[0], c[0]);
  close(centre[1], c[1]);
});

test('legend and subtitle texts', () => {
  const hexagon = [
    { x: 0.1, y: 0 },
    { x: 0.05, y: 0.0866 },
    { x: -0.05, y: 0.0866 },
    { x: -0.1, y: 0 },
    { x: -0.05, y: -0.0866 },
    { x: 0.05, y: -0.0866 },
  ];
  assert.equal(iqrLegendText(hexagon), 'IQR region (6-gon, area = 0.0260)');
  assert.equal(iqrLegendText([]), 'IQR region (empty)');
  assert.equal(iqrLegendText(null), 'IQR region (empty)');
  assert.equal(
    axisLegendText('e1', { min: 0.4, q1: 0.5, median: 0.555, q3: 0.6, max: 0.7, iqr: 0.1 }),
    'e1: [0.40] 0.50 | 0.56 | 0.60 [0.70]',
  );
  assert.equal(subtitleText(12, 2.5, 0), '12 data points (zoom: 2.5x)');
  assert.equal(subtitleText(12, 1.5, 2), '12 data points (zoom: 1.5x), 2 curve(s)');
});

test('curve compartments and colours', () => {
  assert.equal(curveCompartment(['full']), null);
  assert.equal(curveCompartment(['full', 'axon']), 'axon');
  assert.equal(curveCompartment([]), null);
  assert.equal(curveColor(0), CURVE_COLORS[0]);
  assert.equal(curveColor(6), CURVE_COLORS[0]);
  assert.equal(curveColor(7), CURVE_COLORS[1]);
});
