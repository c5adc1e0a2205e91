// Geometry of the hexagonal eigenvalue plot on the page: the L1 and L2 barycentric transforms, the
// placement of a triple's six permutations, and the background outline traces of the hexagon.

export type Triple3 = [number, number, number];
export type Transform = (a: number, b: number, c: number) => Triple3;
export type Metric = 'L1' | 'L2';

export const GLOBAL_METRIC_KEY = 'selvane.globalMetric';

/** The L2 transform of three values. */
export function hexL2Transform(a: number, b: number, c: number): Triple3 {
  const A = a * a;
  const B = b * b;
  const C = c * c;
  const S = A + B + C;
  if (S < 1e-30) return [0, 0, 0];
  const P = B * C + A * C + A * B;
  if (P < 1e-30) return [(1.5 * A) / S - 0.5, (1.5 * B) / S - 0.5, (1.5 * C) / S - 0.5];
  return [A / S - (B * C) / P, B / S - (A * C) / P, C / S - (A * B) / P];
}

/** The L1 transform of three values. */
export function hexL1Transform(x: number, y: number, z: number): Triple3 {
  const s = x + y + z;
  const p = y * z + x * z + x * y;
  if (Math.abs(s) < 1e-15 || Math.abs(p) < 1e-15) return [0, 0, 0];
  return [x / s - (y * z) / p, y / s - (x * z) / p, z / s - (x * y) / p];
}

/** The page-wide metric: the hexplot module's choice when published, else the stored one, else L2. */
export function currentMetric(): Metric {
  const published = typeof window !== 'undefined' ? window.getGlobalMetric : undefined;
  if (published) return published();
  try {
    return localStorage.getItem(GLOBAL_METRIC_KEY) === 'L1' ? 'L1' : 'L2';
  } catch {
    return 'L2';
  }
}

export function transformFor(metric: Metric): Transform {
  return metric === 'L1' ? hexL1Transform : hexL2Transform;
}

/** Places f1 at (0, 0), f2 at (1, 0) and f3 at (0.5, √3/2). */
export function barycentricToHex(f: Triple3): [number, number] {
  return [f[1] + 0.5 * f[2], (f[2] * Math.sqrt(3)) / 2];
}

/** The six positions of a triple, one per order of its three values. */
export function eigenvaluesToHexCoords6Fold(
  e1: number,
  e2: number,
  e3: number,
  transform: Transform = transformFor(currentMetric()),
): [number, number][] {
  const orders: Triple3[] = [
    [e1, e2, e3],
    [e1, e3, e2],
    [e2, e1, e3],
    [e2, e3, e1],
    [e3, e1, e2],
    [e3, e2, e1],
  ];
  return orders.map((o) => barycentricToHex(transform(o[0], o[1], o[2])));
}

function corners(r: number): [number, number][] {
  return Array.from({ length: 6 }, (_, i) => [r * Math.cos((Math.PI / 3) * i), r * Math.sin((Math.PI / 3) * i)]);
}

/** Plotly traces of the hexagon background: quadrangles, inner hexagon, radial segments, diagonals, midpoints. */
export function buildHexagonOutlines(plotBg: string): Record<string, unknown>[] {
  const outer = corners(1.0);
  const inner = corners(0.685);
  const base = { mode: 'lines', hoverinfo: 'skip', showlegend: false, type: 'scatter' };
  const traces: Record<string, unknown>[] = [];
  for (let i = 0; i < 6; i += 1) {
    const j = (i + 1) % 6;
    const pts = [inner[i]!, outer[i]!, outer[j]!, inner[j]!, inner[i]!];
    traces.push({
      ...base,
      x: pts.map((p) => p[0]),
      y: pts.map((p) => p[1]),
      line: { color: '#9ca3af', width: 1 },
      fill: i % 2 === 1 ? 'toself' : 'none',
      fillcolor: '#f0f0f0',
    });
  }
  const ring = [...inner, inner[0]!];
  traces.push({
    ...base,
    x: ring.map((p) => p[0]),
    y: ring.map((p) => p[1]),
    fill: 'toself',
    fillcolor: plotBg,
    line: { width: 0 },
  });
  for (let i = 0; i < 6; i += 1) {
    traces.push({
      ...base,
      x: [inner[i]![0], outer[i]![0]],
      y: [inner[i]![1], outer[i]![1]],
      line: { color: 'black', width: 1 },
    });
  }
  const mids = Array.from({ length: 6 }, (_, i) => {
    const a = outer[i]!;
    const b = outer[(i + 1) % 6]!;
    return [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2] as [number, number];
  });
  for (let i = 0; i < 3; i += 1) {
    traces.push({
      ...base,
      x: [mids[i]![0], mids[i + 3]![0]],
      y: [mids[i]![1], mids[i + 3]![1]],
      line: { color: '#9ca3af', width: 1, dash: 'dot' },
    });
  }
  traces.push({
    type: 'scatter',
    mode: 'markers',
    hoverinfo: 'skip',
    showlegend: false,
    x: [...mids.map((p) => p[0]), 0],
    y: [...mids.map((p) => p[1]), 0],
    marker: { color: 'black', size: 6 },
  });
  return traces;
}
