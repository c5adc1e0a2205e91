// The compartment store of the 3-D view: one tree per compartment, the colour each compartment name
// keeps for the page's life, and the traces that a selection of compartments turns into.
import type { EdgeData, VertexData } from '../types/boundary';

export interface CompartmentRecord {
  compartmentType: string;
  vertices?: VertexData[];
  edges?: EdgeData[];
  [member: string]: unknown;
}

export interface TraceStyle {
  lineColor: string;
  pointColor: string;
  lineWidth: number;
  lineOpacity: number;
  pointSize: number;
  pointOpacity: number;
}

export interface Trace {
  compartmentType: string;
  vertices: VertexData[];
  edges: EdgeData[];
  style: TraceStyle;
}

const FIXED_COLORS: Readonly<Record<string, string>> = Object.freeze({
  '': '#3b82f6',
  apical: '#10b981',
  basal: '#f59e0b',
  axon: '#ef4444',
});

export const EXTRA_COLORS: readonly string[] = Object.freeze([
  '#8b5cf6',
  '#ec4899',
  '#06b6d4',
  '#84cc16',
  '#eab308',
  '#f97316',
  '#ea580c',
  '#374151',
  '#1e40af',
  '#7c3aed',
]);

/** "#" and six hexadecimal digits of a random integer below 16777215. */
export function randomColor(random: () => number = Math.random): string {
  return `#${Math.floor(random() * 16777215).toString(16).padStart(6, '0')}`;
}

/** Gives each compartment name a colour once and keeps it. */
export class CompartmentColors {
  private readonly assigned = new Map<string, string>();

  constructor(private readonly random: () => number = Math.random) {}

  colorOf(name: string): string {
    const fixed = FIXED_COLORS[name];
    if (fixed !== undefined) return fixed;
    const known = this.assigned.get(name);
    if (known !== undefined) return known;
    const taken = new Set(this.assigned.values());
    const color = EXTRA_COLORS.find((c) => !taken.has(c)) ?? randomColor(this.random);
    this.assigned.set(name, color);
    return color;
  }
}

export class CompartmentStore {
  private readonly records = new Map<string, CompartmentRecord>();

  constructor(private readonly colors: CompartmentColors = new CompartmentColors()) {}

  clear(): void {
    this.records.clear();
  }

  /** Empties the store and refills it in list order; unnamed records are skipped, a later name wins. */
  replaceAll(list: readonly CompartmentRecord[]): void {
    this.records.clear();
    for (const record of list) {
      if (!record || typeof record.compartmentType !== 'string' || record.compartmentType === '') continue;
      this.records.set(record.compartmentType, record);
    }
  }

  names(): string[] {
    return [...this.records.keys()];
  }

  get(name: string): CompartmentRecord | undefined {
    return this.records.get(name);
  }

  /** The traces of a selection: all stored compartments when it is empty, else the selected ones held. */
  traces(selection: readonly string[]): { traces: Trace[]; showAll: boolean } {
    const showAll = selection.length === 0;
    const names = showAll ? this.names() : selection.filter((name) => this.records.has(name));
    const traces: Trace[] = [];
    for (const name of names) {
      const record = this.records.get(name)!;
      const vertices = Array.isArray(record.vertices) ? record.vertices : [];
      if (vertices.length === 0) continue;
      const color = this.colors.colorOf(name);
      traces.push({
        compartmentType: name,
        vertices,
        edges: Array.isArray(record.edges) ? record.edges : [],
        style: { lineColor: color, pointColor: color, lineWidth: 2, lineOpacity: 0.8, pointSize: 4, pointOpacity: 0.8 },
      });
    }
    return { traces, showAll };
  }
}

/** The values of the checked boxes of the 3-D view's compartment group, in document order. */
export function checkedCompartments(doc: Document): string[] | null {
  const container = doc.getElementById('compartment-checkboxes-3d');
  if (!container) return null;
  return [...container.querySelectorAll<HTMLInputElement>('input[type="checkbox"][name="compartment-type-3d"]')]
    .filter((box) => box.checked)
    .map((box) => box.value);
}
