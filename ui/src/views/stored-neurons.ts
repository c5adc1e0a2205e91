// Loading stored neurons into the 3-D viewer and the data explorer: the neuron's structures fill
// both views' compartment check boxes, the whole tree or chosen compartments are rebuilt from the
// stored rows, and the page points at the neuron with a "db:<neuron id>:<structure id>" path.
import { errorText, invokeCommand, isDatabaseBusy } from '../bridge';
import { COMPARTMENT_GROUPS, fillCompartmentGroup, type GroupView } from '../compartment-groups';
import { applyToInputs, initialMasterState } from '../master-checkbox';
import { log } from '../logger';
import { appState, currentDatabaseTurn, isRunningInDesktop, selection, selectNeuron } from '../state';
import { compartmentStructures, isWholeTree, wholeTreeStructure } from '../structures';
import type { DbStructureData, DendriteData, StructureInfo, VertexData } from '../types/boundary';
import { showNotification } from '../utils';
import { syncDatabaseDropdowns } from './file-selection';

export type ViewName = GroupView;

const BUSY_RETRY_MS = 2000;
const MAX_ATTEMPTS = 3;

interface Compartment3d {
  compartmentType: string;
  vertices: DbStructureData['vertices'];
  edges: DbStructureData['edges'];
  structureName: string;
  neuronName: string;
}

export interface CompartmentRecord {
  dendriteType: string;
  numVertices: number;
  numEdges: number;
  numLeaves: number;
  numBranchPoints: number;
  totalLength: number;
  nodeQuadric: null;
  edgeQuadric: null;
}

// ---- pure pieces ----

/** The stored-neuron path of a structure: "db:" + neuron id (0 when none) + ":" + structure id. */
export function storedNeuronPath(neuronId: number | null, structureId: number): string {
  return `db:${neuronId ?? 0}:${structureId}`;
}

/** The label of a compartment check box: the name with a capital first letter and its vertex count. */
export function compartmentLabel(structure: Pick<StructureInfo, 'name' | 'numVertices'>): string {
  const name = structure.name.charAt(0).toUpperCase() + structure.name.slice(1);
  return `${name} (${structure.numVertices ?? 0} vertices)`;
}

/** The data explorer's figures of a compartment rebuilt from stored rows. */
export function compartmentRecord(name: string, tree: DendriteData): CompartmentRecord {
  const byId = new Map<string, VertexData>(tree.vertices.map((v) => [v.id, v]));
  let totalLength = 0;
  for (const edge of tree.edges) {
    const a = byId.get(edge.vertex1Id);
    const b = byId.get(edge.vertex2Id);
    if (a && b) totalLength += Math.hypot(a.x - b.x, a.y - b.y, a.z - b.z);
  }
  return {
    dendriteType: name,
    numVertices: tree.vertices.length,
    numEdges: tree.edges.length,
    numLeaves: tree.vertices.filter((v) => v.isLeaf).length,
    numBranchPoints: tree.vertices.filter((v) => v.isBranchPoint).length,
    totalLength,
    nodeQuadric: null,
    edgeQuadric: null,
  };
}

// ---- check boxes ----

function groupInputs(view: ViewName): HTMLInputElement[] {
  const { container: id, name } = COMPARTMENT_GROUPS[view];
  const container = document.getElementById(id);
  if (!container) return [];
  return [...container.querySelectorAll<HTMLInputElement>(`input[type="checkbox"][name="${name}"]`)];
}

/** Fills a view's compartment check boxes from a neuron's structures. */
export function populateDbCompartmentDropdown(structures: StructureInfo[], view: ViewName): void {
  const before = groupInputs(view);
  const anyChecked = before.some((b) => b.checked);
  const checkedValues = new Set(before.filter((b) => b.checked).map((b) => b.value));
  const group = fillCompartmentGroup(
    view,
    compartmentStructures(structures).map((structure) => ({
      value: structure.name,
      text: compartmentLabel(structure),
      checked: view === 'data' ? true : anyChecked && checkedValues.has(structure.name),
      structure,
    })),
  );
  applyToInputs(group, initialMasterState);
}

function checkAll(view: ViewName): void {
  for (const box of groupInputs(view)) box.checked = true;
}

function checkOnly(view: ViewName, name: string): void {
  for (const box of groupInputs(view)) box.checked = box.value === name;
}

// ---- the views ----

function byId(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function setShown(id: string, shown: boolean, display = ''): void {
  const node = byId(id);
  if (node) node.style.display = shown ? display : 'none';
}

/** The view's file-name header: the text's last path segment; null hides it. */
function updateFileNameHeader(text: string | null, view: string): void {
  if (window.updateFileNameHeader) {
    window.updateFileNameHeader(text, view);
    return;
  }
  const header = byId(view === '3d' ? '3d-file-header' : 'data-file-header');
  const name = byId(view === '3d' ? '3d-file-name' : 'data-file-name');
  if (!header || !name) return;
  if (text === null) {
    header.style.display = 'none';
    return;
  }
  const parts = text.split(/[/\\]/);
  name.textContent = parts[parts.length - 1] ?? text;
  header.style.display = '';
}

function viewIsShown(view: ViewName): boolean {
  return byId(`${view}-view`)?.classList.contains('active') ?? false;
}

/** Sends a window event to the 3-D scene: at once when the view is shown, else on the next frame. */
function sendToViewer(name: string, detail: unknown, shownBefore: boolean): void {
  const send = (): void => {
    window.dispatchEvent(new CustomEvent(name, { detail }));
  };
  if (shownBefore) send();
  else requestAnimationFrame(send);
}

/** The page's path of the current stored neuron: that of its whole tree, whichever part is shown. */
function neuronPath(fallbackStructureId: number): string {
  const whole = wholeTreeStructure(appState.currentNeuronStructures as StructureInfo[]);
  return storedNeuronPath(appState.currentDbNeuronId, whole?.id ?? fallbackStructureId);
}

/** The compartment names of shown structures: none when the whole tree is among them. */
function compartmentsOf(structureIds: readonly number[]): string[] {
  const known = appState.currentNeuronStructures as StructureInfo[];
  const shown = structureIds.map((id) => known.find((s) => s.id === id));
  if (shown.some((s) => s === undefined || isWholeTree(s))) return [];
  return shown.map((s) => s!.name);
}

function pointStateAt(structureIds: readonly number[], data: DbStructureData, view: ViewName): string {
  // The 3-D view's tree; the data explorer keeps its own.
  if (view === '3d') appState.dendriteData = { vertices: data.vertices, edges: data.edges };
  appState.currentStructureId = String(structureIds[0]);
  appState.dbSourceFile = data.sourceFile ?? null;
  const path = neuronPath(structureIds[0]!);
  const compartments = view === '3d' ? compartmentsOf(structureIds) : selection.compartments;
  selectNeuron(path, data.neuronName, compartments);
  if (view === '3d') appState.displayed3DFilePath = path;
  else appState.displayedDataFilePath = path;
  return path;
}

function showCounts(vertices: number, edges: number): void {
  const vertexCount = byId('vertex-count');
  const edgeCount = byId('edge-count');
  if (vertexCount) vertexCount.textContent = String(vertices);
  if (edgeCount) edgeCount.textContent = String(edges);
  setShown('swc-info', true);
}

function show3dStage(): void {
  setShown('three-container', true);
  setShown('3d-placeholder', false);
  setShown('error-message-3d', false);
}

/** Loads one stored structure into a view; true when it was loaded. */
export async function loadDbStructure(structureId: number, view: ViewName): Promise<boolean> {
  try {
    const data = await invokeCommand('load_structure_from_db', { structureId });
    if (!data || !Array.isArray(data.vertices)) {
      showNotification('Failed to load structure data', 'error');
      return false;
    }
    const path = pointStateAt([structureId], data, view);
    const shownBefore = viewIsShown(view);
    if (!shownBefore) window.switchView(view);
    const tree: DendriteData = { vertices: data.vertices, edges: data.edges };
    if (view === '3d') {
      showCounts(data.vertices.length, data.edges.length);
      updateFileNameHeader(`${data.neuronName} (DB)`, '3d');
      show3dStage();
      sendToViewer('load3d', tree, shownBefore);
      // The explorer shows its own part of the neuron (its mode and boxes) when it is shown next.
      if (appState.displayedDataFilePath === path) appState.displayedDataFilePath = null;
    } else {
      await window.refreshDataExplorer?.();
    }
    return true;
  } catch (error) {
    log.error('database', 'Failed to load structure', { structureId, error: errorText(error) });
    showNotification(`Failed to load structure: ${errorText(error)}`, 'error');
    return false;
  }
}

/** Loads several stored structures together (chosen compartments). */
export async function loadDbStructuresMulti(structureIds: number[], view: ViewName): Promise<void> {
  if (structureIds.length === 0) {
    log.warn('database', 'No structures given to load');
    return;
  }
  try {
    const answers: { id: number; data: DbStructureData }[] = [];
    for (const id of structureIds) {
      const data = await invokeCommand('load_structure_from_db', { structureId: id });
      if (data && Array.isArray(data.vertices)) answers.push({ id, data });
    }
    if (answers.length === 0) {
      showNotification('No compartment data loaded', 'error');
      return;
    }
    const first = answers[0]!;
    const path = pointStateAt(
      answers.map((a) => a.id),
      first.data,
      view,
    );
    const shownBefore = viewIsShown(view);
    if (!shownBefore) window.switchView(view);
    if (view !== '3d') return;
    const compartments: Compartment3d[] = answers.map(({ data }) => ({
      compartmentType: data.structureName,
      vertices: data.vertices,
      edges: data.edges,
      structureName: data.structureName,
      neuronName: data.neuronName,
    }));
    showCounts(
      compartments.reduce((sum, c) => sum + c.vertices.length, 0),
      compartments.reduce((sum, c) => sum + c.edges.length, 0),
    );
    updateFileNameHeader(`${first.data.neuronName} (DB)`, '3d');
    show3dStage();
    sendToViewer('load3dMulti', { compartments }, shownBefore);
    if (appState.displayedDataFilePath === path) appState.displayedDataFilePath = null;
  } catch (error) {
    log.error('database', 'Failed to load structures', { structureIds, error: errorText(error) });
    showNotification(`Failed to load structures: ${errorText(error)}`, 'error');
  }
}

async function structuresWithRetry(neuronId: number): Promise<StructureInfo[]> {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await invokeCommand('get_neuron_structures', { neuronId });
    } catch (error) {
      if (!isDatabaseBusy(error) || attempt >= MAX_ATTEMPTS) throw error;
      showNotification('Database busy, retrying...', 'info');
      await new Promise((resolve) => setTimeout(resolve, BUSY_RETRY_MS));
    }
  }
}

/**
 * Makes a stored neuron the page's selection before its boxes are filled: its whole tree, or the one
 * structure of it given (a compartment is chosen as its box alone would choose it).
 */
function storeNeuron(neuronId: number, structures: StructureInfo[], structure: StructureInfo | null = null): void {
  appState.currentNeuronStructures = structures;
  appState.currentDbNeuronId = neuronId;
  const listed = appState.dbNeurons.find((n) => n.id === neuronId);
  const path = structure ? storedNeuronPath(neuronId, structure.id) : neuronPath(structures[0]!.id);
  const compartments = structure && !isWholeTree(structure) ? [structure.name] : [];
  selectNeuron(path, listed?.name ?? (path === selection.path ? selection.name : `Neuron ${neuronId}`), compartments);
}

/** A stored neuron's structures, or the text of why there are none to show. */
async function neuronStructures(neuronId: number): Promise<StructureInfo[] | string> {
  let structures: StructureInfo[];
  try {
    structures = await structuresWithRetry(neuronId);
  } catch (error) {
    log.error('database', 'Failed to load neuron', { neuronId, error: errorText(error) });
    return `Failed to load neuron: ${errorText(error)}`;
  }
  return structures.length === 0 ? 'No structures found for this neuron' : structures;
}

/** Makes a stored neuron the selection, with its structures in both views' compartment lists. */
function chooseStoredNeuron(neuronId: number, structures: StructureInfo[], structure: StructureInfo | null = null): void {
  storeNeuron(neuronId, structures, structure);
  populateDbCompartmentDropdown(structures, '3d');
  populateDbCompartmentDropdown(structures, 'data');
}

/** Loads a stored neuron into the 3-D viewer; true when its tree was loaded. */
export async function loadNeuronFromDB(neuronId: number): Promise<boolean> {
  log.info('database', 'Loading neuron from DB', { neuronId });
  const structures = await neuronStructures(neuronId);
  if (typeof structures === 'string') {
    showNotification(structures, 'error');
    return false;
  }
  chooseStoredNeuron(neuronId, structures);
  const target = wholeTreeStructure(structures)!;
  log.debug('database', 'Loading structure for 3D view', { id: target.id, name: target.name });
  const loaded = await loadDbStructure(target.id, '3d');
  if (isWholeTree(target)) {
    checkAll('3d');
    checkAll('data');
  }
  log.debug('database', 'Neuron load complete');
  return loaded;
}

/**
 * Makes a stored neuron the page's selection as choosing it in a drop-down does, without drawing it
 * in a view: the view that asked stays shown. Its structures fill both views' compartment lists, so
 * that no tool reads those of the neuron chosen before. The selection's path points at the structure
 * given (a typed "db:<neuron>:<structure>"), which must be one of the neuron's, else at its whole
 * tree. Null when done, else why not.
 */
export async function selectStoredNeuron(neuronId: number, structureId: number | null = null): Promise<string | null> {
  const structures = await neuronStructures(neuronId);
  if (typeof structures === 'string') return structures;
  const structure = structureId === null ? null : (structures.find((s) => s.id === structureId) ?? null);
  if (structureId !== null && !structure) return `Structure ${structureId} is not stored for neuron ${neuronId}`;
  chooseStoredNeuron(neuronId, structures, structure);
  const shown = structure ?? wholeTreeStructure(structures)!;
  if (isWholeTree(shown)) {
    checkAll('3d');
    checkAll('data');
  } else if (structure) {
    checkOnly('3d', structure.name);
  }
  return null;
}

/** Loads a stored neuron (one structure of it, or its whole tree) into the data explorer. */
export async function loadNeuronDataExplorerFromDB(neuronId: number, structureId: number | null = null): Promise<void> {
  try {
    const structures = await invokeCommand('get_neuron_structures', { neuronId });
    if (structures.length === 0) {
      showNotification('No structures found for this neuron', 'error');
      return;
    }
    storeNeuron(neuronId, structures);
    populateDbCompartmentDropdown(structures, 'data');
    await loadDbNeuronCompartmentData(neuronId);
    const target =
      structureId !== null
        ? (structures.find((s) => s.id === structureId) ?? structures[0]!)
        : wholeTreeStructure(structures)!;
    await loadDbStructure(target.id, 'data');
    if (structureId === null && isWholeTree(target)) checkAll('data');
  } catch (error) {
    log.error('database', 'Failed to load neuron', { neuronId, error: errorText(error) });
    showNotification(`Failed to load neuron: ${errorText(error)}`, 'error');
  }
}

/** The data explorer's compartment figures of a stored neuron, from its stored rows. */
export async function loadDbNeuronCompartmentData(neuronId: number): Promise<void> {
  try {
    const structures = await invokeCommand('get_neuron_structures', { neuronId });
    const compartments: CompartmentRecord[] = [];
    for (const structure of compartmentStructures(structures)) {
      const data = await invokeCommand('load_structure_from_db', { structureId: structure.id });
      compartments.push(compartmentRecord(structure.name, { vertices: data.vertices, edges: data.edges }));
    }
    appState.currentNeuronData = {
      availableTypes: compartments.map((c) => c.dendriteType),
      compartments,
    } as unknown as typeof appState.currentNeuronData;
  } catch (error) {
    log.error('database', 'Failed to load compartment data for DB neuron', { neuronId, error: errorText(error) });
  }
}

/** Reloads the page-wide stored-neuron list and the drop-downs that show it. */
export async function listNeuronsFromDBMain(): Promise<void> {
  if (!isRunningInDesktop) return;
  const database = currentDatabaseTurn();
  try {
    const result = await invokeCommand('list_neurons_db');
    // The database was closed or replaced while the list was read: the answer is of the old one.
    if (database !== currentDatabaseTurn()) return;
    if (!result.success && result.error) {
      showNotification(result.error, 'error');
      return;
    }
    appState.dbNeurons = result.neurons ?? [];
    syncDatabaseDropdowns();
  } catch (error) {
    log.error('database', 'Failed to load neurons', { error: errorText(error) });
    showNotification(`Failed to load neurons: ${errorText(error)}`, 'error');
  }
}

export function installStoredNeurons(): void {
  window.loadNeuronFromDB = loadNeuronFromDB;
  window.loadNeuronDataExplorerFromDB = loadNeuronDataExplorerFromDB;
  window.loadDbNeuronCompartmentData = loadDbNeuronCompartmentData;
  window.loadDbStructure = loadDbStructure;
  window.loadDbStructuresMulti = loadDbStructuresMulti;
  window.listNeuronsFromDBMain = listNeuronsFromDBMain;
  window.populateDbCompartmentDropdown = populateDbCompartmentDropdown;
  window.populateDbNeuronDropdown = populateDbCompartmentDropdown;
}
