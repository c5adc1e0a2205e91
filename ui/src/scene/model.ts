// The arithmetic of the 3-D scene that needs no drawing library: role colours and sizes, camera
// framing and flights, picking the vertex nearest to a ray, and the tooltip's text and placement.
import type { DecompositionPathData, VertexData } from '../types/boundary';

export interface Scene3DSettings {
  somaSize: number;
  branchPointSize: number;
  regularVertexSize: number;
  edgeRadius: number;
  somaColor: string;
  branchPointColor: string;
  regularVertexColor: string;
  leafColor: string;
  edgeColor: string;
  ambientLightIntensity: number;
  directionalLightIntensity: number;
}

export const DEFAULT_SCENE_SETTINGS: Readonly<Scene3DSettings> = Object.freeze({
  somaSize: 1.0,
  branchPointSize: 2.0,
  regularVertexSize: 0.5,
  edgeRadius: 0.3,
  somaColor: '#D55E00',
  branchPointColor: '#E69F00',
  regularVertexColor: '#808080',
  leafColor: '#56B4E9',
  edgeColor: '#0072B2',
  ambientLightIntensity: 0.6,
  directionalLightIntensity: 0.5,
});

/** Copies the known keys of a figure-settings 3-D group over the settings; other values are ignored. */
export function mergeSettings(current: Scene3DSettings, group: unknown): Scene3DSettings {
  const next = { ...current };
  if (!group || typeof group !== 'object') return next;
  const source = group as Record<string, unknown>;
  for (const key of Object.keys(DEFAULT_SCENE_SETTINGS) as (keyof Scene3DSettings)[]) {
    const value = source[key];
    const wanted = typeof DEFAULT_SCENE_SETTINGS[key];
    if (wanted === 'number' && typeof value === 'number' && Number.isFinite(value)) (next as Record<string, unknown>)[key] = value;
    if (wanted === 'string' && typeof value === 'string') (next as Record<string, unknown>)[key] = value;
  }
  return next;
}

export type RoleFlags = Pick<VertexData, 'isRoot' | 'isLeaf' | 'isBranchPoint'>;

/** Root, else leaf, else branch point, else the regular colour. */
export function vertexColor(v: RoleFlags, s: Scene3DSettings): string {
  if (v.isRoot) return s.somaColor;
  if (v.isLeaf) return s.leafColor;
  if (v.isBranchPoint) return s.branchPointColor;
  return s.regularVertexColor;
}

/** The role's size factor: soma for a root, branch point for a branch point, 1 otherwise (leaves too). */
export function roleSizeFactor(v: RoleFlags, s: Scene3DSettings): number {
  if (v.isRoot) return s.somaSize;
  if (v.isBranchPoint) return s.branchPointSize;
  return 1;
}

/** The radius divisor R: the largest radius (at least 1e-6) when scaling by radius, 1 otherwise. */
export function radiusDivisor(vertices: readonly Pick<VertexData, 'radius'>[], scaleByRadius: boolean): number {
  if (!scaleByRadius) return 1.0;
  let largest = 0;
  for (const v of vertices) {
    const r = v.radius ?? 0;
    if (r > largest) largest = r;
  }
  return Math.max(largest, 1e-6);
}

/** The relative radius factor max(radius / R, 0.15) when scaling by radius, 1 otherwise. */
export function radiusFactor(radius: number | null | undefined, divisor: number, scaleByRadius: boolean): number {
  if (!scaleByRadius) return 1;
  return Math.max((radius ?? 0) / divisor, 0.15);
}

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

export interface CameraView {
  position: Vec3;
  target: Vec3;
}

export const FIELD_OF_VIEW_DEGREES = 75;

/**
 * The framed view of a set of points: the camera at c + (d, d, d) looking at the bounding box's
 * centre c, d = |m / 2 / tan(fov / 2)| × 1.5 with m the box's largest side. Null without points.
 */
export function frameView(positions: ArrayLike<number>): CameraView | null {
  const n = Math.floor(positions.length / 3);
  if (n === 0) return null;
  let minX = Infinity;
  let minY = Infinity;
  let minZ = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  let maxZ = -Infinity;
  for (let i = 0; i < n; i += 1) {
    const x = positions[3 * i]!;
    const y = positions[3 * i + 1]!;
    const z = positions[3 * i + 2]!;
    if (x < minX) minX = x;
    if (y < minY) minY = y;
    if (z < minZ) minZ = z;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
    if (z > maxZ) maxZ = z;
  }
  const c = { x: (minX + maxX) / 2, y: (minY + maxY) / 2, z: (minZ + maxZ) / 2 };
  const m = Math.max(maxX - minX, maxY - minY, maxZ - minZ);
  const d = Math.abs(m / 2 / Math.tan(((FIELD_OF_VIEW_DEGREES / 2) * Math.PI) / 180)) * 1.5;
  return { position: { x: c.x + d, y: c.y + d, z: c.z + d }, target: c };
}

/** Where a flight to a point ends: d = max(2 × radius, 20), radius 50 when absent or 0. */
export function focusView(point: Vec3, radius?: number | null): CameraView {
  const r = radius === undefined || radius === null || radius === 0 || !Number.isFinite(radius) ? 50.0 : radius;
  const d = Math.max(2 * r, 20.0);
  const c = Math.cos(Math.PI / 4);
  const s = Math.sin(Math.PI / 4);
  return { position: { x: point.x + d * c, y: point.y + d * s, z: point.z + d * c }, target: { ...point } };
}

export const FLIGHT_MS = 1000;

/** The eased fraction of a flight: 2f² in the first half, 1 − (−2f + 2)² / 2 in the second. */
export function easeInOutQuad(f: number): number {
  const t = Math.min(Math.max(f, 0), 1);
  return t < 0.5 ? 2 * t * t : 1 - (-2 * t + 2) ** 2 / 2;
}

/**
 * The index of the point nearest to the ray (origin o, unit direction d) whose distance to the ray
 * is below the threshold, or -1. Points behind the origin are measured to the origin. On equal
 * distances the earlier point wins.
 */
export function nearestToRay(positions: ArrayLike<number>, origin: Vec3, dir: Vec3, threshold: number): number {
  const n = Math.floor(positions.length / 3);
  let best = -1;
  let bestSq = threshold * threshold;
  for (let i = 0; i < n; i += 1) {
    const px = positions[3 * i]! - origin.x;
    const py = positions[3 * i + 1]! - origin.y;
    const pz = positions[3 * i + 2]! - origin.z;
    let t = px * dir.x + py * dir.y + pz * dir.z;
    if (t < 0) t = 0;
    const dx = px - t * dir.x;
    const dy = py - t * dir.y;
    const dz = pz - t * dir.z;
    const sq = dx * dx + dy * dy + dz * dz;
    if (sq < bestSq) {
      bestSq = sq;
      best = i;
    }
  }
  return best;
}

export const TOOLTIP_WIDTH = 300;
export const TOOLTIP_HEIGHT = 200;
const TOOLTIP_GAP = 15;

/** The tooltip's top-left corner in the container for a pointer at (x, y). */
export function tooltipPlacement(x: number, y: number, width: number, height: number): { left: number; top: number } {
  let left = x + TOOLTIP_GAP;
  let top = y + TOOLTIP_GAP;
  if (left + TOOLTIP_WIDTH > width) left = x - TOOLTIP_WIDTH - TOOLTIP_GAP;
  if (top + TOOLTIP_HEIGHT > height) top = y - TOOLTIP_HEIGHT - TOOLTIP_GAP;
  left = Math.min(Math.max(left, 0), Math.max(width - TOOLTIP_WIDTH, 0));
  top = Math.min(Math.max(top, 0), Math.max(height - TOOLTIP_HEIGHT, 0));
  return { left, top };
}

/** A text longer than `max` characters becomes its first `keep` characters and "...". */
export function shorten(text: string, max: number, keep: number): string {
  return text.length > max ? `${text.slice(0, keep)}...` : text;
}

export interface TooltipBadge {
  text: string;
  color: string;
}

/** The roles joined by " | " (or "Regular") on the colour of the strongest role. */
export function roleBadge(v: RoleFlags, rootColor: string, palette: readonly string[]): TooltipBadge {
  const roles: string[] = [];
  if (v.isRoot) roles.push('Root');
  if (v.isLeaf) roles.push('Leaf');
  if (v.isBranchPoint) roles.push('Branch Point');
  let color = '#64748b';
  if (v.isRoot) color = rootColor;
  else if (v.isBranchPoint) color = palette[0]!;
  else if (v.isLeaf) color = palette[4]!;
  return { text: roles.length > 0 ? roles.join(' | ') : 'Regular', color };
}

/** The label and value rows of a vertex's tooltip, in order. */
export function tooltipRows(v: VertexData): [label: string, value: string][] {
  const rows: [string, string][] = [
    ['ID:', shorten(v.id, 20, 17)],
    ['Position:', `(${v.x.toFixed(2)}, ${v.y.toFixed(2)}, ${v.z.toFixed(2)})`],
  ];
  if (v.degree !== null && v.degree !== undefined) rows.push(['Degree:', String(v.degree)]);
  if (v.nChildren !== null && v.nChildren !== undefined) rows.push(['Children:', String(v.nChildren)]);
  if (v.pathDistance !== null && v.pathDistance !== undefined) rows.push(['Path Distance:', v.pathDistance.toFixed(2)]);
  rows.push(['Parent:', v.parentId === null || v.parentId === undefined ? 'None (root)' : shorten(v.parentId, 15, 12)]);
  return rows;
}

/** A path's legend label: index, "Maximal" or "Side", and its length with one decimal. */
export function pathLegendLabel(index: number, path: Pick<DecompositionPathData, 'isMaximal' | 'pathLength'>): string {
  const length = Number.isFinite(path.pathLength) ? path.pathLength.toFixed(1) : String(path.pathLength);
  return `${index}: ${path.isMaximal ? 'Maximal' : 'Side'} (${length})`;
}

/**
 * How finely a tree is drawn, chosen by its sample count so that a frame costs about what the
 * screen can show rather than what the file holds. "full": a lit sphere per sample and a cylinder
 * per edge in the usual segment counts; "reduced": the same shapes with fewer segments; "points":
 * every sample a shaded round sprite of the sphere's size and every edge a line, one draw each.
 */
export type SceneDetail = 'full' | 'reduced' | 'points';

/** The largest tree drawn in full detail, and the largest drawn with reduced shapes. */
export const FULL_DETAIL_SAMPLES = 5000;
export const REDUCED_DETAIL_SAMPLES = 12000;

export function sceneDetail(samples: number): SceneDetail {
  if (samples <= FULL_DETAIL_SAMPLES) return 'full';
  if (samples <= REDUCED_DETAIL_SAMPLES) return 'reduced';
  return 'points';
}

/** Pixels per scene unit at view depth 1 for a drawing `drawingHeight` pixels high: a sphere of
 * radius r at depth d spans 2 r × this / d pixels. */
export function pixelsPerUnit(drawingHeight: number, fovDegrees: number): number {
  return drawingHeight / (2 * Math.tan(((fovDegrees / 2) * Math.PI) / 180));
}
