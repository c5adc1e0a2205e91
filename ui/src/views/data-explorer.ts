// The Data Explorer view: counts, vertex types, extent, the summed edge quadric, compartment figures,
// the vertex table and edge-length statistics of the selected reconstruction; also the compartment
// mode and selection that the analysis tools turn into their `compartment` argument.
import { errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import { appState, selection, SELECTION_CHANGED, STORED_DATA_CHANGED, storedDataChangeOf } from '../state';
import type { SelectionChange } from '../state';
import { fillCompartmentGroup } from '../compartment-groups';
import { subjectText } from '../structures';
import { storedStructure, treeOf } from '../trees';
import type { DendriteData, VertexData } from '../types/boundary';
import { mayBeRewrittenFile, showNotification } from '../utils';
import {
  count,
  filterVertices,
  fixed,
  summariseTree,
  toCompartmentMode,
  vertexTypeLabel,
} from './analysis-format';
import {
  compartmentBoxes,
  currentCompartmentArgument,
  getDeCompartmentMode,
  getSelectedCompartments,
  setDeCompartmentMode,
} from './compartment-choice';
import { clearNeuroscienceResults, refreshCompareList, showNeuroscienceTools } from './neuroscience';

const MODULE = 'data-explorer';
export const VERTEX_TABLE_LIMIT = 500;

/** The tree the explorer shows (its own: the 3-D view may show another part of the neuron). */
let shownTree: DendriteData | null = null;
/** The file whose compartments the boxes list, so that they are filled once per file. */
let boxesPath: string | null = null;

function el(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function setText(id: string, text: string): void {
  const node = el(id);
  if (node) node.textContent = text;
}

function show(id: string, visible: boolean, display = 'block'): void {
  const node = el(id);
  if (node) node.style.display = visible ? display : 'none';
}

function firstCheckedCompartment(): string | null {
  return getSelectedCompartments().find((v) => v !== '') ?? null;
}

export function initDeCompartmentMode(): void {
  for (const radio of document.querySelectorAll<HTMLInputElement>('input[name="de-compartment-mode"]')) {
    if (radio.checked) setDeCompartmentMode(toCompartmentMode(radio.value));
    radio.addEventListener('change', () => {
      if (!radio.checked) return;
      setDeCompartmentMode(toCompartmentMode(radio.value));
      show('de-compartment-types-group', getDeCompartmentMode() !== 'whole');
      if (getDeCompartmentMode() === 'whole') {
        show('compartment-info', false);
      } else if (appState.currentNeuronData) {
        const first = firstCheckedCompartment();
        if (first) displayCompartmentInfo(first);
      }
      // Results of the other mode were computed on another part of the neuron.
      clearNeuroscienceResults();
      void refreshDataExplorer();
    });
  }
  show('de-compartment-types-group', getDeCompartmentMode() !== 'whole');
}

/** Loads and shows the selected reconstruction (a file, or a stored neuron). */
export async function loadDataStructure(): Promise<void> {
  const path = selection.path;
  if (!path) {
    log.warn(MODULE, 'No file selected for the data explorer');
    showNotification('Please select a neuron from the Data Loader or an SWC file first', 'warning');
    return;
  }
  show('data-placeholder', true);
  show('data-content', false);
  try {
    if (path.startsWith('db:')) {
      const neuronId = parseInt(path.split(':')[1] ?? '', 10);
      const hasCompartments = compartmentBoxes().some((b) => b.value !== '');
      if (appState.currentDbNeuronId !== neuronId || appState.currentNeuronStructures.length === 0) {
        const structures = await invokeCommand('get_neuron_structures', { neuronId });
        if (structures.length === 0) throw new Error('No structures found for this neuron');
        appState.currentNeuronStructures = structures;
        appState.currentDbNeuronId = neuronId;
        window.populateDbCompartmentDropdown?.(structures, 'data');
      } else if (!hasCompartments) {
        window.populateDbCompartmentDropdown?.(appState.currentNeuronStructures, 'data');
      }
    } else {
      await ensureFileCompartmentBoxes();
    }
    await refreshDataExplorer();
  } catch (error) {
    const text = errorText(error);
    log.error(MODULE, 'Failed to load structure', { path, error: text });
    showNotification(`Failed to load structure: ${text}`, 'error');
  }
}

/** Shows the selected neuron's part that the mode and boxes choose: what the tools compute on. */
export async function refreshDataExplorer(): Promise<void> {
  const path = selection.path;
  if (!path) return;
  const compartment = currentCompartmentArgument();
  const tree = await treeOf(path, compartment);
  // A later choice has already replaced this one.
  if (selection.path !== path || currentCompartmentArgument() !== compartment) return;
  shownTree = tree;
  await updateDataExplorer(tree, path, compartment);
  appState.displayedDataFilePath = path;
}

/** Shows a tree that is already loaded. */
export async function updateDataExplorer(tree: DendriteData, path: string, compartment: string | null): Promise<void> {
  show('data-placeholder', false);
  show('data-content', true);
  setText('data-file-name', selection.name);
  show('data-file-header', selection.path !== null, '');
  setText('data-subject', subjectText(selection.name, compartment));

  const s = summariseTree(tree);
  setText('stat-total-vertices', String(s.vertices));
  setText('stat-total-edges', String(s.edges));
  setText('stat-root', String(s.roots));
  setText('stat-branches', String(s.branchPoints));
  setText('stat-leaves', String(s.leaves));
  setText('stat-regular', String(s.regular));
  const range = (r: [number, number] | undefined): string => (r ? `${r[0].toFixed(2)} to ${r[1].toFixed(2)}` : '-');
  setText('stat-x-range', range(s.extent?.x));
  setText('stat-y-range', range(s.extent?.y));
  setText('stat-z-range', range(s.extent?.z));
  setText('stat-span', fixed(s.span, 2));
  setText('stat-edge-min', fixed(s.edgeLengths?.min, 2));
  setText('stat-edge-max', fixed(s.edgeLengths?.max, 2));
  setText('stat-edge-mean', fixed(s.edgeLengths?.mean, 2));
  setText('stat-edge-total', fixed(s.edgeLengths?.total, 2));

  void showSelfIntersection(path);
  await updateEigenvalues(tree, path, compartment);
  populateVertexTable(tree.vertices);

  if (getDeCompartmentMode() !== 'whole' && appState.currentNeuronData) {
    const first = firstCheckedCompartment();
    if (first) displayCompartmentInfo(first);
  }

  showNeuroscienceTools();
  refreshCompareList();
}

async function showSelfIntersection(path: string): Promise<void> {
  const badge = el('stat-intersects');
  const button = el('show-intersections-btn');
  const paint = (text: string, color: string): void => {
    if (!badge) return;
    badge.textContent = text;
    badge.style.color = color;
  };
  if (path === '' || path.startsWith('db:')) {
    paint('N/A', '#94a3b8');
    if (button) button.style.display = 'none';
    return;
  }
  let intersects = false;
  try {
    intersects = await invokeCommand('check_self_intersections', { swcPath: path });
  } catch (error) {
    log.warn(MODULE, 'Self-intersection check failed', { path, error: errorText(error) });
  }
  paint(intersects ? 'Yes' : 'No', intersects ? '#ef4444' : '#10b981');
  if (button) button.style.display = intersects ? 'inline-flex' : 'none';
}

function quadricMode(): string {
  const select = el('eq-quadric-mode') as HTMLSelectElement | null;
  return select ? select.value : 'direction';
}

/** Fills the edge-quadric card for the shown tree. */
export async function updateEigenvalues(_tree: DendriteData, path: string, compartment: string | null): Promise<void> {
  const mode = quadricMode();
  try {
    let answer;
    if (path.startsWith('db:')) {
      const pieces = path.split(':');
      if (pieces.length < 3) {
        log.warn(MODULE, 'Cannot compute eigenvalues: no structure ID in db path', { path });
        return;
      }
      // Stored eigenvalues belong to one structure: the whole tree's or the compartment's; a merge
      // of several has none.
      if (compartment?.startsWith('merged:')) {
        show('edge-eigenvalue-card', false);
        return;
      }
      answer = await invokeCommand('compute_eigenvalues_from_db', {
        structureId: compartment ? storedStructure(compartment).id : parseInt(pieces[2]!, 10),
        quadricMode: mode,
      });
    } else if (path === '') {
      return;
    } else {
      answer = await invokeCommand('compute_dendrite_eigenvalues', {
        swcPath: path,
        quadricMode: mode,
        compartment: compartment ?? undefined,
      });
    }
    const q = answer.edgeQuadric;
    const values = q?.normalizedEigenvalues ?? q?.eigenvalues;
    setText('stat-edge-eigenvalue-1', fixed(values?.[0], 6));
    setText('stat-edge-eigenvalue-2', fixed(values?.[1], 6));
    setText('stat-edge-eigenvalue-3', fixed(values?.[2], 6));
    setText('stat-edge-anisotropy', fixed(q?.anisotropy, 6));
    setText('stat-edge-planarity', fixed(q?.planarity, 6));
    setText('stat-edge-linearity', fixed(q?.linearity, 6));
    show('edge-eigenvalue-card', true);
    setText(
      'edge-eigenvalue-title',
      `Edge Quadric - ${mode === 'direction' ? 'Direction' : 'Complement'} (Normalized)`,
    );
  } catch (error) {
    log.error(MODULE, 'Failed to compute eigenvalues', { path, error: errorText(error) });
  }
}

function cell(text: string, className?: string): HTMLTableCellElement {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

/** One row for each of the first 500 vertices given. */
export function populateVertexTable(vertices: readonly VertexData[]): void {
  const body = el('vertex-table-body');
  if (!body) return;
  const rows = document.createDocumentFragment();
  vertices.slice(0, VERTEX_TABLE_LIMIT).forEach((v, index) => {
    const tr = document.createElement('tr');
    tr.append(
      cell(String(index)),
      cell(vertexTypeLabel(v)),
      cell(v.x.toFixed(3), 'num'),
      cell(v.y.toFixed(3), 'num'),
      cell(v.z.toFixed(3), 'num'),
      cell(v.parentId !== null ? 'Yes' : 'No', 'center'),
    );
    rows.appendChild(tr);
  });
  body.replaceChildren(rows);
}

export function filterVertexTable(filter: string): void {
  const tree = shownTree;
  if (!tree) return;
  populateVertexTable(filterVertices(tree.vertices, filter));
}

/** Shows one compartment's figures from the loaded neuron data. */
export function displayCompartmentInfo(name: string): void {
  const neuron = appState.currentNeuronData;
  if (!neuron || !name) return;
  const comp = neuron.compartments.find((c) => c.dendriteType === name);
  if (!comp) return;
  show('compartment-info', true);
  setText('compartment-name', comp.dendriteType);
  setText('comp-vertices', count(comp.numVertices));
  setText('comp-edges', count(comp.numEdges));
  setText('comp-branches', count(comp.numBranchPoints));
  setText('comp-leaves', count(comp.numLeaves));
  setText('comp-length', fixed(comp.totalLength, 2));
  const q = comp.edgeQuadric;
  setText('comp-edge-ev1', fixed(q?.eigenvalues[0], 6));
  setText('comp-edge-ev2', fixed(q?.eigenvalues[1], 6));
  setText('comp-edge-ev3', fixed(q?.eigenvalues[2], 6));
  setText('comp-edge-aniso', fixed(q?.anisotropy, 4));
  setText('comp-edge-planar', fixed(q?.planarity, 4));
  setText('comp-edge-linear', fixed(q?.linearity, 4));
}

/** Fills the compartment boxes of both views from the selected file, once per file. */
export async function ensureFileCompartmentBoxes(): Promise<void> {
  if (boxesPath !== selection.path) await loadNeuronStructure();
}

/** Fills the compartment boxes of both views from the selected file's compartments. */
export async function loadNeuronStructure(): Promise<void> {
  const path = selection.path;
  if (!path || path.startsWith('db:')) return;
  try {
    const neuron = await invokeCommand('load_neuron_structure', { swcPath: path });
    if (selection.path !== path) return;
    appState.currentNeuronData = neuron;
    boxesPath = path;
    const compartments = neuron.compartments.map((c) => ({
      value: c.dendriteType,
      text: `${c.dendriteType} (${c.numVertices} vertices)`,
      checked: true,
    }));
    fillCompartmentGroup('data', compartments);
    fillCompartmentGroup('3d', compartments);
    window.initializeMasterCheckbox?.();
  } catch (error) {
    log.error(MODULE, 'Failed to load neuron structure', { path, error: errorText(error) });
  }
}

/**
 * A new neuron empties the explorer until it is loaded again, so no figure of the previous one
 * stands under the new name; new compartments of the same neuron are shown at once when the
 * explorer is the view in front, else when it is shown next.
 */
function onSelectionChanged(e: Event): void {
  const change = (e as CustomEvent<SelectionChange>).detail;
  clearNeuroscienceResults();
  if (change?.neuronChanged) {
    boxesPath = null;
    shownTree = null;
    appState.displayedDataFilePath = null;
    show('data-content', false);
    show('data-placeholder', true);
    show('compartment-info', false);
    setText('data-file-name', selection.name);
    return;
  }
  if (el('data-view')?.classList.contains('active') && appState.displayedDataFilePath === selection.path) {
    void refreshDataExplorer().catch((error: unknown) =>
      log.error(MODULE, 'Failed to show the compartments', { error: errorText(error) }),
    );
  } else {
    appState.displayedDataFilePath = null;
  }
}

/**
 * The selected file was rewritten (a vertex moved and saved): its compartment figures are of the old
 * tree. They are read again without filling the boxes anew, so that the compartments chosen stay
 * chosen; when the file cannot be read any more they go.
 */
async function followFile(event: Event): Promise<void> {
  const change = storedDataChangeOf(event);
  const path = boxesPath;
  if (change.kind !== 'file' || !change.path || !path || path !== selection.path) return;
  if (!mayBeRewrittenFile(path, change.path)) return;
  try {
    const neuron = await invokeCommand('load_neuron_structure', { swcPath: path });
    if (boxesPath !== path) return;
    appState.currentNeuronData = neuron;
    const first = firstCheckedCompartment();
    if (first && getDeCompartmentMode() !== 'whole' && el('compartment-info')?.style.display !== 'none') {
      displayCompartmentInfo(first);
    }
  } catch (error) {
    log.warn(MODULE, 'The compartments of the rewritten file could not be read again', { path, error: errorText(error) });
    if (boxesPath !== path) return;
    boxesPath = null;
    appState.currentNeuronData = null;
    show('compartment-info', false);
  }
}

if (typeof window !== 'undefined') {
  window.addEventListener(SELECTION_CHANGED, onSelectionChanged);
  window.addEventListener(STORED_DATA_CHANGED, (event) => void followFile(event));
}

window.loadDataStructure = loadDataStructure;
window.refreshDataExplorer = refreshDataExplorer;
window.ensureFileCompartmentBoxes = ensureFileCompartmentBoxes;
window.updateDataExplorer = updateDataExplorer;
window.updateEigenvalues = updateEigenvalues;
window.populateVertexTable = populateVertexTable;
window.filterVertexTable = filterVertexTable;
window.displayCompartmentInfo = displayCompartmentInfo;
window.loadNeuronStructure = loadNeuronStructure;
window.initDeCompartmentMode = initDeCompartmentMode;
window.getDeCompartmentMode = getDeCompartmentMode;
window.getSelectedCompartments = getSelectedCompartments;
