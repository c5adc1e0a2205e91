// The Analysis view: the overview of one reconstruction file (counts, extent, edge statistics,
// normalised edge quadric, compartments) above the toolbar and panels of the analysis tools.
import { errorText, invokeCommand } from '../bridge';
import {
  appState,
  isRunningInDesktop,
  selection,
  SELECTION_CHANGED,
  showAlert,
  STORED_DATA_CHANGED,
  storedDataChangeOf,
  workspaceState,
} from '../state';
import type { SelectionChange } from '../state';
import { isWholeTree, subjectText } from '../structures';
import type { DendriteData, SwcAnalysisResult } from '../types/boundary';
import { mayBeRewrittenFile } from '../utils';
import { fixed, storedReferenceOf } from './analysis-format';
import { selectStoredNeuron } from './stored-neurons';

export interface SingleFileState {
  filePath: string | null;
  data: DendriteData | null;
  analysis: SwcAnalysisResult | null;
}

export const singleFileState: SingleFileState = { filePath: null, data: null, analysis: null };

/** Why a stored neuron ("db:...") cannot be analysed while no database is open. */
export const NO_DATABASE_TEXT = 'No database open. Open a database to analyze its stored neurons.';

const FIELDS = [
  'single-stat-vertices',
  'single-stat-edges',
  'single-stat-roots',
  'single-stat-branches',
  'single-stat-leaves',
  'single-stat-intersects',
  'single-stat-x',
  'single-stat-y',
  'single-stat-z',
  'single-stat-diagonal',
  'single-stat-edge-min',
  'single-stat-edge-max',
  'single-stat-edge-mean',
  'single-stat-edge-total',
  'single-edge-ev1',
  'single-edge-ev2',
  'single-edge-ev3',
  'single-edge-aniso',
  'single-edge-planar',
  'single-edge-linear',
];

function el(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function setText(id: string, text: string): void {
  const node = el(id);
  if (node) node.textContent = text;
}

function showResults(visible: boolean): void {
  const placeholder = el('analysis-no-file');
  const results = el('single-file-results');
  if (placeholder) placeholder.style.display = visible ? 'none' : 'block';
  if (results) results.style.display = visible ? 'block' : 'none';
}

/** A count, where 0 (and a missing value) shows "-". */
function positiveCount(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0 ? String(value) : '-';
}

function plainCount(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '-';
}

function fillCards(data: DendriteData, a: SwcAnalysisResult): void {
  for (const id of FIELDS) setText(id, '-');
  setText('single-stat-vertices', positiveCount(data.vertices.length));
  setText('single-stat-edges', positiveCount(data.edges.length));
  setText('single-stat-roots', plainCount(a.rootNodes));
  setText('single-stat-branches', plainCount(a.branchPoints));
  setText('single-stat-leaves', plainCount(a.leafNodes));
  setText('single-stat-intersects', plainCount(a.selfIntersections));
  if (a.bounds) {
    const b = a.bounds;
    setText('single-stat-x', `${fixed(b.minX, 2)} to ${fixed(b.maxX, 2)}`);
    setText('single-stat-y', `${fixed(b.minY, 2)} to ${fixed(b.maxY, 2)}`);
    setText('single-stat-z', `${fixed(b.minZ, 2)} to ${fixed(b.maxZ, 2)}`);
  }
  setText('single-stat-diagonal', fixed(a.boundingDiagonal, 2));
  setText('single-stat-edge-min', fixed(a.edgeStats?.min, 4));
  setText('single-stat-edge-max', fixed(a.edgeStats?.max, 4));
  setText('single-stat-edge-mean', fixed(a.edgeStats?.mean, 4));
  setText('single-stat-edge-total', fixed(a.edgeStats?.total, 2));
  const q = a.edgeQuadric;
  setText('single-edge-ev1', fixed(q?.ev1, 6));
  setText('single-edge-ev2', fixed(q?.ev2, 6));
  setText('single-edge-ev3', fixed(q?.ev3, 6));
  setText('single-edge-aniso', fixed(q?.anisotropy, 4));
  setText('single-edge-planar', fixed(q?.planarity, 4));
  setText('single-edge-linear', fixed(q?.linearity, 4));

  const list = el('single-compartments-list');
  if (list) {
    const items: HTMLElement[] = [];
    for (const c of a.compartments) {
      const li = document.createElement('li');
      const name = document.createElement('strong');
      name.textContent = c.name || 'Unknown';
      const vertices = document.createElement('span');
      vertices.className = 'muted';
      vertices.textContent = `${c.vertices} vertices`;
      const edges = document.createElement('span');
      edges.className = 'muted';
      edges.textContent = `${c.edges} edges`;
      li.append(name, vertices, edges);
      items.push(li);
    }
    if (items.length === 0) {
      const li = document.createElement('li');
      li.className = 'muted';
      li.textContent = 'No compartment data available';
      items.push(li);
    }
    list.replaceChildren(...items);
  }
}

/** The whole tree of the selected neuron: the file's, or the stored neuron's whole-tree rows. */
function loadWholeTree(path: string): Promise<DendriteData> {
  if (!path.startsWith('db:')) return invokeCommand('load_swc_structure', { swcPath: path });
  const structureId = parseInt(path.split(':')[2] ?? '', 10);
  return invokeCommand('load_structure_from_db', { structureId });
}

/**
 * The compartment a stored neuron's path points at when it is not the whole tree (a typed
 * "db:<neuron>:<structure>"), whose figures the view then shows; null otherwise.
 */
function storedPartOf(path: string): string | null {
  const stored = storedReferenceOf(path);
  if (!stored || 'error' in stored || stored.structureId === null) return null;
  const structure = appState.currentNeuronStructures.find((s) => s.id === stored.structureId);
  return structure && !isWholeTree(structure) ? structure.name : null;
}

/** Loads and analyses the selected neuron's whole tree (a file or a stored neuron), then fills the cards. */
async function analyseSelectedFile(): Promise<void> {
  const path = selection.path;
  if (!path) return;
  try {
    const data = await loadWholeTree(path);
    const analysis = await invokeCommand('analyse_swc_file', { filePath: path });
    if (selection.path !== path) return;
    singleFileState.filePath = path;
    singleFileState.data = data;
    singleFileState.analysis = analysis;
    setText('single-file-name', selection.name);
    setText('single-subject', subjectText(selection.name, storedPartOf(path)));
    fillCards(data, analysis);
    showResults(true);
  } catch (error) {
    showAlert(`Failed to analyze file: ${errorText(error)}`);
  }
}

function typedPath(): string {
  return ((el('analysis-file-path') as HTMLInputElement | null)?.value ?? '').trim();
}

/**
 * A typed stored neuron, "db:<id>" or "db:<id>:<structure>", is chosen as in a file drop-down: the
 * neuron with its structures becomes the selection (its whole tree, or the structure named), then it
 * is analysed here.
 */
async function selectStoredAndAnalyse(neuronId: number, structureId: number | null): Promise<void> {
  const before = selection.path;
  const active = el('analysis-view')?.classList.contains('active') ?? false;
  const failure = await selectStoredNeuron(neuronId, structureId);
  if (failure !== null) {
    showAlert(`Failed to analyze file: ${failure}`);
    return;
  }
  // A new selection is analysed by this view's own listener of the change while it is shown.
  if (selection.path === before || !active) await analyseSelectedFile();
}

/** Makes a typed or browsed file the page's selection; the 3-D view and the explorer follow it. */
async function selectAndAnalyse(path: string): Promise<void> {
  const stored = storedReferenceOf(path);
  if (stored && 'error' in stored) {
    showAlert(`Failed to analyze file: ${stored.error}`);
    return;
  }
  if (stored && !workspaceState.databasePath) {
    // The back end would read the stored neuron from its default database file, which is not open
    // here: the page shows "No database" and lists no neuron.
    showAlert(`Failed to analyze file: ${NO_DATABASE_TEXT}`);
    return;
  }
  if (stored) {
    await selectStoredAndAnalyse(stored.neuronId, stored.structureId);
    return;
  }
  // A new selection is analysed by this view's own listener of the change.
  if (path !== selection.path && window.selectFile && el('analysis-view')?.classList.contains('active')) {
    window.selectFile(path);
    return;
  }
  if (path !== selection.path) window.selectFile?.(path);
  await analyseSelectedFile();
}

/** Called whenever the view is shown: the page's selected neuron, whatever its source. */
export async function loadAnalysisView(): Promise<void> {
  if (!selection.path) {
    const typed = typedPath();
    if (typed) await selectAndAnalyse(typed);
    else showResults(false);
    return;
  }
  if (selection.path !== singleFileState.filePath) await analyseSelectedFile();
}

/**
 * A path typed and confirmed (Enter or leaving the field after a change) selects that file; the
 * file already selected is analysed again, since it may have changed on disk.
 */
export async function confirmTypedPath(): Promise<void> {
  const typed = typedPath();
  textAtLastChange = typed;
  if (typed && el('analysis-view')?.classList.contains('active')) await selectAndAnalyse(typed);
}

// The field's text when it was last confirmed or focused: Enter on the same text fires no "change",
// so the key itself confirms it.
let textAtLastChange = '';

function wirePathField(): void {
  const input = el('analysis-file-path') as HTMLInputElement | null;
  input?.addEventListener('focus', () => {
    textAtLastChange = typedPath();
  });
  input?.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && typedPath() === textAtLastChange) void confirmTypedPath();
  });
}

if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wirePathField);
  else wirePathField();
}

/**
 * An edited file is analysed again: at once when the view is shown, else when it is shown next. The
 * save may name the file by another path than the selection does.
 */
function onFileEdited(event: Event): void {
  const change = storedDataChangeOf(event);
  if (change.kind !== 'file' || !change.path || !selection.path) return;
  if (!mayBeRewrittenFile(selection.path, change.path)) return;
  singleFileState.filePath = null;
  if (selection.path && el('analysis-view')?.classList.contains('active')) void analyseSelectedFile();
}

if (typeof window !== 'undefined') window.addEventListener(STORED_DATA_CHANGED, onFileEdited);

/** The figures of a previous neuron never stand under the new one's name. */
function onSelectionChanged(e: Event): void {
  if (!(e as CustomEvent<SelectionChange>).detail?.neuronChanged) return;
  singleFileState.filePath = null;
  singleFileState.data = null;
  singleFileState.analysis = null;
  for (const id of FIELDS) setText(id, '-');
  el('single-compartments-list')?.replaceChildren();
  setText('single-file-name', selection.name);
  setText('single-subject', '');
  if (!selection.path) showResults(false);
  else if (el('analysis-view')?.classList.contains('active')) void loadAnalysisView();
}

if (typeof window !== 'undefined') window.addEventListener(SELECTION_CHANGED, onSelectionChanged);

export async function browseAnalysisFile(): Promise<void> {
  if (!isRunningInDesktop) {
    showAlert('File browsing is only available in the desktop app');
    return;
  }
  try {
    const path = await invokeCommand('select_swc_file');
    if (!path) return;
    const input = el('analysis-file-path') as HTMLInputElement | null;
    if (input) input.value = path;
    await selectAndAnalyse(path);
  } catch (error) {
    showAlert(`Failed to browse for file: ${errorText(error)}`);
  }
}

export function viewAnalysisFileIn3D(): void {
  if (selection.path) window.switchView('3d');
}

window.loadAnalysisView = loadAnalysisView;
Object.assign(window, { browseAnalysisFile, viewAnalysisFileIn3D, singleFileState, confirmTypedPath });
