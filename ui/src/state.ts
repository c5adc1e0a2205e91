// The page's shared state: the shell handles (desktop or browser mode) and the records that all
// views read and write. This is the only module that knows how the page reaches the back end.
import type {
  DendriteData,
  ImportBatch,
  IntersectionInfo,
  LoadedFile,
  MergeConflict,
  MetadataPreview,
  NeuronData,
  NeuronSummary,
  PathPersistentCurve,
  PersistentCurve,
  StructureInfo,
} from './types/boundary';
import type { EventEnvelope, SaveDialogOptions, ShellInterface, Unlisten } from './types/shell';

export type RawInvoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
export type RawListen = <P = unknown>(
  event: string,
  handler: (envelope: EventEnvelope<P>) => void,
) => Promise<Unlisten>;

function findShell(): ShellInterface | null {
  if (typeof window === 'undefined') return null;
  const shell = (window as unknown as { __SELVANE_SHELL__?: ShellInterface }).__SELVANE_SHELL__;
  return shell ?? null;
}

const shell = findShell();

/** True when the desktop shell has injected its script interface. */
export const isRunningInDesktop: boolean =
  typeof window !== 'undefined' && Object.prototype.hasOwnProperty.call(window, '__SELVANE_SHELL__');

export const invoke: RawInvoke | null = shell ? (cmd, args) => shell.invoke(cmd, args ?? {}) : null;
export const listen: RawListen | null = shell ? (event, handler) => shell.listen(event, handler) : null;

if (typeof console !== 'undefined' && typeof window !== 'undefined') {
  console.info(
    isRunningInDesktop ? '[INFO] [js:state] Running in desktop mode' : '[INFO] [js:state] Running in browser/web mode',
  );
}

export interface IntersectionPoint {
  x: number;
  y: number;
  z: number;
  index: number;
}

export interface AppState {
  loadedDirectory: string | null;
  /** The data loader's files (records) or plain path texts. */
  loadedFiles: (LoadedFile | string)[];
  includeSubdirectories: boolean;
  selectedFile: string | null;
  selectedFilePath: string | null;
  selectedDbNeuronId: number | null;
  displayed3DFilePath: string | null;
  displayedDataFilePath: string | null;
  dendriteData: DendriteData | null;
  currentNeuronData: NeuronData | null;
  currentIntersectionsData: IntersectionInfo[];
  intersectionPoints: IntersectionPoint[];
  currentStructureId: string | null;
  dbNeurons: NeuronSummary[];
  dbSearchQuery: string;
  isInMemoryDb: boolean;
  currentDbNeuronId: number | null;
  currentNeuronStructures: StructureInfo[];
  dbSourceFile: string | null;
}

export const appState: AppState = {
  loadedDirectory: null,
  loadedFiles: [],
  includeSubdirectories: false,
  selectedFile: null,
  selectedFilePath: null,
  selectedDbNeuronId: null,
  displayed3DFilePath: null,
  displayedDataFilePath: null,
  dendriteData: null,
  currentNeuronData: null,
  currentIntersectionsData: [],
  intersectionPoints: [],
  currentStructureId: null,
  dbNeurons: [],
  dbSearchQuery: '',
  isInMemoryDb: false,
  currentDbNeuronId: null,
  currentNeuronStructures: [],
  dbSourceFile: null,
};

/**
 * The neuron every view shows and computes on, and which of its compartments. `path` is a file path
 * or, for a stored neuron, "db:<neuron id>:<structure id of its whole tree>"; the compartments are
 * the names the commands take (empty: the whole tree). Views read it here and hear of each change
 * through the window event "selectionChanged" ({neuronChanged, compartmentsChanged}), so that no
 * view keeps showing what belonged to a previous choice.
 */
export interface Selection {
  path: string | null;
  name: string;
  compartments: string[];
}

export const selection: Selection = { path: null, name: '', compartments: [] };

export const SELECTION_CHANGED = 'selectionChanged';

export interface SelectionChange {
  neuronChanged: boolean;
  compartmentsChanged: boolean;
}

function announce(change: SelectionChange): void {
  if (typeof window === 'undefined' || typeof CustomEvent === 'undefined') return;
  window.dispatchEvent(new CustomEvent<SelectionChange>(SELECTION_CHANGED, { detail: change }));
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

/** Makes a neuron the page's selection (its whole tree unless compartments are given). */
export function selectNeuron(path: string | null, name: string, compartments: readonly string[] = []): void {
  const neuronChanged = path !== selection.path;
  const compartmentsChanged = !sameList(compartments, selection.compartments);
  selection.path = path;
  selection.name = path === null ? '' : name;
  selection.compartments = [...compartments];
  appState.selectedFilePath = path;
  if (neuronChanged || compartmentsChanged) announce({ neuronChanged, compartmentsChanged });
}

/**
 * Empties the page's selection and forgets the stored neuron it pointed at (its structures and
 * compartment figures), so that nothing of it is reused for a neuron of another database that
 * happens to carry the same id. Every view hears of it as a change of neuron.
 */
export function forgetSelection(): void {
  appState.selectedFile = null;
  appState.selectedDbNeuronId = null;
  appState.currentDbNeuronId = null;
  appState.currentNeuronStructures = [];
  appState.currentStructureId = null;
  appState.currentNeuronData = null;
  appState.dbSourceFile = null;
  selectNeuron(null, '');
}

/**
 * What the views that draw the database (plots, neuron lists, population results) hear through the
 * window event "databaseChanged": another database replaced the open one or it was closed
 * (`removedNeuronIds` null: everything they show is gone), or neurons left the open database
 * (deleted, or replaced by a merge or a duplicate resolution): what they show of those is gone.
 */
export const DATABASE_CHANGED = 'databaseChanged';

export interface DatabaseChange {
  removedNeuronIds: number[] | null;
}

function announceDatabaseChange(change: DatabaseChange): void {
  if (typeof window === 'undefined' || typeof CustomEvent === 'undefined') return;
  window.dispatchEvent(new CustomEvent<DatabaseChange>(DATABASE_CHANGED, { detail: change }));
}

/** The change an event "databaseChanged" tells of (one without a detail: another database). */
export function databaseChangeOf(event: Event): DatabaseChange {
  const detail = (event as CustomEvent<DatabaseChange | null>).detail;
  return { removedNeuronIds: Array.isArray(detail?.removedNeuronIds) ? detail.removedNeuronIds : null };
}

// Counts the changes of database. A read of the stored neurons asked for before the latest change
// may be answered after it (calls answer in any order, and a close waits behind long work just as
// the read does): such an answer describes a database the page no longer shows.
let databaseTurn = 0;

/** The number of the open database among the page's changes of database; compare it across an await. */
export function currentDatabaseTurn(): number {
  return databaseTurn;
}

/** The database the page shows at one moment: its path (null: none) and its turn among the changes. */
export interface ShownDatabaseMark {
  readonly path: string | null;
  readonly turn: number;
}

export function shownDatabaseMark(): ShownDatabaseMark {
  return { path: workspaceState.databasePath, turn: databaseTurn };
}

/**
 * Whether the page still shows the database it showed at `mark`, with no change of database between
 * (the same file closed and opened again is a change); never when it showed none. Work that waited
 * long (an import, which a Close waits for) goes on with what follows it only while this holds:
 * with no database open, the back end would answer from its default database file.
 */
export function stillShows(mark: ShownDatabaseMark): boolean {
  return mark.path !== null && mark.turn === databaseTurn && mark.path === workspaceState.databasePath;
}

/** Another database replaced the open one, or it was closed. The selection is forgotten first. */
export function announceDatabaseChanged(): void {
  databaseTurn += 1;
  forgetSelection();
  announceDatabaseChange({ removedNeuronIds: null });
  announceStoredDataChanged({ kind: 'database', removedNeuronIds: null, path: null });
}

/** These neurons left the open database. */
export function announceNeuronsRemoved(ids: readonly number[]): void {
  if (ids.length > 0) announceDatabaseChange({ removedNeuronIds: [...ids] });
}

/**
 * The selected file was written (a vertex moved and saved): every figure of it is stale. Views hear
 * of it through "storedDataChanged" of kind "file" and compute theirs again or drop them.
 */
export function announceSelectedFileEdited(): void {
  announceStoredDataChanged({ kind: 'file', removedNeuronIds: [], path: selection.path });
}

/**
 * One event for every change of what the views show figures of, so that a view that follows it
 * cannot miss a kind of change: the window event "storedDataChanged". `kind` says what changed:
 * - "database": another database replaced the open one, or it was closed (`removedNeuronIds` null);
 * - "neurons": the open database's neurons or what is stored of them (an import, a metadata edit, a
 *   deletion, a merge, a relocation, a recompute); `removedNeuronIds` lists those that left;
 * - "file": a file on disk was rewritten (`path`; a vertex moved and saved). The path is spelled as
 *   the save named it, which may differ from a view's spelling of the same file: views judge theirs
 *   with `mayBeRewrittenFile` (utils).
 * It is fired after the page's neuron list (`appState.dbNeurons`) holds the change.
 */
export const STORED_DATA_CHANGED = 'storedDataChanged';

export interface StoredDataChange {
  kind: 'database' | 'neurons' | 'file';
  removedNeuronIds: number[] | null;
  path: string | null;
}

export function announceStoredDataChanged(change: StoredDataChange): void {
  if (typeof window === 'undefined' || typeof CustomEvent === 'undefined') return;
  window.dispatchEvent(new CustomEvent<StoredDataChange>(STORED_DATA_CHANGED, { detail: change }));
}

/** The change an event "storedDataChanged" tells of (one without a detail: another database). */
export function storedDataChangeOf(event: Event): StoredDataChange {
  const detail = (event as CustomEvent<StoredDataChange | null>).detail;
  if (!detail || (detail.kind !== 'neurons' && detail.kind !== 'file')) {
    return { kind: 'database', removedNeuronIds: null, path: null };
  }
  return {
    kind: detail.kind,
    removedNeuronIds: Array.isArray(detail.removedNeuronIds) ? detail.removedNeuronIds : [],
    path: typeof detail.path === 'string' ? detail.path : null,
  };
}

/** Chooses compartments of the selected neuron (empty: the whole tree). */
export function selectCompartments(compartments: readonly string[]): void {
  if (sameList(compartments, selection.compartments)) return;
  selection.compartments = [...compartments];
  announce({ neuronChanged: false, compartmentsChanged: true });
}

export interface FileNamePattern {
  id: string;
  name: string;
  pattern: string;
  priority: number;
}

export interface WorkspaceState {
  loadedFiles: LoadedFile[];
  selectedFileIds: Set<string>;
  directoryPath: string | null;
  isRecursive: boolean;
  batches: ImportBatch[];
  databasePath: string | null;
  neurons: NeuronSummary[];
  selectedNeuronIds: Set<number>;
  hasUnsavedChanges: boolean;
  patterns: readonly FileNamePattern[];
  metadataPreview: MetadataPreview[] | null;
  mergeConflicts: MergeConflict[] | null;
  mergeSourcePath: string | null;
}

export const workspaceState: WorkspaceState = {
  loadedFiles: [],
  selectedFileIds: new Set(),
  directoryPath: null,
  isRecursive: false,
  batches: [],
  databasePath: null,
  neurons: [],
  selectedNeuronIds: new Set(),
  hasUnsavedChanges: false,
  patterns: Object.freeze([
    { id: '1', name: 'Species/Region/File', pattern: '{species}/{brain_region}/{filename}.swc', priority: 1 },
    {
      id: '2',
      name: 'Species_Region_Type_ID',
      pattern: '{species}_{brain_region}_{cell_type}_{filename}.swc',
      priority: 2,
    },
    { id: '3', name: 'Dataset/File', pattern: '{*}/{filename}.swc', priority: 3 },
  ]),
  metadataPreview: null,
  mergeConflicts: null,
  mergeSourcePath: null,
};

export type EqViewMode = 'structures' | 'paths' | 'overlay';

export interface EqViewerState {
  neurons: NeuronSummary[];
  selectedNeuronIds: Set<number>;
  currentCurves: PersistentCurve[] | null;
  currentPathCurves: PathPersistentCurve[] | null;
  viewMode: EqViewMode;
  maxPathDepth: number;
  depthFilter: number;
  selectedPathKeys: Set<string>;
  highlightedPathKey: string | null;
}

export const eqViewerState: EqViewerState = {
  neurons: [],
  selectedNeuronIds: new Set(),
  currentCurves: null,
  currentPathCurves: null,
  viewMode: 'structures',
  maxPathDepth: 0,
  depthFilter: 99,
  selectedPathKeys: new Set(),
  highlightedPathKey: null,
};

export type BgMode = 'white' | 'transparent';

export interface VizSettings {
  bgMode: BgMode;
}

export const VIZ_BG_MODE_KEY = 'vizBgMode';

function readStoredBgMode(): BgMode {
  try {
    if (typeof localStorage === 'undefined') return 'white';
    return localStorage.getItem(VIZ_BG_MODE_KEY) === 'transparent' ? 'transparent' : 'white';
  } catch {
    return 'white';
  }
}

export const vizSettings: VizSettings = { bgMode: readStoredBgMode() };

/** Paper (outer) background of charts for the current plot-background setting. */
export function vizBg(): string {
  return vizSettings.bgMode === 'transparent' ? 'rgba(0,0,0,0)' : '#ffffff';
}

/** Plot-area background of charts for the current plot-background setting. */
export function vizPlotBg(): string {
  return vizSettings.bgMode === 'transparent' ? 'rgba(0,0,0,0)' : '#fafafa';
}

/** The shell's native message dialog in desktop mode, the browser's alert otherwise. */
export function showAlert(text: string): void {
  if (shell) shell.dialog.message(text);
  else if (typeof window !== 'undefined') window.alert(text);
}

/** The shell's native save dialog: the chosen path, or null when cancelled or without the shell. */
export async function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  if (!shell?.dialog.save) return null;
  const chosen = await shell.dialog.save(options);
  return typeof chosen === 'string' ? chosen : null;
}

/** The browser view's confirmation dialog (through the shell in desktop mode). */
export async function askConfirmation(text: string): Promise<boolean> {
  if (shell) return shell.dialog.ask(text);
  return typeof window !== 'undefined' ? window.confirm(text) : false;
}
