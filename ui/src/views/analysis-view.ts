// The Analysis view: the overview of one reconstruction file (counts, extent, edge statistics,
// normalised edge quadric, compartments) above the toolbar and panels of the analysis tools.
import { errorText, invokeCommand } from '../bridge';
import { appState, isRunningInDesktop, showAlert } from '../state';
import type { DendriteData, SwcAnalysisResult } from '../types/boundary';
import { fileNameOf, fixed } from './analysis-format';

export interface SingleFileState {
  filePath: string | null;
  data: DendriteData | null;
  analysis: SwcAnalysisResult | null;
}

export const singleFileState: SingleFileState = { filePath: null, data: null, analysis: null };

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

/** Loads and analyses the selected file, then fills the cards. */
async function analyseSelectedFile(): Promise<void> {
  const path = appState.selectedFilePath;
  if (!path) return;
  try {
    const data = await invokeCommand('load_swc_structure', { swcPath: path });
    singleFileState.filePath = path;
    singleFileState.data = data;
    setText('single-file-name', fileNameOf(path));
    const analysis = await invokeCommand('analyse_swc_file', { filePath: path });
    singleFileState.analysis = analysis;
    fillCards(data, analysis);
    showResults(true);
  } catch (error) {
    showAlert(`Failed to analyze file: ${errorText(error)}`);
  }
}

/** Called whenever the view is shown. */
export async function loadAnalysisView(): Promise<void> {
  const selected = appState.selectedFilePath;
  if (!selected || selected.startsWith('db:')) {
    const typed = ((el('analysis-file-path') as HTMLInputElement | null)?.value ?? '').trim();
    if (typed) {
      appState.selectedFilePath = typed;
      await analyseSelectedFile();
    } else {
      showResults(false);
    }
    return;
  }
  if (selected !== singleFileState.filePath) await analyseSelectedFile();
}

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
    appState.selectedFilePath = path;
    await analyseSelectedFile();
  } catch (error) {
    showAlert(`Failed to browse for file: ${errorText(error)}`);
  }
}

export function viewAnalysisFileIn3D(): void {
  if (appState.selectedFilePath) window.switchView('3d');
}

window.loadAnalysisView = loadAnalysisView;
Object.assign(window, { browseAnalysisFile, viewAnalysisFileIn3D, singleFileState });
