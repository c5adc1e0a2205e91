import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CURVE_COLORS,
  DEFAULT_ZOOM,
  TITLE_BOTTOM,
  axisLegendText,
  curveColor,
  curveCompartment,
  diagramGeometry,
  iqrLegendText,
  legendFirstBaseline,
  polygonVertexToCanvas,
  readableLabelAngle,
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

test('at the default zoom the triangle and its axis labels lie inside the canvas, below the title, above the legend', () => {
  for (const side of [300, 390, 520, 900]) {
    for (const curves of [0, 3]) {
      const { c, R, u } = diagramGeometry(side, curves);
      const legendTop = legendFirstBaseline(side, curves) - 12;
      u.forEach((dir) => {
        // The axis label's centre, with the room of a bold 13 px label around it.
        const x = c[0] + 1.45 * R * DEFAULT_ZOOM * dir[0];
        const y = c[1] + 1.45 * R * DEFAULT_ZOOM * dir[1];
        const where = `side ${side}, curves ${curves}, axis ${dir}`;
        assert.ok(x - 10 >= 0 && x + 10 <= side, where);
        assert.ok(y - 8 >= TITLE_BOTTOM, where);
        assert.ok(y + 8 <= legendTop, where);
        // The triangle's corners too.
        const cy = c[1] + R * DEFAULT_ZOOM * dir[1];
        assert.ok(cy > TITLE_BOTTOM && cy < legendTop, where);
      });
    }
  }
});

test('axis labels are turned along the axis normal but never upside down', () => {
  for (const degrees of [150, 30, 270]) {
    const turn = readableLabelAngle((degrees * Math.PI) / 180);
    assert.ok(turn > -Math.PI / 2 && turn <= Math.PI / 2, `${degrees}: ${turn}`);
    // Still the axis normal's direction (up to a half turn).
    close(Math.abs(Math.sin(turn - (degrees * Math.PI) / 180 - Math.PI / 2)), 0);
  }
});

test('numbers that round to zero read 0.00, not -0.00', () => {
  const stats = { min: -0.001, q1: -0.004, median: 0, q3: 0.3, max: -0.0 };
  assert.equal(axisLegendText('e3', stats as never), 'e3: [0.00] 0.00 | 0.00 | 0.30 [0.00]');
});
