// Pure helpers shared by the data explorer, the analysis tools, the evolving-quadric viewer and the
// Analysis view: the compartment argument, weight parsing, number formats, tree summaries and the
// depth shading of path curves. No DOM access here.
import type { DendriteData, LoadedFile, VertexData } from '../types/boundary';

export type CompartmentMode = 'whole' | 'per_compartment' | 'merged';

/** Reads a mode text; anything unknown is the whole neuron. */
export function toCompartmentMode(value: string | null | undefined): CompartmentMode {
  return value === 'per_compartment' || value === 'merged' ? value : 'whole';
}

/**
 * The `compartment` argument of the analysis commands: none in whole mode or with no named box
 * checked; the first checked name per compartment; "merged:" and all names joined by "," when merged.
 * Empty values (the "Full Structure" box) are dropped.
 */
export function compartmentArgument(mode: CompartmentMode, checked: readonly string[]): string | null {
  const names = checked.filter((name) => name !== '');
  if (mode === 'whole' || names.length === 0) return null;
  if (mode === 'merged') return `merged:${names.join(',')}`;
  return names[0]!;
}

/** A weight typed by the user: empty, unparsable or zero gives the fallback. */
export function parseWeight(text: string | null | undefined, fallback: number): number {
  const value = parseFloat(text ?? '');
  return Number.isFinite(value) && value !== 0 ? value : fallback;
}

/** A path criterion select's value; an empty select counts as "length". */
export function criterionOrLength(value: string | null | undefined): string {
  return value ? value : 'length';
}

/** A number with a fixed count of decimals, or "-" when it is missing or not finite. */
export function fixed(value: number | null | undefined, decimals: number): string {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(decimals) : '-';
}

/** A count as an integer text, or "-" when missing. */
export function count(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(Math.round(value)) : '-';
}

/** A count where 0 also shows "-" (the data explorer's convention for several displays). */
export function countOrDash(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0 ? String(Math.round(value)) : '-';
}

/** A value with decimals where 0 also shows "-". */
export function fixedOrDash(value: number | null | undefined, decimals: number): string {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value.toFixed(decimals) : '-';
}

/** Radians shown in degrees with one decimal and the suffix " deg". */
export function degrees(radians: number | null | undefined): string {
  return typeof radians === 'number' && Number.isFinite(radians)
    ? `${((radians * 180) / Math.PI).toFixed(1)} deg`
    : '-';
}

/** The last component of a path, split at "/" and then at "\". */
export function fileNameOf(path: string): string {
  const afterSlash = path.slice(path.lastIndexOf('/') + 1);
  return afterSlash.slice(afterSlash.lastIndexOf('\\') + 1);
}

/** The neuron id of a stored-neuron reference ("db:6" or "db:6:19"); null for any other path. */
export function storedNeuronIdOf(path: string | null): number | null {
  const match = /^db:(\d+)(?::|$)/.exec(path ?? '');
  return match ? Number(match[1]) : null;
}

export type StoredReference = { neuronId: number; structureId: number | null } | { error: string };

/**
 * A typed stored-neuron reference as the back end reads one: "db:<neuron id>" (the neuron, whole) or
 * "db:<neuron id>:<structure id>" (further pieces ignored); the structure id is judged first. Null for a
 * file path; the back end's own words for an id that is not a number.
 */
export function storedReferenceOf(path: string): StoredReference | null {
  if (!path.startsWith('db:')) return null;
  const pieces = path.split(':');
  const id = (text: string): number | null => (/^[+-]?\d+$/.test(text) && Number.isSafeInteger(Number(text)) ? Number(text) : null);
  const structureId = pieces.length >= 3 ? id(pieces[2]!) : null;
  if (pieces.length >= 3 && structureId === null) return { error: 'Invalid structure ID in db path' };
  const neuronId = id(pieces[1]!);
  if (neuronId === null) return { error: 'Invalid neuron ID in db path' };
  return { neuronId, structureId };
}

/**
 * The name of the neuron a reconstruction path names: a stored neuron's listed name, a file's name
 * without its extension. A stored neuron missing from the list is named by its id.
 */
export function neuronNameOf(path: string, stored: readonly { id: number; name: string }[]): string {
  const id = storedNeuronIdOf(path);
  if (id !== null) return stored.find((n) => n.id === id)?.name ?? `neuron ${id}`;
  const name = fileNameOf(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The CSV export's suggested path: the neuron's name with ".csv", in the file's folder for a file. */
export function csvDefaultPath(path: string, stored: readonly { id: number; name: string }[]): string {
  const name = `${neuronNameOf(path, stored)}.csv`;
  if (storedNeuronIdOf(path) !== null) return name;
  return path.slice(0, path.length - fileNameOf(path).length) + name;
}

export interface CompareChoice {
  value: string;
  label: string;
}

/**
 * What the two-neuron comparison can take besides the selected reconstruction: the loaded files
 * that parsed (the workspace's when it has any, else the page's list, where a plain path stands for a
 * file) and the stored neurons, each listed once and never the selection itself.
 */
export function compareChoices(
  selected: string | null,
  workspaceFiles: readonly LoadedFile[],
  pageFiles: readonly (LoadedFile | string)[],
  stored: readonly { id: number; name: string }[],
): { files: CompareChoice[]; stored: CompareChoice[] } {
  const files: CompareChoice[] = [];
  for (const entry of workspaceFiles.length > 0 ? workspaceFiles : pageFiles) {
    if (typeof entry === 'string') {
      if (entry !== selected) files.push({ value: entry, label: fileNameOf(entry) });
    } else if (entry.parsed && entry.path !== selected) {
      files.push({ value: entry.path, label: entry.name || entry.path });
    }
  }
  const selectedNeuron = storedNeuronIdOf(selected);
  const neurons = stored
    .filter((n) => n.id !== selectedNeuron)
    .map((n) => ({ value: `db:${n.id}`, label: n.name }));
  return { files, stored: neurons };
}

export type VertexFilter = 'all' | 'root' | 'branch' | 'leaf' | 'regular';

export function vertexTypeLabel(v: VertexData): string {
  if (v.isRoot) return 'Root';
  if (v.isBranchPoint) return 'Branch';
  if (v.isLeaf) return 'Leaf';
  return 'Regular';
}

function isRegular(v: VertexData): boolean {
  return !v.isRoot && !v.isBranchPoint && !v.isLeaf;
}

/** The vertices a filter value keeps; unknown values keep all. */
export function filterVertices(vertices: readonly VertexData[], filter: string): VertexData[] {
  switch (filter) {
    case 'root':
      return vertices.filter((v) => v.isRoot);
    case 'branch':
      return vertices.filter((v) => v.isBranchPoint);
    case 'leaf':
      return vertices.filter((v) => v.isLeaf);
    case 'regular':
      return vertices.filter(isRegular);
    default:
      return [...vertices];
  }
}

export interface TreeSummary {
  vertices: number;
  edges: number;
  roots: number;
  branchPoints: number;
  leaves: number;
  regular: number;
  /** [min, max] per axis; null for a tree without vertices. */
  extent: { x: [number, number]; y: [number, number]; z: [number, number] } | null;
  span: number | null;
  /** Statistics of the positive edge lengths; null when there is none. */
  edgeLengths: { min: number; max: number; mean: number; total: number } | null;
}

/** Counts, extent and edge-length statistics of a tree as the data explorer shows them. */
export function summariseTree(tree: DendriteData): TreeSummary {
  const byId = new Map<string, VertexData>();
  let roots = 0;
  let branchPoints = 0;
  let leaves = 0;
  let regular = 0;
  const min = [Infinity, Infinity, Infinity];
  const max = [-Infinity, -Infinity, -Infinity];
  for (const v of tree.vertices) {
    byId.set(v.id, v);
    if (v.isRoot) roots += 1;
    if (v.isBranchPoint) branchPoints += 1;
    if (v.isLeaf) leaves += 1;
    if (isRegular(v)) regular += 1;
    const p = [v.x, v.y, v.z];
    for (let i = 0; i < 3; i += 1) {
      min[i] = Math.min(min[i]!, p[i]!);
      max[i] = Math.max(max[i]!, p[i]!);
    }
  }
  const hasVertices = tree.vertices.length > 0;
  const extent = hasVertices
    ? {
        x: [min[0]!, max[0]!] as [number, number],
        y: [min[1]!, max[1]!] as [number, number],
        z: [min[2]!, max[2]!] as [number, number],
      }
    : null;
  const span = extent
    ? Math.sqrt(
        (extent.x[1] - extent.x[0]) ** 2 + (extent.y[1] - extent.y[0]) ** 2 + (extent.z[1] - extent.z[0]) ** 2,
      )
    : null;

  const lengths: number[] = [];
  for (const e of tree.edges) {
    const a = byId.get(e.vertex1Id);
    const b = byId.get(e.vertex2Id);
    const length = a && b ? Math.hypot(b.x - a.x, b.y - a.y, b.z - a.z) : 0;
    if (length > 0) lengths.push(length);
  }
  let edgeLengths: TreeSummary['edgeLengths'] = null;
  if (lengths.length > 0) {
    let total = 0;
    let lo = Infinity;
    let hi = -Infinity;
    for (const l of lengths) {
      total += l;
      lo = Math.min(lo, l);
      hi = Math.max(hi, l);
    }
    edgeLengths = { min: lo, max: hi, mean: total / lengths.length, total };
  }
  return {
    vertices: tree.vertices.length,
    edges: tree.edges.length,
    roots,
    branchPoints,
    leaves,
    regular,
    extent,
    span,
    edgeLengths,
  };
}

/** "#rrggbb" to its three channels; null for any other text. */
export function parseHexColor(color: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color.trim());
  if (!m) return null;
  return [parseInt(m[1]!, 16), parseInt(m[2]!, 16), parseInt(m[3]!, 16)];
}

/**
 * The colour and line width of a path curve at a depth: each channel moves towards white by
 * 1 − max(0.3, 1 − 0.2·depth); the width is max(1, 3 − 0.5·depth). A colour that is not "#rrggbb"
 * is kept as it is.
 */
export function depthStyle(baseColor: string, depth: number): { color: string; width: number } {
  const factor = Math.max(0.3, 1 - 0.2 * depth);
  const width = Math.max(1, 3 - 0.5 * depth);
  const rgb = parseHexColor(baseColor);
  if (!rgb) return { color: baseColor, width };
  const [r, g, b] = rgb.map((c) => Math.round(c + (255 - c) * (1 - factor)));
  return { color: `rgb(${r},${g},${b})`, width };
}

/** The key of a path curve: neuron id, structure id and path index joined by ":". */
export function pathKey(curve: { neuronId: number; structureId: number; pathIndex: number }): string {
  return `${curve.neuronId}:${curve.structureId}:${curve.pathIndex}`;
}

/** The depth slider's label: "(all)" at or above the deepest path, else "(0-" + value + ")". */
export function depthLabel(value: number, maxDepth: number): string {
  return value >= maxDepth ? '(all)' : `(0-${value})`;
}

/** Maps a stored structure type or compartment name to the evolving-quadric viewer's box values. */
export function eqCompartmentValue(name: string): string | null {
  const lower = name.toLowerCase();
  if (lower === 'full' || lower === 'full_tree') return 'full';
  if (lower === 'basal' || lower === 'basal_dendrite') return 'basal';
  if (lower === 'apical' || lower === 'apical_dendrite') return 'apical';
  if (lower === 'axon' || lower === 'soma') return lower;
  return null;
}

/**
 * The Sholl radius step of the Analysis view's "Radius Step (um)" box: its number, kept within the
 * box's range of 1 to 100; an empty or unreadable box gives the default 10.
 */
export function shollStepSize(text: string): number {
  const value = Number.parseFloat(text);
  if (!Number.isFinite(value)) return 10;
  return Math.min(100, Math.max(1, value));
}
