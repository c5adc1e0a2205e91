// The box-plot view: the box plots of the three normalised eigenvalue ranks of the stored
// structures, drawn across the three axes of a triangular diagram with the region where all three
// interquartile bands hold, on a canvas with zoom and pan, and evolving-quadric curves over it.
import { errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import { appState, DATABASE_CHANGED, STORED_DATA_CHANGED, storedDataChangeOf, vizSettings, workspaceState } from '../state';
import type { EvolvingQuadricResult, HexBoxAxisStats, HexBoxPlotResult, NeuronSummary } from '../types/boundary';
import type { CommandArgs } from '../types/commands';
import { mayBeRewrittenFile, resolveFilePath, showNotification } from '../utils';
import { onViewShown } from '../view-shown';
import { exportSizeText, savePngThroughDialog } from './chart-frame';
import { boxPlotExportSize } from './plot-settings';

const MODULE = 'hexboxplot';

export const CURVE_COLORS = ['#8b5cf6', '#f59e0b', '#ec4899', '#14b8a6', '#f97316', '#06b6d4'] as const;
const AXES = [
  { name: 'e1', color: '#D55E00', angle: (150 * Math.PI) / 180 },
  { name: 'e2', color: '#0072B2', angle: (30 * Math.PI) / 180 },
  { name: 'e3', color: '#009E73', angle: (270 * Math.PI) / 180 },
] as const;
const BACKGROUND = '#f9fafb';
const COMPARTMENT_VALUES = ['full', 'apical_dendrite', 'basal_dendrite', 'axon'];
const PERMUTATIONS: [number, number, number][] = [
  [0, 1, 2],
  [0, 2, 1],
  [1, 0, 2],
  [1, 2, 0],
  [2, 0, 1],
  [2, 1, 0],
];

export interface BoxPlotCurve {
  name: string;
  timeSteps: number[];
  eigenvalues: number[][];
  color: string;
  sixfold: boolean;
  reverse: boolean;
  /** The file and compartment it was computed of, so that it can be computed again when the file is rewritten. */
  path?: string;
  compartment?: string | null;
}

/** Where the last drawing put its parts, in CSS pixels of the canvas (for checks from the page). */
export interface DrawnLayout {
  side: number;
  title: Box;
  labels: Box[];
  legend: Box;
  triangle: Point[];
}

export interface HexBoxPlotState {
  layout?: DrawnLayout | null;
  data: HexBoxPlotResult | null;
  metric: string | null;
  zoom: number;
  pan: { x: number; y: number };
  curves: BoxPlotCurve[];
  dragging: { startX: number; startY: number; panX: number; panY: number } | null;
}

export const hexBoxPlotState: HexBoxPlotState = {
  data: null,
  metric: null,
  zoom: 1.5,
  pan: { x: 0, y: 0 },
  curves: [],
  dragging: null,
};

type Point = [number, number];
export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export const DEFAULT_ZOOM = 1.5;
/** The title and subtitle take the canvas above this line. */
export const TITLE_BOTTOM = 52;
const LABEL_HALF_HEIGHT = 8;
const LABEL_HALF_WIDTH = 10;
const LEGEND_PAD = 4;

/** The text baseline of the legend's first row (four rows and one per curve, 16 px apart). */
export function legendFirstBaseline(side: number, curves: number): number {
  return side - 60 - 16 * curves - 16;
}

/**
 * The geometry of a drawing on a square canvas of side S (CSS pixels). The diagram is sized so that
 * at the default zoom the triangle, its arrows and its axis labels lie between the title and the
 * legend and inside the canvas (a size taken from the canvas alone ran through both at that zoom).
 */
export function diagramGeometry(side: number, curves = 0): { c: Point; R: number; s: number; u: Point[] } {
  const top = TITLE_BOTTOM + 4;
  const bottom = legendFirstBaseline(side, curves) - 8 - LEGEND_PAD - 4;
  // Extents from the centre in units of R·zoom: the e3 label 1.45 up, the e1 and e2 labels 0.725
  // down and 1.256 to each side.
  const byHeight = (bottom - top - 2 * LABEL_HALF_HEIGHT) / (2.175 * DEFAULT_ZOOM);
  const byWidth = (side / 2 - 2 * LABEL_HALF_WIDTH) / (1.45 * Math.cos(Math.PI / 6) * DEFAULT_ZOOM);
  const R = Math.max(10, Math.min(byHeight, byWidth, 0.35 * side));
  const cy = top + LABEL_HALF_HEIGHT + 1.45 * R * DEFAULT_ZOOM + Math.max(0, (bottom - top - 2 * LABEL_HALF_HEIGHT) - 2.175 * R * DEFAULT_ZOOM) / 2;
  return {
    c: [side / 2, cy],
    R,
    s: 1.5 * R,
    u: AXES.map((axis) => [Math.cos(axis.angle), Math.sin(axis.angle)] as Point),
  };
}

/** An axis label's turn: along the axis' normal, but never upside down. */
export function readableLabelAngle(axisAngle: number): number {
  let a = axisAngle + Math.PI / 2;
  a = Math.atan2(Math.sin(a), Math.cos(a));
  if (a > Math.PI / 2 + 1e-9) a -= Math.PI;
  else if (a <= -Math.PI / 2 + 1e-9) a += Math.PI;
  return a;
}

/** Canvas place of an answer's polygon vertex: y mirrored, then turned by 150 degrees. */
export function polygonVertexToCanvas(vertex: { x: number; y: number }, c: Point, s: number): Point {
  const r3 = Math.sqrt(3) / 2;
  return [c[0] + s * (-r3 * vertex.x + vertex.y / 2), c[1] + s * (vertex.x / 2 + r3 * vertex.y)];
}

/** Canvas place of an eigenvalue triple, normalised by its sum; null when the sum is 0. */
export function triplePoint(triple: readonly number[], c: Point, s: number, u: Point[]): Point | null {
  const sum = triple[0]! + triple[1]! + triple[2]!;
  if (sum === 0 || !Number.isFinite(sum)) return null;
  let x = 0;
  let y = 0;
  for (let i = 0; i < 3; i++) {
    const r = (triple[i]! / sum - 1 / 3) * s;
    x += r * u[i]![0];
    y += r * u[i]![1];
  }
  return [c[0] + (2 / 3) * x, c[1] + (2 / 3) * y];
}

/** Shoelace area of a polygon in its own units. */
export function polygonArea(vertices: readonly { x: number; y: number }[]): number {
  let twice = 0;
  for (let i = 0; i < vertices.length; i++) {
    const a = vertices[i]!;
    const b = vertices[(i + 1) % vertices.length]!;
    twice += a.x * b.y - b.x * a.y;
  }
  return Math.abs(twice) / 2;
}

/** Two decimals; a value that rounds to zero reads "0.00", never "-0.00". */
export function fmt2(value: number): string {
  const text = value.toFixed(2);
  return /^-0\.0+$/.test(text) ? text.slice(1) : text;
}

export function axisLegendText(name: string, stats: HexBoxAxisStats): string {
  return `${name}: [${fmt2(stats.min)}] ${fmt2(stats.q1)} | ${fmt2(stats.median)} | ${fmt2(stats.q3)} [${fmt2(stats.max)}]`;
}

export function iqrLegendText(vertices: readonly { x: number; y: number }[] | null): string {
  const n = vertices?.length ?? 0;
  if (n < 3) return 'IQR region (empty)';
  return `IQR region (${n}-gon, area = ${polygonArea(vertices!).toFixed(4)})`;
}

export function subtitleText(numPoints: number, zoom: number, curves: number): string {
  let text = `${numPoints} data points (zoom: ${zoom.toFixed(1)}x)`;
  if (curves > 0) text += `, ${curves} curve(s)`;
  return text;
}

/** The compartment a curve is computed for: the first ticked value other than full, or null. */
export function curveCompartment(ticked: readonly string[]): string | null {
  return ticked.find((value) => value !== 'full') ?? null;
}

export function curveColor(existing: number): string {
  return CURVE_COLORS[existing % CURVE_COLORS.length]!;
}

function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

// ---- Drawing ----

function canvasSide(area: HTMLElement): number {
  const rect = area.getBoundingClientRect();
  return Math.max(300, 0.65 * Math.min(rect.width, rect.height));
}

function drawLine(ctx: CanvasRenderingContext2D, a: Point, b: Point): void {
  ctx.beginPath();
  ctx.moveTo(a[0], a[1]);
  ctx.lineTo(b[0], b[1]);
  ctx.stroke();
}

function drawPlot(ctx: CanvasRenderingContext2D, side: number, state: HexBoxPlotState): void {
  const data = state.data!;
  const { c, R, s, u } = diagramGeometry(side, state.curves.length);
  const zoom = state.zoom;
  const toScreen = (p: Point): Point => [
    state.pan.x + c[0] + zoom * (p[0] - c[0]),
    state.pan.y + c[1] + zoom * (p[1] - c[1]),
  ];
  const labels: Box[] = [];
  const transparent = vizSettings.bgMode === 'transparent';
  if (transparent) ctx.clearRect(0, 0, side, side);
  else {
    ctx.fillStyle = BACKGROUND;
    ctx.fillRect(0, 0, side, side);
  }
  const stats = [data.e1Boxplot, data.e2Boxplot, data.e3Boxplot];
  if (stats.some((st) => !st)) {
    ctx.fillStyle = '#64748b';
    ctx.font = '14px system-ui';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('No box plot data available', c[0], c[1]);
    return;
  }

  ctx.save();
  ctx.translate(state.pan.x, state.pan.y);
  ctx.translate(c[0], c[1]);
  ctx.scale(zoom, zoom);
  ctx.translate(-c[0], -c[1]);

  const corners = u.map((dir) => [c[0] + (2 / 3) * s * dir[0], c[1] + (2 / 3) * s * dir[1]] as Point);
  const triangle = (): void => {
    ctx.beginPath();
    ctx.moveTo(corners[0]![0], corners[0]![1]);
    ctx.lineTo(corners[1]![0], corners[1]![1]);
    ctx.lineTo(corners[2]![0], corners[2]![1]);
    ctx.closePath();
  };
  ctx.strokeStyle = 'rgba(100, 116, 139, 0.7)';
  ctx.lineWidth = 1.5 / zoom;
  ctx.setLineDash([]);
  triangle();
  ctx.stroke();
  const triangleOnScreen = corners.map(toScreen);

  ctx.strokeStyle = 'rgba(160, 160, 160, 0.5)';
  ctx.lineWidth = 1.5 / zoom;
  ctx.setLineDash([5 / zoom, 3 / zoom]);
  drawLine(ctx, [c[0], c[1] - 2 * side], [c[0], c[1] + 2 * side]);
  const slope = 1 / Math.sqrt(3);
  drawLine(ctx, [c[0] - 2 * side, c[1] - 2 * side * slope], [c[0] + 2 * side, c[1] + 2 * side * slope]);
  drawLine(ctx, [c[0] - 2 * side, c[1] + 2 * side * slope], [c[0] + 2 * side, c[1] - 2 * side * slope]);

  ctx.save();
  triangle();
  ctx.clip();
  stats.forEach((st, i) => {
    const axis = AXES[i]!;
    const dir = u[i]!;
    const normal: Point = [-dir[1], dir[0]];
    const at = (v: number, side2: number): Point => {
      const r = (v - 1 / 3) * s;
      return [c[0] + r * dir[0] + side2 * 2 * R * normal[0], c[1] + r * dir[1] + side2 * 2 * R * normal[1]];
    };
    ctx.fillStyle = `${axis.color}20`;
    ctx.beginPath();
    const quad = [at(st!.q1, -1), at(st!.q1, 1), at(st!.q3, 1), at(st!.q3, -1)];
    ctx.moveTo(quad[0]![0], quad[0]![1]);
    for (const p of quad.slice(1)) ctx.lineTo(p[0], p[1]);
    ctx.closePath();
    ctx.fill();
    ctx.strokeStyle = axis.color;
    const line = (v: number, width: number, dash: number[]): void => {
      ctx.lineWidth = width / zoom;
      ctx.setLineDash(dash.map((d) => d / zoom));
      drawLine(ctx, at(v, -1), at(v, 1));
    };
    line(st!.q1, 1.5, [6, 4]);
    line(st!.q3, 1.5, [6, 4]);
    line(st!.median, 2.5, []);
    line(st!.min, 1, [2, 3]);
    line(st!.max, 1, [2, 3]);
  });
  ctx.restore();

  const vertices = data.intersectionVertices ?? [];
  if (vertices.length >= 3) {
    const points = vertices.map((v) => polygonVertexToCanvas(v, c, s));
    ctx.setLineDash([]);
    ctx.beginPath();
    ctx.moveTo(points[0]![0], points[0]![1]);
    for (const p of points.slice(1)) ctx.lineTo(p[0], p[1]);
    ctx.closePath();
    ctx.fillStyle = 'rgba(51, 65, 85, 0.18)';
    ctx.fill();
    ctx.strokeStyle = 'rgba(51, 65, 85, 0.9)';
    ctx.lineWidth = 2 / zoom;
    ctx.stroke();
    ctx.fillStyle = 'rgba(51, 65, 85, 1.0)';
    for (const p of points) {
      ctx.beginPath();
      ctx.arc(p[0], p[1], 3 / zoom, 0, 2 * Math.PI);
      ctx.fill();
    }
  }

  AXES.forEach((axis, i) => {
    const dir = u[i]!;
    const tip: Point = [c[0] + 1.3 * R * dir[0], c[1] + 1.3 * R * dir[1]];
    const back = 8 / zoom;
    ctx.fillStyle = axis.color;
    ctx.beginPath();
    ctx.moveTo(tip[0], tip[1]);
    ctx.lineTo(tip[0] - back * Math.cos(axis.angle + 0.3), tip[1] - back * Math.sin(axis.angle + 0.3));
    ctx.lineTo(tip[0] - back * Math.cos(axis.angle - 0.3), tip[1] - back * Math.sin(axis.angle - 0.3));
    ctx.closePath();
    ctx.fill();
    ctx.save();
    const at: Point = [c[0] + 1.45 * R * dir[0], c[1] + 1.45 * R * dir[1]];
    ctx.translate(at[0], at[1]);
    const turn = readableLabelAngle(axis.angle);
    ctx.rotate(turn);
    ctx.font = `bold ${13 / zoom}px system-ui`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(axis.name, 0, 0);
    // The label's box on screen: its turned text rectangle's bounds.
    const halfW = (ctx.measureText(axis.name).width * zoom) / 2;
    const halfH = 13 / 2;
    const [sx, sy] = toScreen(at);
    const ex = Math.abs(halfW * Math.cos(turn)) + Math.abs(halfH * Math.sin(turn));
    const ey = Math.abs(halfW * Math.sin(turn)) + Math.abs(halfH * Math.cos(turn));
    labels.push({ left: sx - ex, top: sy - ey, right: sx + ex, bottom: sy + ey });
    ctx.restore();
  });

  for (const curve of state.curves) drawCurve(ctx, curve, c, s, u, zoom);
  ctx.restore();

  const { title, legend } = drawTitleAndLegend(ctx, side, state);
  state.layout = { side, title, labels, legend, triangle: triangleOnScreen };
}

function drawCurve(ctx: CanvasRenderingContext2D, curve: BoxPlotCurve, c: Point, s: number, u: Point[], zoom: number): void {
  const triples = curve.eigenvalues.filter((t) => Array.isArray(t) && t.length >= 3);
  if (triples.length < 2) return;
  const polyline = (order: [number, number, number]): Point[] =>
    triples
      .map((t) => triplePoint([t[order[0]]!, t[order[1]]!, t[order[2]]!], c, s, u))
      .filter((p): p is Point => p !== null);
  const stroke = (points: Point[], color: string, dash: number[]): void => {
    if (points.length < 2) return;
    ctx.strokeStyle = color;
    ctx.lineWidth = 2 / zoom;
    ctx.setLineDash(dash.map((d) => d / zoom));
    ctx.beginPath();
    ctx.moveTo(points[0]![0], points[0]![1]);
    for (const p of points.slice(1)) ctx.lineTo(p[0], p[1]);
    ctx.stroke();
  };
  if (curve.sixfold) {
    PERMUTATIONS.forEach((order, k) => {
      stroke(polyline(order), `${curve.color}${k === 0 ? 'cc' : '66'}`, k === 0 ? [] : [4, 2]);
    });
  } else {
    stroke(polyline([0, 1, 2]), curve.color, []);
  }
  const start = triples.map((t) => triplePoint(t, c, s, u)).find((p) => p !== null);
  if (start) {
    ctx.fillStyle = curve.color;
    ctx.beginPath();
    ctx.arc(start[0], start[1], 4 / zoom, 0, 2 * Math.PI);
    ctx.fill();
  }
}

function drawTitleAndLegend(
  ctx: CanvasRenderingContext2D,
  side: number,
  state: HexBoxPlotState,
): { title: Box; legend: Box } {
  const data = state.data!;
  ctx.setLineDash([]);
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  ctx.fillStyle = '#1e293b';
  ctx.font = 'bold 16px system-ui';
  const titleText = 'Normalised Eigenvalue Box Plot Intersection';
  const titleWidth = ctx.measureText(titleText).width;
  ctx.fillText(titleText, side / 2, 25);
  ctx.fillStyle = '#64748b';
  ctx.font = '12px system-ui';
  const subtitle = subtitleText(data.numPoints, state.zoom, state.curves.length);
  ctx.fillText(subtitle, side / 2, 45);
  const subtitleWidth = ctx.measureText(subtitle).width;

  const rows: { color: string; text: string; outline?: boolean }[] = [];
  const stats = [data.e1Boxplot, data.e2Boxplot, data.e3Boxplot];
  AXES.forEach((axis, i) => rows.push({ color: axis.color, text: axisLegendText(axis.name, stats[i]!) }));
  rows.push({ color: 'rgba(51, 65, 85, 0.55)', text: iqrLegendText(data.intersectionVertices), outline: true });
  for (const curve of state.curves) {
    rows.push({ color: curve.color, text: `PQ: ${curve.name}${curve.sixfold ? ' (6-fold)' : ''}` });
  }
  let baseline = legendFirstBaseline(side, state.curves.length);
  ctx.textAlign = 'left';
  ctx.font = '11px system-ui';
  // The rows stand on a light card of their own, so no line of the diagram runs through their text.
  const textWidth = Math.max(...rows.map((row) => ctx.measureText(row.text).width));
  const legend: Box = {
    left: 15 - LEGEND_PAD,
    top: baseline - 8 - LEGEND_PAD,
    right: 31 + textWidth + LEGEND_PAD,
    bottom: baseline + 16 * (rows.length - 1) + 4 + LEGEND_PAD,
  };
  ctx.fillStyle = 'rgba(255, 255, 255, 0.88)';
  ctx.fillRect(legend.left, legend.top, legend.right - legend.left, legend.bottom - legend.top);
  ctx.strokeStyle = 'rgba(148, 163, 184, 0.6)';
  ctx.lineWidth = 1;
  ctx.strokeRect(legend.left, legend.top, legend.right - legend.left, legend.bottom - legend.top);
  for (const row of rows) {
    ctx.fillStyle = row.color;
    ctx.fillRect(15, baseline - 8, 12, 12);
    if (row.outline) {
      ctx.strokeStyle = 'rgba(51, 65, 85, 0.9)';
      ctx.lineWidth = 1;
      ctx.strokeRect(15, baseline - 8, 12, 12);
    }
    ctx.fillStyle = '#1e293b';
    ctx.fillText(row.text, 31, baseline);
    baseline += 16;
  }
  const half = Math.max(titleWidth, subtitleWidth) / 2;
  return { title: { left: side / 2 - half, top: 10, right: side / 2 + half, bottom: TITLE_BOTTOM }, legend };
}

function readZoom(): void {
  const slider = document.getElementById('hexboxplot-zoom') as HTMLInputElement | null;
  const value = slider ? parseFloat(slider.value) : NaN;
  if (Number.isFinite(value)) hexBoxPlotState.zoom = value;
}

/** Draws the kept answer (or a new one) with the current zoom and pan. */
export function renderHexBoxPlot(data: HexBoxPlotResult | null, metric: string | null): void {
  if (data) {
    hexBoxPlotState.data = data;
    hexBoxPlotState.metric = metric;
  }
  readZoom();
  const canvas = document.getElementById('hexboxplot-canvas') as HTMLCanvasElement | null;
  const area = document.getElementById('hexboxplot-plot-area');
  if (!canvas || !area || !hexBoxPlotState.data) return;
  const side = canvasSide(area);
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(side * ratio);
  canvas.height = Math.round(side * ratio);
  canvas.style.width = `${side}px`;
  canvas.style.height = `${side}px`;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  drawPlot(ctx, side, hexBoxPlotState);
}

function redraw(): void {
  if (hexBoxPlotState.data) renderHexBoxPlot(null, null);
}

function setZoom(value: number): void {
  const zoom = Math.min(5, Math.max(0.5, Math.round(value * 10) / 10));
  const slider = document.getElementById('hexboxplot-zoom') as HTMLInputElement | null;
  if (slider) slider.value = String(zoom);
  const label = document.getElementById('hexboxplot-zoom-value');
  if (label) label.textContent = `${zoom.toFixed(1)}x`;
  hexBoxPlotState.zoom = zoom;
  redraw();
}

// ---- Filters ----

function checkedValues(containerId: string): string[] {
  const container = document.getElementById(containerId);
  if (!container) return [];
  return [...container.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')]
    .filter((box) => box.checked)
    .map((box) => box.value);
}

function fillList(containerId: string, values: string[]): void {
  const container = document.getElementById(containerId);
  if (!container) return;
  const keep = new Set(checkedValues(containerId));
  container.replaceChildren();
  if (values.length === 0) {
    const empty = document.createElement('p');
    empty.className = 'hint';
    empty.textContent = 'No data available';
    container.append(empty);
    return;
  }
  for (const value of [...values].sort()) {
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = value;
    box.checked = keep.has(value);
    label.append(box, document.createTextNode(` ${value}`));
    container.append(label);
  }
}

function metadataCellType(neuron: NeuronSummary): string | null {
  const text = (neuron as unknown as Record<string, unknown>).metadata;
  if (typeof text !== 'string' || text === '') return null;
  try {
    const parsed = JSON.parse(text) as Record<string, unknown>;
    const value = parsed?.cell_type;
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

/** Fills the four filter lists from the stored neurons; ticked values stay ticked. */
export function updateHexBoxPlotFilters(neurons: NeuronSummary[]): void {
  const distinct = (pick: (n: NeuronSummary) => string | null | undefined): string[] => [
    ...new Set(neurons.map(pick).filter((v): v is string => typeof v === 'string' && v !== '')),
  ];
  fillList('hexboxplot-filter-species', distinct((n) => n.species));
  fillList('hexboxplot-filter-brain-region', distinct((n) => n.brainRegion));
  fillList('hexboxplot-filter-cell-type', distinct((n) => n.cellType ?? metadataCellType(n)));
  fillList('hexboxplot-filter-compartment', COMPARTMENT_VALUES);
  // The compartment list keeps the fixed order of its values.
  const container = document.getElementById('hexboxplot-filter-compartment');
  if (container) {
    const labels = [...container.children];
    labels.sort(
      (a, b) =>
        COMPARTMENT_VALUES.indexOf((a.querySelector('input') as HTMLInputElement).value) -
        COMPARTMENT_VALUES.indexOf((b.querySelector('input') as HTMLInputElement).value),
    );
    container.replaceChildren(...labels);
  }
}

function storedNeurons(): NeuronSummary[] {
  return appState.dbNeurons.length > 0 ? appState.dbNeurons : workspaceState.neurons;
}

// ---- Generating ----

function show(id: string, visible: boolean): void {
  const node = document.getElementById(id);
  if (node) node.style.display = visible ? '' : 'none';
}

function showError(text: string | null): void {
  const area = document.getElementById('hexboxplot-error');
  if (!area) return;
  area.textContent = text ?? '';
  area.style.display = text ? 'block' : 'none';
}

// Counts the changes of the database; an answer asked for before the last one is not drawn.
let databaseEpoch = 0;
// The request of the kept diagram, asked again when the stored neurons change; whether they changed
// while a request was on its way.
type DiagramRequest = CommandArgs<'get_hex_boxplot_from_db'>;
let drawnRequest: DiagramRequest | null = null;
let requesting = false;
let changedWhileRequesting = false;

/**
 * The database changed (another one, none, or neurons gone from it): the diagram's statistics were
 * of neurons that are no longer there, so it goes, and an answer on its way is dropped. The curves
 * are of files, not of the database, and stay.
 */
function forgetDiagram(): void {
  databaseEpoch += 1;
  drawnRequest = null;
  hexBoxPlotState.data = null;
  hexBoxPlotState.metric = null;
  show('hexboxplot-canvas', false);
  show('hexboxplot-loading', false);
  showError(null);
  show('hexboxplot-placeholder', true);
  const exportButton = document.getElementById('export-hexboxplot-btn') as HTMLButtonElement | null;
  if (exportButton) exportButton.disabled = true;
}

/** Asks the back end for the box plots of the filtered stored structures and draws them. */
export async function generateHexBoxPlot(): Promise<void> {
  if (appState.dbNeurons.length === 0 && workspaceState.neurons.length === 0) {
    showError('No data loaded. Please load a directory or database first.');
    return;
  }
  if (appState.dbNeurons.length === 0) appState.dbNeurons = workspaceState.neurons;
  show('hexboxplot-placeholder', false);
  show('hexboxplot-canvas', false);
  showError(null);
  show('hexboxplot-loading', true);
  const metric = 'L1';
  const epoch = ++databaseEpoch;
  // The compartment list only acts in per-compartment mode; without it the whole trees are read.
  const request: DiagramRequest = {
    metric,
    quadricType: 'edge',
    filterSpecies: checkedValues('hexboxplot-filter-species'),
    filterBrainRegion: checkedValues('hexboxplot-filter-brain-region'),
    filterCellType: checkedValues('hexboxplot-filter-cell-type'),
    compartments: checkedValues('hexboxplot-filter-compartment'),
    compartmentMode: 'per_compartment',
  };
  try {
    requesting = true;
    changedWhileRequesting = false;
    const answer = await invokeCommand('get_hex_boxplot_from_db', request).finally(() => (requesting = false));
    if (epoch !== databaseEpoch) return;
    if (!answer.success) throw answer.error || 'Failed to generate box plot';
    show('hexboxplot-canvas', true);
    drawnRequest = request;
    renderHexBoxPlot(answer, metric);
    const exportButton = document.getElementById('export-hexboxplot-btn') as HTMLButtonElement | null;
    if (exportButton) exportButton.disabled = false;
    // The stored neurons changed while they were read: the answer may be from before.
    if (changedWhileRequesting) void redoDiagram();
  } catch (error) {
    if (epoch !== databaseEpoch) return;
    log.error(MODULE, 'Box plot failed', { error: errorText(error) });
    showError(`Error: ${errorText(error)}`);
    show('hexboxplot-placeholder', true);
  } finally {
    if (epoch === databaseEpoch) show('hexboxplot-loading', false);
  }
}

/**
 * The stored neurons changed (an import, a metadata edit, a recompute...): the kept diagram holds
 * the statistics of the structures that passed its filters then. It is asked for again with the
 * same filters; when nothing passes them any more, the diagram goes with the answer's error.
 */
function followStoredNeurons(): void {
  if (requesting) changedWhileRequesting = true;
  else if (drawnRequest && hexBoxPlotState.data) void redoDiagram();
}

async function redoDiagram(): Promise<void> {
  const request = drawnRequest;
  if (!request) return;
  const epoch = ++databaseEpoch;
  let answer: HexBoxPlotResult | null = null;
  let failure = '';
  try {
    answer = await invokeCommand('get_hex_boxplot_from_db', request);
    if (!answer.success) failure = answer.error || 'Failed to generate box plot';
  } catch (error) {
    failure = errorText(error);
  }
  if (epoch !== databaseEpoch) return;
  if (failure !== '' || !answer) {
    forgetDiagram();
    showError(`Error: ${failure}`);
    return;
  }
  renderHexBoxPlot(answer, request.metric ?? null);
}

// ---- Curves ----

/** Refills the curve file list from the workspace's loaded files. */
export function populateHexBoxplotPQFileDropdown(): void {
  const select = document.getElementById('hexboxplot-eq-file') as HTMLSelectElement | null;
  if (select) {
    const previous = select.value;
    const first = document.createElement('option');
    first.value = '';
    first.textContent = '-- Select a file --';
    const options = [first];
    const add = (value: string, text: string): void => {
      const node = document.createElement('option');
      node.value = value;
      node.textContent = text;
      options.push(node);
    };
    const seen = new Set<string>();
    const addOnce = (value: string, text: string): void => {
      if (seen.has(value)) return;
      seen.add(value);
      add(value, text);
    };
    for (const entry of [...appState.loadedFiles, ...workspaceState.loadedFiles]) {
      if (typeof entry === 'string') {
        const path = appState.loadedDirectory ? resolveFilePath(appState.loadedDirectory, entry) : entry;
        addOnce(path, lastComponent(entry));
      } else if (entry && entry.parsed) {
        addOnce(entry.path, entry.name || entry.path);
      }
    }
    select.replaceChildren(...options);
    if (options.some((o) => o.value === previous)) select.value = previous;
  }
  updateHexBoxPlotFilters(storedNeurons());
}

/** Computes the evolving quadric of the chosen file and lays it over the diagram. */
export async function addEvolvingQuadricCurveToHexplot(): Promise<void> {
  const file = (document.getElementById('hexboxplot-eq-file') as HTMLSelectElement | null)?.value ?? '';
  if (file === '') {
    showNotification('Please select a file first', 'error');
    return;
  }
  const ticked = [...document.querySelectorAll<HTMLInputElement>('input[name="hexboxplot-eq-compartment"]')]
    .filter((box) => box.checked)
    .map((box) => box.value);
  const compartment = curveCompartment(ticked);
  const sixfold = (document.getElementById('hexboxplot-eq-sixfold') as HTMLInputElement | null)?.checked ?? true;
  const reverse = (document.getElementById('hexboxplot-eq-reverse') as HTMLInputElement | null)?.checked ?? false;
  showNotification('Computing evolving quadric...', 'info');
  try {
    const result: EvolvingQuadricResult = await invokeCommand('compute_evolving_quadric', {
      swcPath: file,
      compartment,
      reverse,
    });
    const name = lastComponent(file) + (compartment ? ` [${compartment}]` : '');
    hexBoxPlotState.curves.push({
      name,
      timeSteps: result.timeSteps,
      eigenvalues: result.eigenvalues as unknown as number[][],
      color: curveColor(hexBoxPlotState.curves.length),
      sixfold,
      reverse,
      path: file,
      compartment,
    });
    redraw();
    showNotification(`Added evolving quadric curve for ${name}`, 'success');
  } catch (error) {
    showNotification(`Failed to compute evolving quadric: ${errorText(error)}`, 'error');
  }
}

const curveReadings = new WeakMap<BoxPlotCurve, number>();

/**
 * A file was rewritten (a vertex moved and saved): its curves are of the old tree. Each is computed
 * again in place, with its compartment, direction and colour; one that can no longer be computed
 * is removed, since it would show a tree that is not on disk any more.
 */
async function redoCurvesOf(path: string): Promise<void> {
  const stale = hexBoxPlotState.curves.filter((c) => c.path !== undefined && mayBeRewrittenFile(c.path, path));
  if (stale.length === 0) return;
  for (const curve of stale) {
    // A later rewrite of the same file computes the curve again: only the last answer is kept.
    const reading = (curveReadings.get(curve) ?? 0) + 1;
    curveReadings.set(curve, reading);
    try {
      const result = await invokeCommand('compute_evolving_quadric', {
        swcPath: curve.path!,
        compartment: curve.compartment ?? null,
        reverse: curve.reverse,
      });
      if (curveReadings.get(curve) !== reading) continue;
      curve.timeSteps = result.timeSteps;
      curve.eigenvalues = result.eigenvalues as unknown as number[][];
    } catch (error) {
      if (curveReadings.get(curve) !== reading) continue;
      log.warn(MODULE, 'A curve of the rewritten file could not be computed again', {
        name: curve.name,
        error: errorText(error),
      });
      hexBoxPlotState.curves = hexBoxPlotState.curves.filter((c) => c !== curve);
    }
  }
  redraw();
}

export function clearEvolvingQuadricCurves(): void {
  hexBoxPlotState.curves = [];
  redraw();
  showNotification('Cleared all curves', 'success');
}

// ---- Pan, zoom and export ----

export function resetHexBoxPlotPan(): void {
  hexBoxPlotState.pan = { x: 0, y: 0 };
  redraw();
}

let panHandlersReady = false;

export function setupHexBoxPlotPanHandlers(): void {
  const canvas = document.getElementById('hexboxplot-canvas');
  if (!canvas || panHandlersReady) return;
  panHandlersReady = true;
  canvas.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    hexBoxPlotState.dragging = {
      startX: e.clientX,
      startY: e.clientY,
      panX: hexBoxPlotState.pan.x,
      panY: hexBoxPlotState.pan.y,
    };
  });
  canvas.addEventListener('mousemove', (e) => {
    const drag = hexBoxPlotState.dragging;
    if (!drag) return;
    hexBoxPlotState.pan = { x: drag.panX + e.clientX - drag.startX, y: drag.panY + e.clientY - drag.startY };
    redraw();
  });
  const end = (): void => {
    hexBoxPlotState.dragging = null;
  };
  canvas.addEventListener('mouseup', end);
  canvas.addEventListener('mouseleave', end);
  canvas.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      const steps = Math.max(1, Math.round(Math.abs(e.deltaY) / 100));
      setZoom(hexBoxPlotState.zoom + (e.deltaY > 0 ? -0.2 : 0.2) * steps);
    },
    { passive: false },
  );
}

let configSubscribed = false;

export function ensureHexBoxPlotConfigSubscription(): void {
  if (configSubscribed) return;
  configSubscribed = true;
  window.addEventListener('plotConfigChanged', redraw);
  window.addEventListener('plotConfigChanged', stateExportSize);
  stateExportSize();
  window.addEventListener('vizBgChanged', redraw);
  onViewShown('hexboxplot', redraw);
}

/** Saves the drawn diagram as a PNG through the save dialog. */
export async function exportHexBoxPlotCanvas(): Promise<void> {
  const canvas = document.getElementById('hexboxplot-canvas') as HTMLCanvasElement | null;
  if (!hexBoxPlotState.data || !canvas) {
    showNotification('Nothing to export — generate the plot first', 'error');
    return;
  }
  const side = boxPlotExportSide();
  const image = document.createElement('canvas');
  image.width = side;
  image.height = side;
  const ctx = image.getContext('2d');
  if (!ctx) return;
  if (vizSettings.bgMode !== 'transparent') {
    ctx.fillStyle = BACKGROUND;
    ctx.fillRect(0, 0, side, side);
  }
  // The picture of the screen drawn again at the image's size (a scaled copy of the screen's
  // pixels was blurred); the layout kept for the screen stays the screen's.
  const screenSide = parseFloat(canvas.style.width) || canvas.width;
  const layout = hexBoxPlotState.layout;
  ctx.scale(side / screenSide, side / screenSide);
  drawPlot(ctx, screenSide, hexBoxPlotState);
  hexBoxPlotState.layout = layout;
  await savePngThroughDialog(image.toDataURL('image/png'), 'hex-box-plot.png', MODULE);
}

/**
 * The exported image's side: the smaller of the export width and height, in image pixels (not
 * multiplied by the screen's pixel ratio, so the file has the size the Export button states).
 */
export function boxPlotExportSide(): number {
  const { width, height } = boxPlotExportSize();
  return Math.max(1, Math.round(Math.min(width, height)));
}

function stateExportSize(): void {
  const button = document.getElementById('export-hexboxplot-btn');
  const side = boxPlotExportSide();
  if (button) button.title = `Export PNG (${exportSizeText({ width: side, height: side })})`;
}

function publish(): void {
  const w = window as unknown as Record<string, unknown>;
  w.generateHexBoxPlot = generateHexBoxPlot;
  w.exportHexBoxPlotCanvas = exportHexBoxPlotCanvas;
  w.handleHexplotPQFileSelection = (): void => {};
  w.addEvolvingQuadricCurveToHexplot = addEvolvingQuadricCurveToHexplot;
  w.clearEvolvingQuadricCurves = clearEvolvingQuadricCurves;
  w.resetHexBoxPlotPan = resetHexBoxPlotPan;
  w.ensureHexBoxPlotConfigSubscription = ensureHexBoxPlotConfigSubscription;
  w.setupHexBoxPlotPanHandlers = setupHexBoxPlotPanHandlers;
  w.updateHexBoxPlotFilters = updateHexBoxPlotFilters;
  window.populateHexBoxplotPQFileDropdown = populateHexBoxplotPQFileDropdown;
  window.renderHexBoxPlot = (data, metric) =>
    renderHexBoxPlot(data as HexBoxPlotResult | null, metric as string | null);
  window.hexBoxPlotState = hexBoxPlotState;
}

if (typeof window !== 'undefined') {
  publish();
  window.addEventListener(DATABASE_CHANGED, forgetDiagram);
  window.addEventListener(STORED_DATA_CHANGED, (event) => {
    const change = storedDataChangeOf(event);
    if (change.kind === 'file' && change.path) {
      void redoCurvesOf(change.path).catch((error: unknown) =>
        log.error(MODULE, 'Failed to follow the rewritten file', { error: errorText(error) }),
      );
    } else if (change.kind === 'neurons') {
      followStoredNeurons();
    }
  });
}
