// The database side of the Data Loader: the starter cards and the open database's summary on the
// loading page, the toolbar and the "Database Neurons" panel of the data page, opening, creating,
// saving and closing a database, importing SWC files into it, and computing missing evolving
// quadrics with the progress modal.
import { errorText, invokeCommand, withProgress } from '../bridge';
import { log } from '../logger';
import { updateSubpageDirectoryInfo } from '../navigation';
import { setMascotState } from '../neuroscience-helper';
import {
  announceDatabaseChanged,
  announceNeuronsRemoved,
  announceStoredDataChanged,
  appState,
  askConfirmation,
  eqViewerState,
  forgetSelection,
  selection,
  shownDatabaseMark,
  type ShownDatabaseMark,
  STORED_DATA_CHANGED,
  stillShows,
  workspaceState,
} from '../state';
import type {
  DatabaseChanged,
  DatabaseStatus,
  EvolvingQuadricCheck,
  ImportDirectoryResult,
  NeuronSummary,
  PqProgress,
  RecomputeEvolvingResult,
} from '../types/boundary';
import { showNotification } from '../utils';
import {
  bindStopButton,
  hideProgressModal,
  progressPercent,
  resetStopButton,
  rotatePhaseMessages,
  setProgressCount,
  setProgressFile,
  setProgressPercent,
  setProgressPhase,
  setProgressText,
  setProgressTitle,
  showProgressModal,
  startIndeterminateLoader,
} from './progress-modal';
import {
  renderWorkspaceDirectoryPanel,
  updateWorkspaceSelectionState as updateDirectorySelectionState,
} from './data-loader';
import { beginOwnDatabaseSwitch, stillShowsOnceSwitched } from './database-follow';
import { hideFileReport, importReportLines, showFileReport } from './file-report';
import { syncDatabaseDropdowns } from './file-selection';
import { loadNeuronFromDB } from './stored-neurons';

const EQ_MODAL_CLOSE_MS = 2000;

// ---- pure pieces ----

/** The last segment of a path split at "/" or "\"; "" when the path ends with a separator. */
export function databaseFileName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

/** The name the card and the toolbar show: the file name, or the whole path when that is empty. */
export function databaseLabel(path: string): string {
  return databaseFileName(path) || path;
}

/** The name the database summary shows: the file name, or "Database". */
export function summaryLabel(path: string | null): string {
  return (path ? databaseFileName(path) : '') || 'Database';
}

/** Species, brain region and cell type joined by " / ", leaving out empty ones. */
export function metadataLine(neuron: Pick<NeuronSummary, 'species' | 'brainRegion' | 'cellType'>): string {
  return [neuron.species, neuron.brainRegion, neuron.cellType].filter((part) => !!part).join(' / ');
}

/** "1 neuron", "2 neurons": a count with its noun in the right number. */
export function countOf(count: number, singular: string): string {
  return `${count} ${singular}${count === 1 ? '' : 's'}`;
}

export function selectionCountText(selected: number, total: number): string {
  return selected > 0 ? `${selected} / ${total} selected` : countOf(total, 'neuron');
}

/** The neuron panel's placeholder: an open database that holds nothing says so. */
export function emptyPanelText(databaseOpen: boolean): string {
  return databaseOpen
    ? 'This database is empty. Add folders under Directory Files or use Import File(s) to add neurons.'
    : 'Open or create a database to see neurons here';
}

/** The summary's line for an empty database: the import actions are on the data page. */
export const EMPTY_SUMMARY_TEXT = 'No neurons yet. Press "Continue to Data" to import SWC files.';

/** The notification of an import: its text and type. */
export function importSummary(result: ImportDirectoryResult, several: boolean): { text: string; type: 'success' | 'warning' } {
  let text = `Imported ${result.importedCount} neuron(s)`;
  if (result.skippedCount > 0) text += `, ${result.skippedCount} skipped`;
  if (several && result.failedCount > 0) text += `, ${result.failedCount} failed`;
  return { text, type: result.importedCount > 0 ? 'success' : 'warning' };
}

/**
 * What follows an import's answer: the neuron list read again when the import stored neurons (a run
 * that stopped, on a full disk or by Stop, keeps the files committed before it), and the offer of the
 * computation when it ended having imported some. Nothing once the page no longer shows the database
 * the import stored into (`stillShown` false): closed or replaced while the import ran.
 */
export function importFollowUp(result: ImportDirectoryResult, stillShown: boolean): { list: boolean; offer: boolean } {
  const list = stillShown && (result.success || result.importedCount > 0);
  return { list, offer: list && result.success && result.importedCount > 0 };
}

/**
 * Structures that have their data after a recompute. The back end counts in `structuresWithData`
 * only the structures saved in this run, not those it passed over because they already had data.
 */
export function structuresWithDataTotal(result: RecomputeEvolvingResult): number {
  return result.structuresWithData + result.skippedExisting;
}

/** The status text after a finished recompute that answered success. */
export function recomputeDoneText(result: RecomputeEvolvingResult): string {
  const newly = structuresWithDataTotal(result) - result.skippedExisting;
  if (result.neuronsFound === 0) return 'No neurons found in database.';
  if (newly > 0) return `Done! Computed EQ for ${newly} new structure(s).`;
  if (result.skippedExisting > 0) return `All ${result.skippedExisting} structure(s) already have EQ data.`;
  return 'No structures could be processed (missing vertex data?).';
}

export function recomputeNotice(result: RecomputeEvolvingResult): string {
  return `EQ: ${structuresWithDataTotal(result)}/${result.totalStructures} structures have data (${result.neuronsFound} neurons)`;
}

/** A weight input's value; 0.25 when its text reads as 0 or as no number. */
export function weightValue(text: string | undefined): number {
  const value = parseFloat(text ?? '');
  return Number.isFinite(value) && value !== 0 ? value : 0.25;
}

export interface RecomputeArgs {
  criterion?: string;
  quadricMode: string;
  wLength?: number;
  wStraightness?: number;
  wCentrality?: number;
  wRadius?: number;
  force?: boolean;
}

/** The recompute's arguments from the evolving-quadric controls' values (undefined: control missing). */
export function recomputeArgs(
  controls: {
    criterion?: string;
    quadricMode?: string;
    wLength?: string;
    wStraightness?: string;
    wCentrality?: string;
    wRadius?: string;
  },
  force: boolean,
): RecomputeArgs {
  const args: RecomputeArgs = { quadricMode: controls.quadricMode ?? 'direction' };
  if (controls.criterion) args.criterion = controls.criterion;
  if (controls.criterion === 'combined') {
    args.wLength = weightValue(controls.wLength);
    args.wStraightness = weightValue(controls.wStraightness);
    args.wCentrality = weightValue(controls.wCentrality);
    args.wRadius = weightValue(controls.wRadius);
  }
  if (force) args.force = true;
  return args;
}

// ---- page helpers ----

function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function setText(id: string, text: string): void {
  const node = byId(id);
  if (node) node.textContent = text;
}

function setShown(id: string, shown: boolean, display = ''): void {
  const node = byId(id);
  if (node) node.style.display = shown ? display : 'none';
}

function setEnabled(id: string, enabled: boolean): void {
  const node = byId<HTMLButtonElement>(id);
  if (node) node.disabled = !enabled;
}

/** The name of the shown view ("main", "3d", ...). */
export function currentViewName(): string {
  const view = document.querySelector<HTMLElement>('.view.active');
  return view ? view.id.replace(/-view$/, '') : 'main';
}

function controlValue(id: string): string | undefined {
  const node = byId<HTMLInputElement | HTMLSelectElement>(id);
  return node ? node.value : undefined;
}

function eyeIcon(): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('aria-hidden', 'true');
  const outline = document.createElementNS(ns, 'path');
  outline.setAttribute('d', 'M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z');
  const pupil = document.createElementNS(ns, 'circle');
  pupil.setAttribute('cx', '12');
  pupil.setAttribute('cy', '12');
  pupil.setAttribute('r', '3');
  svg.append(outline, pupil);
  return svg;
}

function databaseIcon(): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('width', '40');
  svg.setAttribute('height', '40');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '1.5');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of ['M4 5v14c0 1.7 3.6 3 8 3s8-1.3 8-3V5', 'M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3']) {
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  const top = document.createElementNS(ns, 'ellipse');
  for (const [k, v] of [['cx', '12'], ['cy', '5'], ['rx', '8'], ['ry', '3']] as const) top.setAttribute(k, v);
  svg.append(top);
  return svg;
}

function div(className: string, text?: string): HTMLDivElement {
  const node = document.createElement('div');
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// ---- rendering ----

/** The "Database Neurons" panel, one item per neuron in list order. */
export function renderWorkspaceDatabasePanel(): void {
  const list = byId('ws-database-list');
  if (!list) return;
  list.replaceChildren();
  if (workspaceState.neurons.length === 0) {
    const empty = div('ws-empty-state');
    empty.append(databaseIcon(), div('ws-empty-text', emptyPanelText(!!workspaceState.databasePath)));
    list.append(empty);
    return;
  }
  for (const neuron of workspaceState.neurons) list.append(neuronItem(neuron));
}

function neuronItem(neuron: NeuronSummary): HTMLElement {
  const selected = workspaceState.selectedNeuronIds.has(neuron.id);
  const item = div(selected ? 'ws-neuron-item selected' : 'ws-neuron-item');
  item.dataset.neuronId = String(neuron.id);
  item.dataset.sourceFile = neuron.sourceFile ?? '';

  const box = document.createElement('input');
  box.type = 'checkbox';
  box.className = 'ws-neuron-checkbox';
  box.checked = selected;

  const info = div('ws-neuron-info');
  info.append(div('ws-neuron-name', neuron.name));
  if (neuron.species || neuron.brainRegion) info.append(div('ws-neuron-meta', metadataLine(neuron)));
  info.append(div('ws-neuron-structures', countOf(neuron.numStructures, 'structure')));
  const missing = !!neuron.sourceFile && !neuron.sourceFileExists;
  if (missing) {
    const warning = div('ws-neuron-missing', 'Source file not found');
    warning.title = `Original file: ${neuron.sourceFile}\nUse "Relocate Files" to update paths.`;
    info.append(warning);
  }

  const view = document.createElement('button');
  view.type = 'button';
  view.className = 'ws-view-btn';
  view.title = missing ? 'Source file not found - relocate files first' : 'View in 3D';
  view.style.opacity = missing ? '0.3' : '0.7';
  view.append(eyeIcon());
  view.addEventListener('mouseenter', () => {
    view.style.opacity = '1';
  });
  view.addEventListener('mouseleave', () => {
    view.style.opacity = '0.7';
  });
  view.addEventListener('click', (event) => {
    event.stopPropagation();
    void viewNeuron(neuron);
  });

  item.append(box, info, view);
  item.addEventListener('click', (event) => {
    if (event.target !== box) box.checked = !box.checked;
    if (box.checked) workspaceState.selectedNeuronIds.add(neuron.id);
    else workspaceState.selectedNeuronIds.delete(neuron.id);
    item.classList.toggle('selected', box.checked);
    updateWorkspaceSelectionState();
  });
  item.addEventListener('dblclick', () => void viewNeuron(neuron));
  return item;
}

/** Opens a stored neuron in the 3-D viewer, from its stored rows. */
export async function viewNeuron(neuron: NeuronSummary): Promise<void> {
  log.info('workspace', 'Viewing neuron from DB', { id: neuron.id, name: neuron.name });
  showNotification(`Loading ${neuron.name}...`, 'info');
  const loaded = await loadNeuronFromDB(neuron.id);
  if (loaded) showNotification(`Loaded ${neuron.name} in 3D viewer`, 'success');
}

export function updateWorkspaceSelectionState(): void {
  const selected = workspaceState.selectedNeuronIds.size;
  const total = workspaceState.neurons.length;
  setEnabled('ws-delete-btn', selected > 0);
  setEnabled('ws-edit-metadata-btn', selected > 0);
  setEnabled('ws-select-all-db-btn', total > 0);
  setText('ws-database-count', selectionCountText(selected, total));
  updateDirectorySelectionState();
}

function updateLoadingPageStatus(): void {
  const path = workspaceState.databasePath;
  byId('ws-workflow-database')?.classList.toggle('active', !!path);
  setShown('ws-db-status-area', !!path);
  setShown('ws-db-loaded-actions', !!path);
  if (path) {
    setText('ws-db-status-text', 'Database loaded');
    setText('ws-db-path-text', databaseLabel(path));
    setText('ws-db-stats-text', countOf(workspaceState.neurons.length, 'neuron'));
  }
}

export function updateWorkspaceToolbarStatus(): void {
  updateLoadingPageStatus();
  const path = workspaceState.databasePath;
  // Without an open database there is nothing to close, save or merge into.
  setShown('ws-close-db-toolbar-btn', !!path);
  setShown('ws-save-db-btn', !!path);
  setShown('ws-merge-db-btn', !!path);
  setText(
    'ws-database-status',
    path ? databaseLabel(path) + (workspaceState.hasUnsavedChanges ? ' *' : '') : 'No database',
  );
  setEnabled('ws-save-db-btn', workspaceState.hasUnsavedChanges);
  setEnabled('ws-merge-db-btn', !!path);
  setEnabled('ws-import-file-to-db-btn', !!path);
  setEnabled('ws-import-files-to-db-btn', !!path);
  setEnabled('ws-edit-metadata-btn', workspaceState.selectedNeuronIds.size > 0);
}

/** The database summary's neuron list. */
export function renderPostDbNeuronList(): void {
  const list = byId('ws-post-db-neuron-list');
  if (!list) return;
  list.replaceChildren();
  if (workspaceState.neurons.length === 0) {
    list.append(div('ws-post-db-empty', EMPTY_SUMMARY_TEXT));
    return;
  }
  for (const neuron of workspaceState.neurons) {
    const row = div('ws-post-db-row');
    const text = div('ws-post-db-row-text');
    text.append(div('ws-post-db-row-name', neuron.name));
    const line = metadataLine(neuron);
    if (line) text.append(div('ws-post-db-row-meta', line));
    row.append(text, div('ws-post-db-badge', countOf(neuron.numStructures, 'structure')));
    list.append(row);
  }
}

export function showPostDbView(): void {
  setShown('ws-start-section', false);
  setShown('ws-post-db-section', true);
  setText('ws-post-db-name', summaryLabel(workspaceState.databasePath));
  setText('ws-post-db-stats', countOf(workspaceState.neurons.length, 'neuron'));
  renderPostDbNeuronList();
}

export function hidePostDbView(): void {
  setShown('ws-post-db-section', false);
  setShown('ws-start-section', true);
  updateLoadingPageStatus();
}

export function switchWorkspacePage(page: string): void {
  const data = page === 'data';
  setShown('ws-loading-page', !data);
  setShown('ws-data-page', data);
  if (data) {
    renderWorkspaceDirectoryPanel();
    renderWorkspaceDatabasePanel();
    updateWorkspaceSelectionState();
    updateWorkspaceToolbarStatus();
  } else if (workspaceState.databasePath) {
    showPostDbView();
  } else {
    hidePostDbView();
  }
}

export function restoreWorkspaceView(): void {
  if (workspaceState.databasePath) showPostDbView();
  updateWorkspaceToolbarStatus();
}

// ---- the neuron list ----

// The reads of the neuron list asked for and the latest one shown: an older answer that arrives
// after a newer one is not shown over it.
let listReadsAsked = 0;
let listReadShown = 0;

/**
 * Reloads the neuron list of the database the page shows (or of `database`, the one the back end has
 * open, while the page may not show it yet); true when it was reloaded. With no database there is
 * nothing to read. The read names its database, so that the back end answers from no other: a read
 * waiting behind long work may come after a Close that waited too, and with no database open the back
 * end would answer from its default database file (making it when missing). A failure is only
 * logged. An answer that arrives once the page shows another database, or none, is dropped.
 */
export async function refreshWorkspaceNeurons(database = workspaceState.databasePath): Promise<boolean> {
  if (database === null) return false;
  const read = ++listReadsAsked;
  const shown = { ...shownDatabaseMark(), path: database };
  let neurons: NeuronSummary[];
  try {
    const result = await invokeCommand('list_neurons_db', { databasePath: database });
    neurons = result.neurons ?? [];
  } catch (error) {
    if (stillShows(shown)) log.error('workspace', 'Error loading neurons', { error: errorText(error) });
    return false;
  }
  if (!stillShows(shown) || read < listReadShown) return false;
  listReadShown = read;
  showNeuronList(neurons);
  return true;
}

/** The stored neuron id of the page's selection; null when it is a file or nothing. */
function selectedStoredNeuron(): number | null {
  const path = selection.path;
  if (!path?.startsWith('db:')) return null;
  const id = parseInt(path.split(':')[1] ?? '', 10);
  return Number.isFinite(id) ? id : null;
}

/**
 * Hands the open database's neurons to every view that lists them. A selected stored neuron that
 * the list no longer holds (deleted, or its database closed) leaves the views with the selection.
 */
export function showNeuronList(neurons: NeuronSummary[]): void {
  const kept = new Set(neurons.map((n) => n.id));
  const removed = workspaceState.neurons.map((n) => n.id).filter((id) => !kept.has(id));
  workspaceState.neurons = neurons;
  workspaceState.selectedNeuronIds.clear();
  appState.dbNeurons = neurons;
  eqViewerState.neurons = neurons;
  const shown = selectedStoredNeuron();
  if (shown !== null && !neurons.some((n) => n.id === shown)) forgetSelection();
  window.eqPopulateNeuronList?.();
  syncDatabaseDropdowns();
  window.populateColorByFromNeurons?.(neurons);
  window.populateHexBoxPlotFilters?.(neurons);
  renderWorkspaceDatabasePanel();
  renderPostDbNeuronList();
  updateWorkspaceSelectionState();
  announceNeuronsRemoved(removed);
  announceStoredDataChanged({ kind: 'neurons', removedNeuronIds: removed, path: null });
}

// ---- open, create, save, close ----

/**
 * The page takes `path` as the open database (null: none), with no unsaved changes; what it showed of
 * the database that was open goes: its colours, neurons, selection, plots and offer.
 */
function switchShownDatabase(path: string | null, isInMemory = false): void {
  window.clearDynamicColors?.();
  workspaceState.databasePath = path;
  workspaceState.hasUnsavedChanges = false;
  appState.isInMemoryDb = isInMemory;
  // The old database's neurons are not "removed" from the new one: the views hear one change.
  workspaceState.neurons = [];
  announceDatabaseChanged();
  setShown('ws-eq-confirm', false);
  showNeuronList([]);
}

export async function handleWorkspaceOpenDatabase(): Promise<void> {
  const failed = (error: unknown): void => {
    log.error('workspace', 'Error opening database', { error: errorText(error) });
    showNotification(`Error opening database: ${errorText(error)}`, 'error');
  };
  let path: string | null;
  try {
    path = await invokeCommand('select_database_file');
  } catch (error) {
    failed(error);
    return;
  }
  if (!path) return;
  const ownSwitch = beginOwnDatabaseSwitch();
  try {
    try {
      await invokeCommand('open_database', { dbPath: path });
    } catch (error) {
      failed(error);
      return;
    }
    switchShownDatabase(path);
  } finally {
    ownSwitch();
  }
  // Another page switched the database again meanwhile: this page shows that one now.
  const shown = shownDatabaseMark();
  if (shown.path !== path) return;
  await refreshWorkspaceNeurons();
  // The read waits behind work that holds the database, which a switch of another page may follow.
  if (!stillShows(shown)) return;
  updateWorkspaceToolbarStatus();
  updateSubpageDirectoryInfo(currentViewName());
  const count = workspaceState.neurons.length;
  showNotification(`Opened database with ${count} neuron(s)`, 'success');
  showPostDbView();
  if (count > 0) await checkAndOfferEQComputation();
}

/**
 * The question asked before another database replaces the open one. Every change is written to the
 * file as it is made, so closing loses none: the question says so rather than warn of a loss.
 */
export function replaceQuestion(openPath: string, unsaved: boolean): string {
  const name = databaseLabel(openPath);
  return unsaved
    ? `Your changes are already written to ${name}. Close it and create a new database?`
    : `Close ${name} and create a new database?`;
}

/** The question asked before closing a database marked as changed: its changes stay in the file. */
export function closeQuestion(openPath: string): string {
  return `Your changes are already written to ${databaseLabel(openPath)} and stay there. Close it?`;
}

/** The back end's status of the open database; null when it cannot be read. */
async function databaseStatus(): Promise<DatabaseStatus | null> {
  try {
    return await invokeCommand('get_database_status');
  } catch (error) {
    log.warn('workspace', 'Could not read the database status', { error: errorText(error) });
    return null;
  }
}

/** Unsaved changes of the open database, by the page's mark or the back end's flag. */
async function hasAnyUnsavedChanges(): Promise<boolean> {
  if (workspaceState.hasUnsavedChanges) return true;
  return (await databaseStatus())?.hasUnsavedChanges ?? false;
}

export async function handleWorkspaceNewDatabase(): Promise<void> {
  const open = workspaceState.databasePath;
  if (open && !(await askConfirmation(replaceQuestion(open, await hasAnyUnsavedChanges())))) return;
  let path: string | null;
  const ownSwitch = beginOwnDatabaseSwitch();
  try {
    try {
      path = await invokeCommand('create_database_file');
    } catch (error) {
      log.error('workspace', 'Error creating database', { error: errorText(error) });
      showNotification(`Error creating database: ${errorText(error)}`, 'error');
      return;
    }
    if (!path) return;
    switchShownDatabase(path);
  } finally {
    ownSwitch();
  }
  if (workspaceState.databasePath !== path) return;
  updateWorkspaceToolbarStatus();
  updateSubpageDirectoryInfo(currentViewName());
  showNotification('Created new database - you can now import files', 'success');
  showPostDbView();
}

export async function handleWorkspaceSaveDatabase(): Promise<void> {
  if (!workspaceState.databasePath) return;
  try {
    await invokeCommand('clear_database_changes');
  } catch (error) {
    showNotification(`Error saving database: ${errorText(error)}`, 'error');
    return;
  }
  workspaceState.hasUnsavedChanges = false;
  updateWorkspaceToolbarStatus();
  showNotification('Database saved', 'success');
}

/** Closes the open database; true when it was closed. */
export async function handleWorkspaceCloseDatabase(): Promise<boolean> {
  if (!workspaceState.databasePath) return false;
  // The back end keeps a mark of its own (a relocation sets it); either one asks.
  const open = workspaceState.databasePath;
  const unsaved = await hasAnyUnsavedChanges();
  if (unsaved && !(await askConfirmation(closeQuestion(open)))) return false;
  const ownSwitch = beginOwnDatabaseSwitch();
  try {
    try {
      // The changes are in the file already; the back end refuses to close while its mark is set.
      if (unsaved) await invokeCommand('clear_database_changes');
      await invokeCommand('close_database');
    } catch (error) {
      showNotification(`Error closing database: ${errorText(error)}`, 'error');
      return false;
    }
    switchShownDatabase(null);
  } finally {
    ownSwitch();
  }
  if (workspaceState.databasePath !== null) return true;
  updateSubpageDirectoryInfo(currentViewName());
  updateWorkspaceToolbarStatus();
  hidePostDbView();
  showNotification('Database closed', 'success');
  return true;
}

/** The notice of a change of database that another page made. */
export function otherPageChangeText(change: DatabaseChanged): string {
  const name = change.path ? databaseLabel(change.path) : '';
  switch (change.change) {
    case 'open':
      return `Another window opened the database ${name}`;
    case 'create':
      return `Another window created the database ${name}`;
    case 'save_as':
      return `Another window saved the database as ${name}`;
    case 'load_directory':
      return `Another window loaded the folder ${name} as the database`;
    default:
      return 'Another window closed the database';
  }
}

/**
 * Shows the database that another page made the open one (or none, once it closed it), as this
 * page shows its own change: what it showed of the old database goes, the new one's neurons are
 * listed, and its toolbar, summary and views name it. Its state is set before the first await, so
 * that an action of this page that follows already works on the new database.
 */
export async function followDatabaseChange(change: DatabaseChanged): Promise<void> {
  switchShownDatabase(change.path, change.path !== null && change.isInMemory);
  updateWorkspaceToolbarStatus();
  updateSubpageDirectoryInfo(currentViewName());
  showNotification(otherPageChangeText(change), 'info');
  if (!change.path) {
    hidePostDbView();
    return;
  }
  showPostDbView();
  const shown = shownDatabaseMark();
  await refreshWorkspaceNeurons();
  if (!stillShows(shown)) return;
  updateWorkspaceToolbarStatus();
  showPostDbView();
}

function handleSelectAll(): void {
  const all = workspaceState.neurons;
  if (all.length === 0) return;
  if (all.every((n) => workspaceState.selectedNeuronIds.has(n.id))) workspaceState.selectedNeuronIds.clear();
  else for (const n of all) workspaceState.selectedNeuronIds.add(n.id);
  renderWorkspaceDatabasePanel();
  updateWorkspaceSelectionState();
}

// ---- import into the open database ----

async function importIntoDatabase(several: boolean): Promise<void> {
  if (!workspaceState.databasePath) {
    showNotification('No database is currently open', 'error');
    return;
  }
  let result: ImportDirectoryResult;
  let shown: ShownDatabaseMark;
  try {
    let paths: string[];
    if (several) {
      paths = (await invokeCommand('select_swc_files')) ?? [];
    } else {
      const one = await invokeCommand('select_swc_file');
      paths = one ? [one] : [];
    }
    if (paths.length === 0) return;
    // The file dialog may have stayed open while another page closed the database or opened another.
    shown = shownDatabaseMark();
    const databasePath = shown.path;
    if (!databasePath) {
      showNotification('No database is currently open', 'error');
      return;
    }
    hideFileReport();
    showNotification(several ? `Importing ${paths.length} file(s)...` : 'Importing file...', 'info');
    // Named, so that the files never go into a database another page opened meanwhile.
    result = await invokeCommand('import_swc_files_to_db', { filePaths: paths, databasePath });
  } catch (error) {
    showNotification(`${several ? 'Failed to import files' : 'Failed to import file'}: ${errorText(error)}`, 'error');
    return;
  }
  showFileReport('Files not imported', importReportLines(result.skipped ?? [], result.errors ?? [], result.error));
  if (result.success) {
    const summary = importSummary(result, several);
    showNotification(summary.text, summary.type);
  } else {
    showNotification(result.error || 'Import failed', 'error');
  }
  // The page stays usable while the import runs: a Close pressed meanwhile waits for it, and then the
  // page shows no database (or another one) to list or to offer the computation for.
  const next = importFollowUp(result, await stillShowsOnceSwitched(shown));
  if (!next.list) return;
  await refreshWorkspaceNeurons(shown.path);
  if (!stillShows(shown)) return;
  renderPostDbNeuronList();
  updateWorkspaceToolbarStatus();
  if (next.offer) await checkAndOfferEQComputation();
}

export const handleImportFileToDatabase = (): Promise<void> => importIntoDatabase(false);
export const handleImportFilesToDatabase = (): Promise<void> => importIntoDatabase(true);

// ---- evolving quadrics ----

// The last check of missing evolving quadrics asked for: an older answer never overwrites a newer one.
let eqCheckTurn = 0;

/**
 * Counts the structures of the database the page shows that miss their evolving quadrics; null when
 * the page shows none, or another one by the time of the answer (the offer would be of a database it
 * does not show), or a later check was asked for. The check names the database, as the list's read.
 */
async function countMissingEQ(): Promise<EvolvingQuadricCheck | null> {
  const shown = shownDatabaseMark();
  if (shown.path === null) return null;
  const turn = ++eqCheckTurn;
  try {
    const check = await invokeCommand('check_evolving_quadrics', { databasePath: shown.path });
    return turn === eqCheckTurn && stillShows(shown) ? check : null;
  } catch (error) {
    if (turn !== eqCheckTurn || !stillShows(shown)) return null;
    throw error;
  }
}

function offerText(check: EvolvingQuadricCheck): string {
  return `${check.missingCount} structure(s) are missing evolving quadric data. Compute now?`;
}

export async function checkAndOfferEQComputation(): Promise<void> {
  try {
    const check = await countMissingEQ();
    if (!check?.hasMissingData) return;
    setText('ws-eq-confirm-text', offerText(check));
    setShown('ws-eq-confirm', true);
  } catch (error) {
    log.warn('workspace', 'Could not check EQ status', { error: errorText(error) });
  }
}

/**
 * A shown offer states what is missing now: after every change of the stored neurons it asks again,
 * and goes when nothing is missing (neurons deleted, or their quadrics computed elsewhere).
 */
async function recountEQOffer(): Promise<void> {
  if (byId('ws-eq-confirm')?.style.display === 'none') return;
  try {
    const check = await countMissingEQ();
    if (!check) return;
    if (check.hasMissingData) setText('ws-eq-confirm-text', offerText(check));
    else setShown('ws-eq-confirm', false);
  } catch (error) {
    log.warn('workspace', 'Could not check EQ status', { error: errorText(error) });
    setShown('ws-eq-confirm', false);
  }
}

export async function handleRecomputeEvolvingQuadrics(force = false): Promise<void> {
  if (!workspaceState.databasePath) {
    showNotification('No database open. Please open a database first.', 'warning');
    return;
  }
  if (workspaceState.neurons.length === 0) {
    showNotification('No neurons in database. Import some files first.', 'warning');
    return;
  }
  await runEQComputation(force);
}

export const handleForceRecomputeEvolvingQuadrics = (): Promise<void> => handleRecomputeEvolvingQuadrics(true);

/** Shows one "pq-progress" event in the progress modal. */
export function showPqProgress(p: PqProgress): void {
  setProgressPercent(progressPercent(p.current, p.total));
  setProgressCount(`${p.current} / ${p.total}`);
  setProgressText('Processing structures...');
  setProgressFile(p.currentNeuron);
}

export async function runEQComputation(forceRecompute = false): Promise<void> {
  const shown = shownDatabaseMark();
  // The views hear of what the run stored (also when it stopped part way) while the page still shows
  // the database it stored into; they forgot what they showed of it when it was closed or replaced.
  const announceStored = async (): Promise<void> => {
    if (await stillShowsOnceSwitched(shown)) announceStoredDataChanged({ kind: 'neurons', removedNeuronIds: [], path: null });
  };
  setShown('ws-eq-confirm', false);
  setProgressTitle('Computing Evolving Quadrics');
  startIndeterminateLoader();
  setMascotState('curious');
  showProgressModal();
  setProgressPercent(0);
  setProgressText('Preparing...');
  setProgressCount('');
  setProgressFile('');
  const stopRotation = rotatePhaseMessages('computing_quadrics');
  resetStopButton();

  const args = recomputeArgs(
    {
      criterion: controlValue('eq-criterion'),
      quadricMode: controlValue('eq-quadric-mode'),
      wLength: controlValue('eq-w-length'),
      wStraightness: controlValue('eq-w-straightness'),
      wCentrality: controlValue('eq-w-centrality'),
      wRadius: controlValue('eq-w-radius'),
    },
    forceRecompute,
  );

  let result: RecomputeEvolvingResult;
  try {
    result = await withProgress(
      'pq-progress',
      showPqProgress,
      () => invokeCommand('recompute_evolving_quadrics', args),
    );
  } catch (error) {
    stopRotation();
    hideProgressModal();
    setMascotState('sad');
    showNotification(`EQ computation failed: ${errorText(error)}`, 'error');
    await announceStored();
    return;
  }
  stopRotation();
  setProgressPercent(100);
  setProgressCount(`${result.structuresProcessed} / ${result.totalStructures}`);
  setProgressPhase('');
  if (result.success) {
    setMascotState('happy');
    setProgressText(recomputeDoneText(result));
    showNotification(recomputeNotice(result), 'success');
  } else {
    setMascotState('sad');
    setProgressText(result.error || 'Computation was cancelled');
    showNotification(result.error || 'EQ computation cancelled', 'warning');
  }
  setTimeout(hideProgressModal, EQ_MODAL_CLOSE_MS);
  await announceStored();
}

// ---- wiring ----

type Binder = () => void;
const extraBinders: Binder[] = [];

/** Lets the maintenance actions bind their buttons when the panel is set up. */
export function registerPanelBinder(binder: Binder): void {
  extraBinders.push(binder);
}

/** Binds a click handler once: a bound element carries data-listener-attached. */
export function bindOnce(id: string, handler: () => unknown): void {
  const node = byId(id);
  if (!node || node.dataset.listenerAttached) return;
  node.dataset.listenerAttached = 'true';
  node.addEventListener('click', () => {
    const result = handler();
    if (result instanceof Promise) {
      result.catch((error: unknown) => log.error('workspace', 'Action failed', { id, error: errorText(error) }));
    }
  });
}

/**
 * After a reload of the page the back end may still hold a database open: the page shows it again
 * instead of offering to open one, as every page shows the database the back end has open (a loaded
 * folder's in-memory database too, named by its folder).
 */
export async function restoreOpenDatabase(): Promise<void> {
  if (workspaceState.databasePath) return;
  const status = await databaseStatus();
  if (!status?.isOpen || !status.path || workspaceState.databasePath) return;
  workspaceState.databasePath = status.path;
  workspaceState.hasUnsavedChanges = status.hasUnsavedChanges;
  appState.isInMemoryDb = status.isInMemory;
  const shown = shownDatabaseMark();
  await refreshWorkspaceNeurons();
  // Closed or replaced while the list was read (the read waits behind work that holds the database).
  if (!stillShows(shown)) return;
  updateWorkspaceToolbarStatus();
  updateSubpageDirectoryInfo(currentViewName());
  showPostDbView();
  // As after opening it: stored neurons without their evolving quadrics are offered the computation.
  if (workspaceState.neurons.length > 0) await checkAndOfferEQComputation();
}

export async function initWorkspacePanel(): Promise<void> {
  bindOnce('ws-open-db-btn', handleWorkspaceOpenDatabase);
  bindOnce('ws-change-db-btn', handleWorkspaceOpenDatabase);
  bindOnce('ws-new-db-btn', handleWorkspaceNewDatabase);
  bindOnce('ws-save-db-btn', handleWorkspaceSaveDatabase);
  bindOnce('ws-post-save-db-btn', handleWorkspaceSaveDatabase);
  bindOnce('ws-close-db-btn', handleWorkspaceCloseDatabase);
  bindOnce('ws-close-db-toolbar-btn', handleWorkspaceCloseDatabase);
  bindOnce('ws-post-close-db-btn', async () => {
    try {
      await handleWorkspaceCloseDatabase();
    } finally {
      hidePostDbView();
    }
  });
  bindOnce('ws-resume-db-btn', showPostDbView);
  bindOnce('ws-back-to-start-btn', hidePostDbView);
  bindOnce('ws-continue-data-btn', () => switchWorkspacePage('data'));
  bindOnce('ws-back-btn', () => switchWorkspacePage('loading'));
  bindOnce('ws-select-all-db-btn', handleSelectAll);
  bindOnce('ws-recompute-eq-btn', () => handleRecomputeEvolvingQuadrics());
  bindOnce('ws-import-file-to-db-btn', handleImportFileToDatabase);
  bindOnce('ws-import-files-to-db-btn', handleImportFilesToDatabase);
  bindOnce('ws-eq-confirm-yes', () => runEQComputation());
  bindOnce('ws-eq-confirm-no', () => setShown('ws-eq-confirm', false));
  bindOnce('ws-file-report-close', hideFileReport);
  bindStopButton();
  for (const binder of extraBinders) binder();
  renderWorkspaceDirectoryPanel();
  renderWorkspaceDatabasePanel();
  updateWorkspaceSelectionState();
  updateWorkspaceToolbarStatus();
  await restoreOpenDatabase();
}

/** Publishes the panel's functions on the window for the other views and the navigation. */
export function installWorkspaceDatabase(): void {
  window.addEventListener(STORED_DATA_CHANGED, () => void recountEQOffer());
  window.initWorkspacePanel = initWorkspacePanel;
  window.restoreWorkspaceView = restoreWorkspaceView;
  window.switchWorkspacePage = switchWorkspacePage;
  window.refreshWorkspaceNeurons = refreshWorkspaceNeurons;
  window.updateWorkspaceSelectionState = updateWorkspaceSelectionState;
  window.updateWorkspaceToolbarStatus = updateWorkspaceToolbarStatus;
  window.renderWorkspaceDatabasePanel = renderWorkspaceDatabasePanel;
  window.handleRecomputeEvolvingQuadrics = () => handleRecomputeEvolvingQuadrics();
  window.handleForceRecomputeEvolvingQuadrics = handleForceRecomputeEvolvingQuadrics;
  window.runEQComputation = runEQComputation;
  window.checkAndOfferEQComputation = checkAndOfferEQComputation;
}
