// Geometry of the hexagonal eigenvalue plot: the L1 and L2 barycentric transforms, the triangle
// placement, the six-fold map of a triple, the hexagon background and the page-wide metric choice.
export type Triple = [number, number, number];
export type Transform = (x: number, y: number, z: number) => Triple;
export type GlobalMetric = 'L1' | 'L2';

export const GLOBAL_METRIC_KEY = 'selvane.globalMetric';

export function hexL2Transform(a: number, b: number, c: number): Triple {
  const A = a * a;
  const B = b * b;
  const C = c * c;
  const S = A + B + C;
  if (S < 1e-30) return [0, 0, 0];
  const P = B * C + A * C + A * B;
  if (P < 1e-30) return [(1.5 * A) / S - 0.5, (1.5 * B) / S - 0.5, (1.5 * C) / S - 0.5];
  return [A / S - (B * C) / P, B / S - (A * C) / P, C / S - (A * B) / P];
}

export function hexL1Transform(x: number, y: number, z: number): Triple {
  const s = x + y + z;
  const p = y * z + x * z + x * y;
  if (Math.abs(s) < 1e-15 || Math.abs(p) < 1e-15) return [0, 0, 0];
  return [x / s - (y * z) / p, y / s - (x * z) / p, z / s - (x * y) / p];
}

export function getGlobalMetric(): GlobalMetric {
  try {
    return localStorage.getItem(GLOBAL_METRIC_KEY) === 'L1' ? 'L1' : 'L2';
  } catch {
    return 'L2';
  }
}

export function setGlobalMetric(metric: GlobalMetric): void {
  try {
    localStorage.setItem(GLOBAL_METRIC_KEY, metric);
  } catch {
    // The choice then lasts as long as the event's listeners keep it.
  }
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent('globalMetricChanged', { detail: metric }));
}

export function getMetricTransform(): Transform {
  return getGlobalMetric() === 'L1' ? hexL1Transform : hexL2Transform;
}

// The back end places a transformed triple (f1, f2, f3) at x = f3 + f1/2, y = f1·√3/2, with √3/2
// written to twelve decimals; the page uses the very same map so that points, the IQR polygon (both
// from the back end) and the radial box plots (drawn here) of one triple fall in one sixth.
const HEX_Y = 0.866025403784;

/** The point of a transformed triple: f1 towards the upper corner, f3 along the x axis. */
export function barycentricToHex(f1: number, f2: number, f3: number): [number, number] {
  void f2;
  return [f3 + 0.5 * f1, HEX_Y * f1];
}

// The six (fB, fC) choices of the back end's six-fold map, in its order: x = fB + fC/2, y = fC·√3/2.
const SIX_PLACES: [number, number][] = [
  [2, 0],
  [1, 0],
  [2, 1],
  [0, 1],
  [1, 2],
  [0, 2],
];

/** The six symmetric places of a triple, in the back end's order; the first is its own point. */
export function eigenvaluesToHexCoords6Fold(
  e1: number,
  e2: number,
  e3: number,
  transform: Transform = getMetricTransform(),
): [number, number][] {
  const f = transform(e1, e2, e3);
  return SIX_PLACES.map(([b, c]) => [f[b]! + 0.5 * f[c]!, HEX_Y * f[c]!] as [number, number]);
}

/**
 * The sixth of the hexagon (0 to 5) a point lies in: the sixths are bounded by the three midpoint
 * diagonals (at 30, 90 and 150 degrees), where two values of a triple are equal; sixth 0 starts at 30°.
 */
export function hexSixth(x: number, y: number): number {
  const angle = Math.atan2(y, x) - Math.PI / 6;
  const turned = ((angle % (2 * Math.PI)) + 2 * Math.PI) % (2 * Math.PI);
  return Math.floor(turned / (Math.PI / 3) + 1e-9) % 6;
}

export interface HexOutlines {
  outer: [number, number][];
  inner: [number, number][];
  /** Quadrangle i: inner i, outer i, outer i+1, inner i+1. */
  quadrangles: [number, number][][];
  radials: [[number, number], [number, number]][];
  /** The six outer edge midpoints followed by the centre. */
  midpoints: [number, number][];
  diagonals: [[number, number], [number, number]][];
}

export function hexagonCorners(radius: number): [number, number][] {
  return Array.from({ length: 6 }, (_, i) => {
    const angle = (Math.PI / 3) * i;
    return [radius * Math.cos(angle), radius * Math.sin(angle)] as [number, number];
  });
}

export const OUTER_RADIUS = 1.0;
export const INNER_RADIUS = 0.685;

export function buildHexagonOutlines(): HexOutlines {
  const outer = hexagonCorners(OUTER_RADIUS);
  const inner = hexagonCorners(INNER_RADIUS);
  const quadrangles = outer.map((_, i) => {
    const n = (i + 1) % 6;
    return [inner[i]!, outer[i]!, outer[n]!, inner[n]!];
  });
  const radials = outer.map((o, i) => [inner[i]!, o] as [[number, number], [number, number]]);
  const edgeMid = outer.map((o, i) => {
    const n = outer[(i + 1) % 6]!;
    return [(o[0] + n[0]) / 2, (o[1] + n[1]) / 2] as [number, number];
  });
  const diagonals = [0, 1, 2].map((i) => [edgeMid[i]!, edgeMid[i + 3]!] as [[number, number], [number, number]]);
  return { outer, inner, quadrangles, radials, midpoints: [...edgeMid, [0, 0]], diagonals };
}

export interface FiveNumber {
  min: number;
  q1: number;
  median: number;
  q3: number;
  max: number;
}

/**
 * Position of value v of rank k (0, 1, 2) on its radial box plot: the other two places share 1 − v
 * in the ratio of their ranks' medians, mapped through the transform onto the triangle.
 */
export function radialPosition(
  v: number,
  rank: number,
  medians: Triple,
  transform: Transform = getMetricTransform(),
): [number, number] {
  const others = [0, 1, 2].filter((i) => i !== rank);
  const m1 = medians[others[0]!]!;
  const m2 = medians[others[1]!]!;
  const sum = m1 + m2;
  const triple: Triple = [0, 0, 0];
  triple[rank] = v;
  if (sum <= 1e-15) {
    triple[others[0]!] = (1 - v) / 2;
    triple[others[1]!] = (1 - v) / 2;
  } else {
    triple[others[0]!] = ((1 - v) * m1) / sum;
    triple[others[1]!] = ((1 - v) * m2) / sum;
  }
  const [f1, f2, f3] = transform(triple[0], triple[1], triple[2]);
  return barycentricToHex(f1, f2, f3);
}

const COMPARTMENT_LABELS: Record<string, string> = {
  all: 'All Compartments',
  full: 'Full Neuron',
  apical: 'Apical Dendrite',
  basal: 'Basal Dendrite',
  axon: 'Axon',
};
const MODE_LABELS: Record<string, string> = { per_compartment: 'Per Compartment', merged: 'Merged' };

/**
 * "Points: L2 | Per Compartment: Apical Dendrite, Basal Dendrite [A, B]" and the like. `metric` is
 * the one the points were mapped with; radial box plots drawn with another one are named too.
 */
export function hexplotTitle(
  metric: string,
  mode: string,
  compartments: string[],
  filters: { species: string[]; brainRegion: string[]; cellType: string[] },
  boxPlotMetric: string | null = null,
): string {
  const part =
    mode === 'whole'
      ? 'Whole Neuron'
      : `${MODE_LABELS[mode] ?? mode}: ${compartments.map((c) => COMPARTMENT_LABELS[c] ?? c).join(', ')}`;
  const values = [...filters.species, ...filters.brainRegion, ...filters.cellType];
  const filterPart = values.length === 0 ? '' : ` [${values.join(', ')}]`;
  const boxPart = boxPlotMetric && boxPlotMetric !== metric ? `, Box Plots: ${boxPlotMetric}` : '';
  return `Points: ${metric}${boxPart} | ${part}${filterPart}`;
}
