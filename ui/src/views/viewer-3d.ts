// The 3-D viewer's module of the main bundle: loads trees through commands, keeps the view's side
// panel and the subtree view up to date, and drives the 3-D scene (its own bundle) by window events.
import { errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import { resetAxonLoader, setAxonProgress, setMascotState } from '../neuroscience-helper';
import {
  announceSelectedFileEdited,
  announceStoredDataChanged,
  appState,
  isRunningInDesktop,
  selection,
  SELECTION_CHANGED,
  selectNeuron,
  vizSettings,
} from '../state';
import type { SelectionChange } from '../state';
import { compartmentOfChoice, subjectText, wholeTreeStructure } from '../structures';
import type { DendriteData, IntersectionInfo, SubtreeAnalysisResult, VertexId } from '../types/boundary';
import { mayBeRewrittenFile, resolveFilePath, showNotification } from '../utils';
import { ownFileSave } from './database-follow';
import { lastComponent, showSelectionInDropdowns } from './file-selection';

const MODULE = 'viewer-3d';
const NO_SELECTION = 'Please select a neuron from the Data Loader or an SWC file first';
const OVERLAY_ID = 'loading-overlay-3d';

export interface SelectedVertex {
  id: VertexId;
  x: number;
  y: number;
  z: number;
  isRoot: boolean;
  isLeaf: boolean;
  isBranchPoint: boolean;
  type: string;
}

interface ViewerState {
  lastSubtree: SubtreeAnalysisResult | null;
  selected: SelectedVertex | null;
  originalPosition: { x: number; y: number; z: number } | null;
  /** The compartment the view shows for a file, or null for the whole neuron. */
  shownCompartment: string | null;
}

export const viewerState: ViewerState = {
  lastSubtree: null,
  selected: null,
  originalPosition: null,
  shownCompartment: null,
};

// ---- small helpers ----

function el<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function setText(id: string, text: string): void {
  const e = el(id);
  if (e) e.textContent = text;
}

function setShown(id: string, shown: boolean, display = 'block'): void {
  const e = el(id);
  if (e) e.style.display = shown ? display : 'none';
}

function send(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

function isDbPath(path: string | null): boolean {
  return path !== null && path.startsWith('db:');
}

/** The integer after the first ":" of a "db:" path, or null. */
export function dbNeuronId(path: string): number | null {
  const text = path.split(':')[1] ?? '';
  if (!/^\s*[+-]?\d+/.test(text)) return null;
  const id = parseInt(text, 10);
  return Number.isSafeInteger(id) ? id : null;
}

/** "(x, y, z)" with two decimals. */
export function positionText(x: number, y: number, z: number): string {
  return `(${x.toFixed(2)}, ${y.toFixed(2)}, ${z.toFixed(2)})`;
}

/** A vertex's type text: Root, else Leaf, else Branch Point, else Regular. */
export function vertexTypeText(v: { isRoot: boolean; isLeaf: boolean; isBranchPoint: boolean }): string {
  if (v.isRoot) return 'Root';
  if (v.isLeaf) return 'Leaf';
  if (v.isBranchPoint) return 'Branch Point';
  return 'Regular';
}

/** The number with a fixed count of decimals, "-" when missing. */
export function fixedOrDash(value: number | null | undefined, decimals: number): string {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(decimals) : '-';
}

function countOrDash(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(value) : '-';
}

/** Three eigenvalues as "[a, b, c]" with the given decimals, "N/A" when absent. */
export function eigenText(values: readonly (number | null)[] | null | undefined, decimals: number): string {
  if (!values || values.length !== 3) return 'N/A';
  return `[${values.map((v) => (typeof v === 'number' ? v.toFixed(decimals) : 'NaN')).join(', ')}]`;
}

/** The subtree's Strahler number, or ⌈log2(leaves + 1)⌉ when the analysis gave none. */
export function strahlerText(result: Pick<SubtreeAnalysisResult, 'strahlerNumber' | 'nLeaves'>): string {
  if (typeof result.strahlerNumber === 'number') return String(result.strahlerNumber);
  if (result.nLeaves > 0) return String(Math.ceil(Math.log2(result.nLeaves + 1)));
  return '-';
}

/** Reads a coordinate field: empty reads 0, anything else must be a decimal number. */
export function readCoordinate(text: string): number {
  const trimmed = text.trim();
  if (trimmed === '') return 0;
  return Number(trimmed);
}

/** The text a coordinate box is given for a vertex's value. */
export function coordinateBoxText(value: number): string {
  return value.toFixed(2);
}

/**
 * The coordinate to save for one axis. The box shows the value rounded to two decimals; while it
 * still shows that text the user has not edited the axis, and the vertex keeps its full value
 * instead of being moved onto the rounded one.
 */
export function coordinateToSave(boxText: string, current: number): number {
  return boxText.trim() === coordinateBoxText(current) ? current : readCoordinate(boxText);
}

/** Why the selected vertex cannot be moved and saved, or null when it can: only SWC files are rewritten. */
export function vertexMoveBlock(path: string | null): string | null {
  if (!path) return 'No SWC file loaded';
  if (isDbPath(path)) return 'Stored neurons cannot be edited: only SWC files are saved';
  return null;
}

// ---- error line and overlay ----

function showError(text: string): void {
  const line = el('error-message-3d');
  if (line) {
    line.textContent = text;
    line.style.display = 'block';
  }
  setShown('3d-placeholder', true, 'flex');
}

function hideError(): void {
  setShown('error-message-3d', false);
}

function showLoading(): void {
  resetAxonLoader(OVERLAY_ID);
  setAxonProgress(OVERLAY_ID, -1);
  setMascotState('curious');
  el(OVERLAY_ID)?.classList.add('visible');
  setShown('3d-placeholder', false);
  hideError();
}

function hideLoading(ok: boolean): void {
  el(OVERLAY_ID)?.classList.remove('visible');
  setMascotState(ok ? 'happy' : 'sad');
}

function showDrawingArea(tree: DendriteData): void {
  setText('vertex-count', String(tree.vertices.length));
  setText('edge-count', String(tree.edges.length));
  setShown('swc-info', true);
  setShown('three-container', true);
  setShown('3d-placeholder', false);
  hideError();
}

// ---- file selection ----

export function updateFileNameHeader(path: string | null, viewName: string): void {
  const header = el(viewName === '3d' ? '3d-file-header' : 'data-file-header');
  const name = el(viewName === '3d' ? '3d-file-name' : 'data-file-name');
  if (!header || !name) return;
  if (path === null) {
    header.style.display = 'none';
    return;
  }
  const parts = path.split(/[/\\]/);
  name.textContent = parts[parts.length - 1] ?? path;
  header.style.display = '';
}

function selectValue(id: string, value: string): void {
  const select = el<HTMLSelectElement>(id);
  if (select) select.value = value;
}

/** The file a drop-down value names: loaded files are listed by their full path, names of the last
 * loaded folder are joined onto it. */
function fileChoicePath(value: string): string {
  return appState.loadedDirectory ? resolveFilePath(appState.loadedDirectory, value) : value;
}

export async function handle3DFileSelection(): Promise<void> {
  const value = el<HTMLSelectElement>('swc-file-select')?.value ?? '';
  if (value.startsWith('db:')) {
    const id = dbNeuronId(value);
    appState.selectedDbNeuronId = id;
    appState.selectedFile = null;
    window.syncDbDropdownSelection?.(value);
    if (id !== null) await window.loadNeuronFromDB?.(id);
    return;
  }
  if (value !== '') {
    selectFile(fileChoicePath(value), value);
    selectValue('swc-file-select-data', value);
    await load3DStructure();
  }
}

/** Makes a file the page's selection (its whole tree). */
export function selectFile(path: string, dropdownValue: string | null = null): void {
  appState.selectedFile = dropdownValue ?? path;
  appState.selectedDbNeuronId = null;
  appState.currentDbNeuronId = null;
  selectNeuron(path, lastComponent(path));
}

export async function handleDataFileSelection(): Promise<void> {
  const value = el<HTMLSelectElement>('swc-file-select-data')?.value ?? '';
  log.debug(MODULE, 'Data file selection', { value, directory: appState.loadedDirectory });
  if (value.startsWith('db:')) {
    const id = dbNeuronId(value);
    appState.selectedDbNeuronId = id;
    appState.selectedFile = null;
    if (id !== null) await window.loadNeuronDataExplorerFromDB?.(id);
    return;
  }
  if (value !== '') {
    selectFile(fileChoicePath(value), value);
    selectValue('swc-file-select', value);
    updateFileNameHeader(selection.path, 'data');
    await window.loadDataStructure?.();
    return;
  }
  log.debug(MODULE, 'Data file selection skipped - no value or directory');
}

// ---- loading ----

/** One compartment tree of a file for the scene's compartment drawing. */
interface Compartment3d {
  compartmentType: string;
  vertices: DendriteData['vertices'];
  edges: DendriteData['edges'];
}

/** Draws the selected file: its whole tree, one compartment, or several compartments together. */
async function showFileSelection(path: string): Promise<void> {
  await window.ensureFileCompartmentBoxes?.();
  const chosen = selection.compartments;
  if (chosen.length === 1) {
    await drawFileCompartment(path, chosen[0]!);
    return;
  }
  if (chosen.length === 0) {
    showFileTree(path, null, await invokeCommand('load_swc_structure', { swcPath: path }));
    return;
  }
  const compartments: Compartment3d[] = [];
  for (const name of chosen) {
    const tree = await invokeCommand('load_compartment_structure', { swcPath: path, compartmentType: name });
    compartments.push({ compartmentType: name, vertices: tree.vertices, edges: tree.edges });
  }
  if (selection.path !== path) return;
  appState.dendriteData = { vertices: compartments[0]!.vertices, edges: compartments[0]!.edges };
  appState.displayed3DFilePath = path;
  viewerState.shownCompartment = null;
  showDrawingArea({
    vertices: compartments.flatMap((c) => c.vertices),
    edges: compartments.flatMap((c) => c.edges),
  });
  send('load3dMulti', { compartments });
}

/** The 3-D boxes of the selected stored neuron, when another view loaded it, ticked as selected. */
function ensureStoredBoxes(): void {
  const group = (): HTMLInputElement[] => [
    ...document.querySelectorAll<HTMLInputElement>('#compartment-checkboxes-3d input[name="compartment-type-3d"]'),
  ];
  if (group().some((b) => b.value !== '')) return;
  window.populateDbCompartmentDropdown?.(appState.currentNeuronStructures, '3d');
  const chosen = new Set(selection.compartments);
  for (const box of group()) box.checked = chosen.size === 0 || chosen.has(box.value);
}

/** Draws the selected stored neuron's whole tree or chosen compartments from its stored rows. */
async function showStoredSelection(): Promise<void> {
  ensureStoredBoxes();
  const structures = appState.currentNeuronStructures;
  const chosen = selection.compartments;
  if (chosen.length === 0) {
    const whole = wholeTreeStructure(structures);
    if (whole) await window.loadDbStructure?.(whole.id, '3d');
    return;
  }
  const ids = chosen
    .map((name) => structures.find((s) => s.name === name)?.id)
    .filter((id): id is number => typeof id === 'number');
  if (ids.length === 1) await window.loadDbStructure?.(ids[0]!, '3d');
  else if (ids.length > 1) await window.loadDbStructuresMulti?.(ids, '3d');
}

/** Shows the page's selection in the 3-D view: the neuron, and the compartments chosen. */
export async function load3DStructure(): Promise<void> {
  log.info(MODULE, 'Loading 3D structure');
  const path = selection.path;
  if (!path) {
    showError(NO_SELECTION);
    return;
  }
  showLoading();
  let ok = true;
  try {
    if (isDbPath(path)) {
      const id = dbNeuronId(path);
      if (id !== null && appState.currentDbNeuronId === id && appState.currentNeuronStructures.length > 0) {
        await showStoredSelection();
      } else if (id !== null) {
        await window.loadNeuronFromDB?.(id);
      }
    } else {
      await showFileSelection(path);
    }
  } catch (error) {
    ok = false;
    const text = errorText(error);
    log.error(MODULE, 'Failed to load neuron structure', { error: text });
    showError(text);
  } finally {
    hideLoading(ok);
  }
}

// Draws a file's tree (whole, or one compartment) unless the selection moved on while it loaded.
function showFileTree(path: string, compartment: string | null, tree: DendriteData): boolean {
  if (selection.path !== path) return false;
  appState.dendriteData = tree;
  appState.displayed3DFilePath = path;
  viewerState.shownCompartment = compartment;
  showDrawingArea(tree);
  send('load3d', tree);
  return true;
}

async function drawFileCompartment(path: string, compartment: string): Promise<void> {
  const tree = await invokeCommand('load_compartment_structure', { swcPath: path, compartmentType: compartment });
  if (!showFileTree(path, compartment, tree)) return;
  log.info(MODULE, 'Compartment loaded successfully', { compartment, vertices: tree.vertices.length });
}

export async function loadCompartment3D(compartment: string): Promise<void> {
  log.info(MODULE, 'Loading compartment 3D structure', { compartment });
  const path = selection.path;
  if (!path) {
    showError(NO_SELECTION);
    return;
  }
  if (!isRunningInDesktop) {
    showError('Backend invoke not available');
    return;
  }
  showLoading();
  let ok = true;
  try {
    await drawFileCompartment(path, compartment);
  } catch (error) {
    ok = false;
    const text = errorText(error);
    log.error(MODULE, 'Failed to load compartment structure', { error: text });
    showError(`Failed to load compartment: ${text}`);
  } finally {
    hideLoading(ok);
  }
}

export async function updateDendriteVisualization(): Promise<void> {
  const tree = appState.dendriteData;
  if (!tree) return;
  const path = appState.selectedFilePath;
  let intersections: IntersectionInfo[] = [];
  if (el<HTMLInputElement>('highlight-intersections')?.checked && path && !isDbPath(path)) {
    try {
      intersections = await invokeCommand('find_intersecting_edges', { swcPath: path });
    } catch (error) {
      log.error(MODULE, 'Failed to get intersections for visualization update', { error: errorText(error) });
    }
  }
  // Several compartments are drawn from the compartment store; one tree (the whole one or a single
  // compartment) is redrawn as it is, so a toggle never brings back another drawing.
  const redrawCompartments = (window as unknown as { updateCompartmentSelection?: () => void }).updateCompartmentSelection;
  if (selection.compartments.length > 1 && typeof redrawCompartments === 'function') {
    redrawCompartments();
    return;
  }
  send('update3d', { ...tree, intersections });
}

export function clear3DStructure(): void {
  try {
    send('clear3d');
    setShown('3d-placeholder', true, 'flex');
    setShown('three-container', false);
    el(OVERLAY_ID)?.classList.remove('visible');
    hideError();
  } catch (error) {
    log.error(MODULE, 'Failed to clear 3D structure', { error: errorText(error) });
  }
}

// ---- intersections and camera ----

export function updateIntersectionSelector(list: readonly IntersectionInfo[]): void {
  const select = el<HTMLSelectElement>('intersection-select');
  if (select) {
    const empty = document.createElement('option');
    empty.value = '';
    empty.textContent = '-- Select intersection --';
    const options = list.map((info, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = `Intersection ${i + 1} (Edges ${info.edge1Index}, ${info.edge2Index})`;
      return option;
    });
    select.replaceChildren(empty, ...options);
  }
  const button = el<HTMLButtonElement>('focus-intersection-btn');
  if (list.length === 0) {
    setShown('intersection-visualization-controls', false);
    if (button) button.disabled = true;
  } else if (button) {
    button.disabled = false;
  }
}

export function focusOnIntersection(): void {
  const value = el<HTMLSelectElement>('intersection-select')?.value ?? '';
  const index = parseInt(value, 10);
  const point = Number.isInteger(index) ? appState.intersectionPoints[index] : undefined;
  if (!point) return;
  send('focusOnPoint', { x: point.x, y: point.y, z: point.z, radius: 50.0 });
}

export function resetCameraView(): void {
  send('resetCamera');
}

// ---- vertex selection ----

function writeAdjustFields(x: number, y: number, z: number): void {
  const fields: [string, number][] = [
    ['adj-x', x],
    ['adj-y', y],
    ['adj-z', z],
  ];
  for (const [id, value] of fields) {
    const input = el<HTMLInputElement>(id);
    if (input) input.value = coordinateBoxText(value);
  }
}

/** Offers "Move and Save" only where it can succeed; elsewhere the button says why it is off. */
function showMoveAvailability(): void {
  const reason = vertexMoveBlock(appState.selectedFilePath);
  const button = el<HTMLButtonElement>('apply-vertex-move-btn');
  if (button) {
    button.disabled = reason !== null;
    button.title = reason ?? '';
  }
  setText('vertex-move-hint', reason ?? '');
  setShown('vertex-move-hint', reason !== null);
}

export function handleVertexSelected(detail: unknown): void {
  const d = ((detail as CustomEvent | null)?.detail ?? detail) as Record<string, unknown> | null;
  if (!d || typeof d.vertexId !== 'string') return;
  const selected: SelectedVertex = {
    id: d.vertexId,
    x: Number(d.x),
    y: Number(d.y),
    z: Number(d.z),
    isRoot: d.isRoot === true,
    isLeaf: d.isLeaf === true,
    isBranchPoint: d.isBranchPoint === true,
    type: '',
  };
  selected.type = vertexTypeText(selected);
  viewerState.selected = selected;
  viewerState.originalPosition = { x: selected.x, y: selected.y, z: selected.z };
  writeAdjustFields(selected.x, selected.y, selected.z);
  setShown('subtree-analysis-section', true);
  setShown('selected-vertex-info', true);
  setText('selected-vertex-id-display', selected.id);
  setText('selected-vertex-pos', positionText(selected.x, selected.y, selected.z));
  setText('selected-vertex-type', selected.type);
  setShown('subtree-results', false);
  showMoveAvailability();
  viewerState.lastSubtree = null;
  log.debug(MODULE, 'Vertex selected for subtree analysis', { vertexId: selected.id });
}

export function clearVertexSelection(): void {
  viewerState.selected = null;
  viewerState.originalPosition = null;
  viewerState.lastSubtree = null;
  setShown('selected-vertex-info', false);
  setShown('subtree-results', false);
  send('clearVertexSelection');
  log.debug(MODULE, 'Vertex selection cleared');
}

export function toggleSubtreeHighlight(): void {
  const checked = el<HTMLInputElement>('highlight-subtree-checkbox')?.checked ?? false;
  send('highlightSubtree', checked && viewerState.lastSubtree ? viewerState.lastSubtree : null);
}

function onSubtreeHighlightToggle(e: Event): void {
  const on = (e as CustomEvent).detail === true;
  send('highlightSubtree', on && viewerState.lastSubtree ? viewerState.lastSubtree : null);
}

export function resetVertexPosition(): void {
  const selected = viewerState.selected;
  const original = viewerState.originalPosition;
  if (!selected || !original) return;
  writeAdjustFields(original.x, original.y, original.z);
  setText('selected-vertex-pos', positionText(original.x, original.y, original.z));
  selected.x = original.x;
  selected.y = original.y;
  selected.z = original.z;
}

export async function applyVertexPosition(): Promise<void> {
  const selected = viewerState.selected;
  const path = appState.selectedFilePath;
  if (!selected || !path) {
    showNotification('No vertex selected or no SWC file loaded', 'error');
    return;
  }
  const blocked = vertexMoveBlock(path);
  if (blocked) {
    showNotification(blocked, 'error');
    return;
  }
  const boxes: [string, number][] = [
    ['adj-x', selected.x],
    ['adj-y', selected.y],
    ['adj-z', selected.z],
  ];
  const [newX, newY, newZ] = boxes.map(([id, current]) => coordinateToSave(el<HTMLInputElement>(id)?.value ?? '', current));
  if (![newX, newY, newZ].every((v) => Number.isFinite(v))) {
    showNotification('Please enter valid numbers for all coordinates', 'error');
    return;
  }
  if (!isRunningInDesktop) {
    showNotification('Backend invoke not available', 'error');
    return;
  }
  try {
    const saved = await ownFileSave(path, () =>
      invokeCommand('update_vertex_position_and_save', {
        filePath: path,
        vertexId: selected.id,
        newX: newX!,
        newY: newY!,
        newZ: newZ!,
      }),
    );
    if (saved === true) {
      viewerState.originalPosition = { x: newX!, y: newY!, z: newZ! };
      selected.x = newX!;
      selected.y = newY!;
      selected.z = newZ!;
      setText('selected-vertex-pos', positionText(newX!, newY!, newZ!));
      showNotification('Vertex position updated and SWC file saved', 'success');
      send('refresh3d');
    } else {
      showNotification('Failed to update vertex position', 'error');
    }
  } catch (error) {
    const text = errorText(error);
    log.error(MODULE, 'Failed to move vertex', { error: text });
    showNotification(`Error: ${text}`, 'error');
  }
}

/**
 * After a save the file on disk is the truth: the tree is read again, so the scene, the counts and
 * the figures never show the old position. The selection is dropped with the old tree. `savedPath`:
 * the file as another page's save named it (this page's own save is of the selected file).
 */
export async function refreshAfterSave(savedPath?: string): Promise<void> {
  const path = appState.selectedFilePath;
  if (!path || isDbPath(path)) return;
  // The data explorer shows the old tree until it loads the file again.
  appState.displayedDataFilePath = null;
  clearVertexSelection();
  clearSubtreePage();
  if (savedPath === undefined) announceSelectedFileEdited();
  else announceStoredDataChanged({ kind: 'file', removedNeuronIds: [], path: savedPath });
  await load3DStructure();
}

/**
 * Another page saved a file: when it may be the selected one, the page reads it again as after its
 * own save; every view judges its own figures of the file by the announcement.
 */
export async function followSavedFile(savedPath: string): Promise<void> {
  const path = appState.selectedFilePath;
  if (path && !isDbPath(path) && mayBeRewrittenFile(path, savedPath)) {
    await refreshAfterSave(savedPath);
    return;
  }
  announceStoredDataChanged({ kind: 'file', removedNeuronIds: [], path: savedPath });
}

/** The subtree page's figures belong to a vertex of the old tree (the rewrite renumbers them): they go. */
function clearSubtreePage(): void {
  setText('subtree-subject', '');
  for (const id of [
    'subtree-vertex-id',
    'subtree-vertex-type',
    'subtree-vertex-pos',
    'subtree-page-vertices',
    'subtree-page-edges',
    'subtree-page-leaves',
    'subtree-page-branches',
    'subtree-page-length',
    'subtree-page-avg-edge',
    'subtree-page-max-path',
    'subtree-page-depth',
    'subtree-page-edge-eigen',
    'subtree-page-node-eigen',
    'subtree-branching-ratio',
    'subtree-avg-branch-length',
    'subtree-strahler',
    'subtree-asymmetry',
  ]) {
    setText(id, '-');
  }
  el('subtree-vertices-tbody')?.replaceChildren();
}

// ---- subtree analysis ----

async function requestSubtree(path: string, vertexId: string, compartment: string | null): Promise<SubtreeAnalysisResult> {
  if (isRunningInDesktop) {
    return invokeCommand('analyse_subtree', { swcPath: path, vertexId, compartment });
  }
  const response = await fetch('/api/analysis/subtree', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ filePath: path, vertexId, compartment }),
  });
  if (!response.ok) throw `API error: ${response.statusText}`;
  return (await response.json()) as SubtreeAnalysisResult;
}

export function fillSubtreeResults(result: SubtreeAnalysisResult): void {
  setText('subtree-page-vertices', countOrDash(result.nVertices));
  setText('subtree-page-edges', countOrDash(result.nEdges));
  setText('subtree-page-leaves', countOrDash(result.nLeaves));
  setText('subtree-page-branches', countOrDash(result.nBranchPoints));
  setText('subtree-page-length', fixedOrDash(result.totalLength, 2));
  setText('subtree-page-avg-edge', fixedOrDash(result.avgEdgeLength, 2));
  setText('subtree-page-max-path', fixedOrDash(result.maxPathDistance, 2));
  setText('subtree-page-depth', countOrDash(result.depth));
  setText('subtree-page-edge-eigen', eigenText(result.edgeQuadricEigenvalues, 4));
  setText('subtree-page-node-eigen', eigenText(result.nodeQuadricEigenvalues, 4));

  const tbody = el('subtree-vertices-tbody');
  if (tbody && Array.isArray(result.vertices)) {
    tbody.replaceChildren(
      ...result.vertices.map((v) => {
        const row = document.createElement('tr');
        const type = v.isRoot ? 'Root' : v.isBranchPoint ? 'Branch' : v.isLeaf ? 'Terminal' : 'Regular';
        for (const text of [v.id, fixedOrDash(v.x, 2), fixedOrDash(v.y, 2), fixedOrDash(v.z, 2), type]) {
          const cell = document.createElement('td');
          cell.textContent = text;
          row.append(cell);
        }
        return row;
      }),
    );
  }
  setText('subtree-branching-ratio', result.nBranchPoints > 0 ? (result.nLeaves / result.nBranchPoints).toFixed(2) : '-');
  setText('subtree-avg-branch-length', result.nEdges > 0 ? fixedOrDash(result.totalLength / result.nEdges, 2) : '-');
  setText('subtree-strahler', strahlerText(result));
  setText('subtree-asymmetry', fixedOrDash(result.partitionAsymmetry, 3));

  setShown('subtree-results', true);
  setText('subtree-n-vertices', countOrDash(result.nVertices));
  setText('subtree-n-edges', countOrDash(result.nEdges));
  setText('subtree-n-leaves', countOrDash(result.nLeaves));
  setText('subtree-n-branch-points', countOrDash(result.nBranchPoints));
  setText('subtree-total-length', fixedOrDash(result.totalLength, 2));
  setText('subtree-avg-edge', fixedOrDash(result.avgEdgeLength, 2));
  setText('subtree-max-path', fixedOrDash(result.maxPathDistance, 2));
  setText('subtree-depth', countOrDash(result.depth));
  setText('subtree-node-eigen', eigenText(result.nodeQuadricEigenvalues, 3));
  setText('subtree-edge-eigen', eigenText(result.edgeQuadricEigenvalues, 3));
}

export async function analyseSubtree(): Promise<void> {
  const selected = viewerState.selected;
  if (!selected) {
    showNotification('Please select a vertex first', 'error');
    return;
  }
  const path = appState.selectedFilePath;
  if (!path) {
    showNotification('No SWC file loaded', 'error');
    return;
  }
  // The subtree belongs to the tree the vertex was picked in: the selection's compartments.
  const compartment = compartmentOfChoice(selection.compartments);
  const subject = subjectText(selection.name, compartment);
  window.switchView?.('subtree');
  setText('subtree-subject', subject);
  setText('subtree-vertex-id', selected.id);
  setText('subtree-vertex-type', selected.type);
  setText('subtree-vertex-pos', positionText(selected.x, selected.y, selected.z));
  el('subtree-loading-overlay')?.classList.add('visible');
  setShown('subtree-loading', true);
  setShown('subtree-results', false);
  try {
    const result = await requestSubtree(path, selected.id, compartment);
    if (selection.path !== path || viewerState.selected !== selected) return;
    viewerState.lastSubtree = result;
    fillSubtreeResults(result);
    const highlight = el<HTMLInputElement>('subtree-page-highlight') ?? el<HTMLInputElement>('highlight-subtree-checkbox');
    if (highlight?.checked) send('highlightSubtree', result);
    log.info(MODULE, 'Subtree analysis completed', { subject, nVertices: result.nVertices, nEdges: result.nEdges });
  } catch (error) {
    const text = errorText(error);
    log.error(MODULE, 'Subtree analysis failed', { error: text });
    showNotification(`Subtree analysis failed: ${text}`, 'error');
  } finally {
    el('subtree-loading-overlay')?.classList.remove('visible');
    setShown('subtree-loading', false);
  }
}

// ---- selection changes ----

/** Nothing of a previous choice survives a change: its vertex, its subtree and its drawing go. */
function onSelectionChanged(e: Event): void {
  const change = (e as CustomEvent<SelectionChange>).detail;
  clearVertexSelection();
  setShown('subtree-analysis-section', false);
  setShown('subtree-results', false);
  setText('subtree-subject', '');
  send('highlightSubtree', null);
  if (change?.neuronChanged) {
    appState.intersectionPoints = [];
    updateIntersectionSelector([]);
    if (appState.displayed3DFilePath !== selection.path) {
      appState.dendriteData = null;
      appState.displayed3DFilePath = null;
      clear3DStructure();
      setShown('swc-info', false);
    }
  }
  const header = selection.path === null ? null : isDbPath(selection.path) ? `${selection.name} (DB)` : selection.name;
  updateFileNameHeader(header, '3d');
  showSelectionInDropdowns();
}

// ---- wiring ----

function publish(): void {
  Object.assign(window, {
    handle3DFileSelection,
    handleDataFileSelection,
    selectFile,
    load3DStructure,
    loadCompartment3D,
    updateDendriteVisualization,
    clear3DStructure,
    updateIntersectionSelector,
    focusOnIntersection,
    resetCameraView,
    handleVertexSelected,
    clearVertexSelection,
    analyseSubtree,
    toggleSubtreeHighlight,
    resetVertexPosition,
    applyVertexPosition,
    updateFileNameHeader,
    // The scene bundle asks for the page's current background mode when either settings control
    // changes it.
    getVizBgMode: () => vizSettings.bgMode,
  });
}

function wireButtons(): void {
  el('apply-vertex-move-btn')?.addEventListener('click', () => void applyVertexPosition());
  el('reset-vertex-position-btn')?.addEventListener('click', resetVertexPosition);
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  publish();
  window.addEventListener('subtreeHighlightToggle', onSubtreeHighlightToggle);
  window.addEventListener(SELECTION_CHANGED, onSelectionChanged);
  window.addEventListener('refresh3d', () => {
    refreshAfterSave().catch((error: unknown) => log.error(MODULE, 'Failed to reload after save', { error: errorText(error) }));
  });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wireButtons);
  else wireButtons();
}
