// The Data Loader's directory side: folders added as import batches, their files and default
// metadata, the selection, the import preview and the import itself with its progress modal and
// Stop button.
import { errorText, invokeCommand } from '../bridge';
import { ownEntry, putEntry } from '../field-values';
import { log } from '../logger';
import { resetAxonLoader, setAxonProgress, setMascotState } from '../neuroscience-helper';
import { appState, listen, shownDatabaseMark, workspaceState } from '../state';
import type {
  AddBatchResult,
  ExtractedMetadata,
  ImportBatch,
  ImportFilesResult,
  ImportProgress,
  LoadedFile,
  MetadataField,
} from '../types/boundary';
import { showNotification } from '../utils';
import { stillShowsOnceSwitched } from './database-follow';
import { showFileReport, type ReportLine } from './file-report';
import { syncFileDropdowns } from './file-selection';

const PROGRESS_MODAL = 'ws-progress-modal';

/** The text the back end adds to an import's errors when the user stopped it. */
export const CANCELLED_ERROR = 'Operation cancelled by user';
/** The start of the text the back end adds when storing stopped for one cause, e.g. a full disk. */
export const STOPPED_PREFIX = 'Import stopped: ';

export const funnyLoadingMessages: Record<string, readonly string[]> = {
  storing: [
    'Carefully filing neurons in the database...',
    'Tucking vertices into their database beds...',
    'Playing Tetris with database rows...',
    'Feeding data to the SQLite monster...',
    'Organizing the neuronal filing cabinet...',
    'Stacking edges like a game of Jenga...',
  ],
  computing_quadrics: [
    'Doing the heavy math (send coffee)...',
    'Eigenvalues go brrr...',
    'Crunching numbers at ludicrous speed...',
    'Summoning the quadric matrix spirits...',
    'Wrestling with linear algebra...',
    'Teaching matrices to decompose politely...',
    'Extracting mathematical essence...',
  ],
  deleting: [
    'Saying goodbye to old friends...',
    'Neurons packing their bags...',
    'Sweeping dendrites under the rug...',
    'Sending neurons to the shadow realm...',
    'Unraveling the neuronal tapestry...',
    'Filing eviction notices for vertices...',
    'Ctrl+Z will not save them now...',
    'Returning neurons to the void...',
    'Neuron recycling in progress...',
  ],
};

export function funnyLoadingMessage(phase: string): string {
  const list = funnyLoadingMessages[phase];
  if (!list || list.length === 0) return '';
  return list[Math.floor(Math.random() * list.length)]!;
}

// ---- metadata helpers ----

/** brain_region -> brainRegion: every underscore followed by a lower-case letter. */
export function camelCaseFieldName(fieldName: string): string {
  return fieldName.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
}

/** The keys the back end stores as fields of their own; any other field travels in `extra`. */
const RECORD_KEYS = ['species', 'brainRegion', 'cellType', 'strain', 'age'] as const;
type RecordKey = (typeof RECORD_KEYS)[number];

function isRecordKey(key: string): key is RecordKey {
  return (RECORD_KEYS as readonly string[]).includes(key);
}

/**
 * The key under which a field's value travels: the record's own key for the five fields the back end
 * keeps apart (brain_region as brainRegion), else the field's name. A custom field is stored under its
 * name, which the metadata editor of stored neurons reads and writes; sent as "experimentId" it was a
 * second key of the field there, shown empty and never cleared.
 */
export function metadataKey(fieldName: string): string {
  const camel = camelCaseFieldName(fieldName);
  return isRecordKey(camel) ? camel : fieldName;
}

/**
 * A metadata value under its key, from the record's own fields or from `extra`; an `extra` value kept
 * under the camelCase spelling of the key (as earlier pages sent it) when there is none under the key.
 */
export function metadataValue(metadata: ExtractedMetadata | null | undefined, key: string): string {
  if (!metadata) return '';
  if (isRecordKey(key)) {
    const value = metadata[key];
    return typeof value === 'string' ? value : '';
  }
  const own = ownEntry(metadata.extra, key);
  if (typeof own === 'string') return own;
  const camel = ownEntry(metadata.extra, camelCaseFieldName(key));
  return typeof camel === 'string' ? camel : '';
}

/**
 * Builds the metadata record the back end reads from camelCase key/value pairs: the five known
 * keys as fields (null when empty), every other non-empty value under its key in `extra`, so that
 * notes and custom fields are kept rather than dropped.
 */
export function buildMetadata(values: [key: string, value: string][], emptyAsNull: boolean): ExtractedMetadata {
  const out: ExtractedMetadata = { extra: {} };
  for (const [key, raw] of values) {
    const value = raw.trim();
    if (isRecordKey(key)) {
      if (value !== '') out[key] = value;
      else if (emptyAsNull) out[key] = null;
    } else if (value !== '') {
      putEntry(out.extra, key, value);
    }
  }
  return out;
}

/** Where a value of the import preview came from: the folder's batch, a file-name pattern, the user. */
export type ValueSource = 'batch' | 'pattern' | 'typed';

export interface PreviewValue {
  value: string;
  source: ValueSource | null;
}

/**
 * The value a preview row starts with for one field: the batch's default when it has one (the user
 * typed it for the whole folder), else the pattern's capture when a pattern matched the whole name,
 * else empty. A guess from a file name never replaces what the user typed.
 */
export function initialPreviewValue(
  key: string,
  batchDefaults: ExtractedMetadata | null | undefined,
  matchedPattern: string | null,
  captured: ExtractedMetadata | null | undefined,
): PreviewValue {
  const fromBatch = metadataValue(batchDefaults, key).trim();
  if (fromBatch !== '') return { value: fromBatch, source: 'batch' };
  const fromPattern = matchedPattern ? metadataValue(captured, key).trim() : '';
  if (fromPattern !== '') return { value: fromPattern, source: 'pattern' };
  return { value: '', source: null };
}

/**
 * A preview row's override: every non-empty value under its key, and a field the user emptied on
 * purpose as the empty text (it wins over the batch's default like any typed value).
 */
export function rowOverride(values: { key: string; value: string; source: ValueSource | null }[]): ExtractedMetadata {
  const out = buildMetadata(
    values.map((v) => [v.key, v.value]),
    false,
  );
  for (const v of values) {
    if (v.source === 'typed' && v.value.trim() === '' && isRecordKey(v.key)) out[v.key] = '';
  }
  return out;
}

function hasRegionDefaults(batch: ImportBatch | undefined): boolean {
  const m = batch?.defaultMetadata;
  return Boolean(m && (m.species || m.brainRegion));
}

function hasMarkDefaults(batch: ImportBatch | undefined): boolean {
  const m = batch?.defaultMetadata;
  return Boolean(m && (m.species || m.brainRegion || m.cellType));
}

/** One field per key under which its values are sent: a settings file may hold two fields of one
 * name (a field of the user's named like a built-in one), and of two inputs of one key the value
 * typed in one would be dropped. The built-in field is kept, else the first in list order. */
export function distinctFields(
  fields: readonly MetadataField[],
  key: (field: MetadataField) => string = (field) => field.fieldName,
): MetadataField[] {
  const chosen = new Map<string, MetadataField>();
  for (const field of fields) {
    const held = chosen.get(key(field));
    if (!held || (field.isBuiltin && !held.isBuiltin)) chosen.set(key(field), field);
  }
  const kept = new Set(chosen.values());
  return fields.filter((field) => kept.has(field));
}

/** Editable metadata fields: enabled, not "name", one per key, by display order; empty when they
 * cannot be read. */
export async function editableFields(): Promise<MetadataField[]> {
  try {
    const fields = await invokeCommand('get_metadata_fields');
    return distinctFields(
      fields.filter((f) => f.isEnabled && f.fieldName !== 'name'),
      (f) => metadataKey(f.fieldName),
    ).sort((a, b) => a.displayOrder - b.displayOrder);
  } catch (error) {
    log.error('workspace', 'Failed to load metadata fields', { error: errorText(error) });
    return [];
  }
}

// ---- small DOM helpers ----

function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(text: string, className: string, onClick: (e: MouseEvent) => void, title?: string): HTMLButtonElement {
  const b = el('button', className, text);
  b.type = 'button';
  if (title) b.title = title;
  b.addEventListener('click', onClick);
  return b;
}

function bindOnce(id: string, handler: () => void): void {
  const node = byId(id);
  if (!node || node.dataset.listenerAttached) return;
  node.dataset.listenerAttached = 'true';
  node.addEventListener('click', handler);
}

function mirrorFiles(): void {
  appState.loadedFiles = [...workspaceState.loadedFiles];
}

function updateToolbar(): void {
  (window as unknown as { updateWorkspaceToolbarStatus?: () => void }).updateWorkspaceToolbarStatus?.();
}

// ---- the directory panel ----

const collapsedBatches = new Set<string>();

function fileItem(file: LoadedFile): HTMLElement {
  const item = el('div', 'ws-file-item');
  item.dataset.fileId = file.id;
  const selected = workspaceState.selectedFileIds.has(file.id);
  item.classList.toggle('selected', selected);
  if (!file.parsed) item.classList.add('unparsed');
  const box = el('input');
  box.type = 'checkbox';
  box.className = 'ws-file-checkbox';
  box.disabled = !file.parsed;
  box.checked = selected;
  const info = el('div', 'ws-file-info');
  info.append(el('div', 'ws-file-name', file.name), el('div', 'ws-file-path', file.relativePath));
  if (file.parseError) info.append(el('div', 'ws-file-error', file.parseError));
  if (file.vertexCount) info.append(el('div', 'ws-file-stats', `${file.vertexCount} vertices, ${file.edgeCount ?? 0} edges`));
  const batch = workspaceState.batches.find((b) => b.id === file.batchId);
  const m = batch?.defaultMetadata;
  if (m) {
    const labelled: [string, string | null | undefined][] = [
      ['Species: ', m.species],
      ['Region: ', m.brainRegion],
      ['Cell Type: ', m.cellType],
      ['Strain: ', m.strain],
      ['Age: ', m.age],
    ];
    const present = labelled.filter(([, v]) => v);
    if (present.length > 0) {
      const line = el('div', 'ws-file-meta', `[meta] ${present.map(([, v]) => v).join(' | ')}`);
      line.title = `Metadata from folder: ${present.map(([l, v]) => `${l}${v}`).join(', ')}`;
      info.append(line);
    }
  }
  item.append(box, info);
  const toggle = (): void => {
    if (!file.parsed) return;
    if (workspaceState.selectedFileIds.has(file.id)) workspaceState.selectedFileIds.delete(file.id);
    else workspaceState.selectedFileIds.add(file.id);
    const now = workspaceState.selectedFileIds.has(file.id);
    box.checked = now;
    item.classList.toggle('selected', now);
    updateWorkspaceSelectionState();
  };
  box.addEventListener('click', (e) => {
    e.stopPropagation();
    toggle();
  });
  item.addEventListener('click', toggle);
  return item;
}

function batchSection(batch: ImportBatch, files: LoadedFile[]): HTMLElement {
  const section = el('div', 'ws-batch');
  section.dataset.batchId = batch.id;
  const open = !collapsedBatches.has(batch.id);
  const header = el('div', 'ws-batch-header');
  const arrow = el('span', 'ws-batch-toggle', open ? '▼' : '▶');
  const titles = el('div', 'ws-batch-titles');
  const name = el('div', 'ws-batch-name', batch.name);
  name.title = batch.directoryPath;
  const counts = `${batch.parsedCount ?? 0}/${batch.fileCount ?? 0} files${batch.recursive ? ' (recursive)' : ''}`;
  titles.append(name, el('div', 'ws-batch-count', counts));
  const marked = hasMarkDefaults(batch);
  const mark = el('span', 'ws-batch-meta-mark', marked ? '[M]' : '[ ]');
  mark.title = marked ? 'Has batch metadata' : 'No batch metadata';
  const edit = button(
    'Edit',
    'btn btn-secondary btn-xs ws-batch-edit',
    (e) => {
      e.stopPropagation();
      void showBatchMetadataEditor(batch);
    },
    'Edit batch metadata',
  );
  const remove = button(
    'x',
    'btn btn-secondary btn-xs ws-batch-remove',
    (e) => {
      e.stopPropagation();
      void handleRemoveImportBatch(batch.id);
    },
    'Remove this directory',
  );
  header.append(arrow, titles, mark, edit, remove);
  const list = el('div', 'ws-batch-files');
  list.style.display = open ? '' : 'none';
  list.append(...files.map(fileItem));
  header.addEventListener('click', () => {
    if (collapsedBatches.has(batch.id)) collapsedBatches.delete(batch.id);
    else collapsedBatches.add(batch.id);
    const nowOpen = !collapsedBatches.has(batch.id);
    list.style.display = nowOpen ? '' : 'none';
    arrow.textContent = nowOpen ? '▼' : '▶';
  });
  section.append(header, list);
  return section;
}

function folderIcon(): HTMLElement {
  const box = el('div', 'ws-empty-icon');
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  for (const [k, v] of Object.entries({ width: '40', height: '40', viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.5' })) {
    svg.setAttribute(k, v);
  }
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z');
  svg.append(path);
  box.append(svg);
  return box;
}

function addDirectoryButton(): HTMLButtonElement {
  return button('+ Add Directory', 'btn btn-primary btn-sm ws-add-dir-btn', () => void handleAddImportBatch());
}

/** Renders the directory list from the page state, then the panel's buttons and count. */
export function renderWorkspaceDirectoryPanel(): void {
  renderDirectoryList();
  updateWorkspaceSelectionState();
}

function renderDirectoryList(): void {
  const list = byId('ws-directory-list');
  if (!list) return;
  const files = workspaceState.loadedFiles;
  const batches = workspaceState.batches;
  if (files.length === 0) {
    const empty = el('div', 'ws-empty-state');
    empty.append(folderIcon(), el('p', undefined, 'Add directories to see files here'), addDirectoryButton());
    list.replaceChildren(empty);
    return;
  }
  if (batches.length === 0) {
    list.replaceChildren(...files.map(fileItem));
    return;
  }
  const actions = el('div', 'ws-batch-actions');
  actions.append(
    addDirectoryButton(),
    button('Clear All', 'btn btn-secondary btn-sm ws-clear-all-btn', () => void handleClearAllBatches()),
  );
  const nodes: HTMLElement[] = [actions];
  const batchIds = new Set(batches.map((b) => b.id));
  for (const batch of batches) nodes.push(batchSection(batch, files.filter((f) => f.batchId === batch.id)));
  nodes.push(...files.filter((f) => !f.batchId || !batchIds.has(f.batchId)).map(fileItem));
  list.replaceChildren(...nodes);
}

export function directoryCountText(selected: number, total: number, batches: number): string {
  let text = selected > 0 ? `${selected} / ${total} selected` : `${total} files`;
  if (batches > 0) text += ` (${batches} dir${batches > 1 ? 's' : ''})`;
  return text;
}

/** The directory panel's part of the selection state: its buttons and its count label. */
export function updateWorkspaceSelectionState(): void {
  const selected = workspaceState.selectedFileIds.size;
  const importBtn = byId<HTMLButtonElement>('ws-import-btn');
  if (importBtn) importBtn.disabled = !(selected > 0 && workspaceState.databasePath);
  const selectAll = byId<HTMLButtonElement>('ws-select-all-dir-btn');
  if (selectAll) selectAll.disabled = workspaceState.loadedFiles.length === 0;
  const count = byId('ws-directory-count');
  if (count) count.textContent = directoryCountText(selected, workspaceState.loadedFiles.length, workspaceState.batches.length);
}

function handleSelectAllFiles(): void {
  const parsed = workspaceState.loadedFiles.filter((f) => f.parsed);
  const all = parsed.length > 0 && parsed.every((f) => workspaceState.selectedFileIds.has(f.id));
  workspaceState.selectedFileIds = all ? new Set() : new Set(parsed.map((f) => f.id));
  renderWorkspaceDirectoryPanel();
  updateWorkspaceSelectionState();
}

function refreshAfterFileChange(): void {
  mirrorFiles();
  renderWorkspaceDirectoryPanel();
  updateWorkspaceSelectionState();
  updateToolbar();
  syncFileDropdowns();
}

// ---- batch actions ----

export async function handleAddImportBatch(): Promise<void> {
  showNotification('Select one or more directories...', 'info');
  try {
    const paths = await invokeCommand('select_multiple_directories');
    if (!paths || paths.length === 0) return;
    showNotification(
      paths.length === 1 ? `Loading ${paths.length} directory...` : `Loading ${paths.length} directories...`,
      'info',
    );
    const results = await invokeCommand('add_multiple_import_batches', { directories: paths, recursive: false });
    const added: ImportBatch[] = [];
    const errors: string[] = [];
    let parsedTotal = 0;
    for (const result of results) {
      if (result.success && result.batch) {
        workspaceState.batches.push(result.batch);
        workspaceState.loadedFiles.push(...result.files);
        parsedTotal += result.batch.parsedCount ?? 0;
        added.push(result.batch);
      } else {
        errors.push(result.error || 'Unknown error');
      }
    }
    refreshAfterFileChange();
    const report = folderReport(results);
    if (report.length > 0) showFileReport('Files that cannot be imported', report);
    if (added.length > 0) {
      let text = `Added ${added.length} ${added.length === 1 ? 'directory' : 'directories'}: ${parsedTotal} files loaded`;
      if (errors.length > 0) text += ` (${errors.length} failed)`;
      showNotification(text, 'success');
      const first = added[0]!;
      setTimeout(() => void showBatchMetadataEditor(first), 300);
    } else {
      showNotification(`Failed to load directories: ${errors.join(', ')}`, 'error');
    }
  } catch (error) {
    showNotification(`Error adding directories: ${errorText(error)}`, 'error');
  }
}

/** Every file of the added folders that cannot be imported, with the reason, in folder order. */
export function folderReport(results: readonly AddBatchResult[]): ReportLine[] {
  const lines: ReportLine[] = [];
  for (const result of results) {
    const folder = result.batch?.name ?? '';
    const named = (relative: string): string => (folder ? `${folder}/${relative}` : relative);
    for (const file of result.files ?? []) {
      if (!file.parsed) lines.push({ name: named(file.relativePath), reason: file.parseError || 'could not be read' });
    }
    for (const left of result.leftOut ?? []) lines.push({ name: named(left.relativePath), reason: left.reason });
  }
  return lines;
}

export async function handleRemoveImportBatch(batchId: string): Promise<void> {
  try {
    await invokeCommand('remove_import_batch', { batchId });
    workspaceState.batches = workspaceState.batches.filter((b) => b.id !== batchId);
    workspaceState.loadedFiles = workspaceState.loadedFiles.filter((f) => f.batchId !== batchId);
    const remaining = new Set(workspaceState.loadedFiles.map((f) => f.id));
    workspaceState.selectedFileIds = new Set([...workspaceState.selectedFileIds].filter((id) => remaining.has(id)));
    refreshAfterFileChange();
    showNotification('Directory removed', 'success');
  } catch (error) {
    showNotification(`Error removing directory: ${errorText(error)}`, 'error');
  }
}

export async function handleClearAllBatches(): Promise<void> {
  if (workspaceState.batches.length === 0) return;
  if (!window.confirm('Remove all directories and their files?')) return;
  try {
    await invokeCommand('clear_import_batches');
    workspaceState.batches = [];
    workspaceState.loadedFiles = [];
    workspaceState.selectedFileIds = new Set();
    appState.loadedDirectory = null;
    refreshAfterFileChange();
    showNotification('All directories cleared', 'success');
  } catch (error) {
    showNotification(`Error clearing directories: ${errorText(error)}`, 'error');
  }
}

// ---- batch metadata editor ----

const EDITOR_ID = 'ws-batch-metadata-overlay';

function closeBatchEditor(): void {
  byId(EDITOR_ID)?.remove();
  document.removeEventListener('keydown', onEditorKey);
}

function onEditorKey(e: KeyboardEvent): void {
  if (e.key === 'Escape') closeBatchEditor();
}

/**
 * The batch defaults as the back end now holds them, so that the page never shows a value as saved
 * that was not kept; the sent record when the batches cannot be read back.
 */
async function storedBatchMetadata(batchId: string, sent: ExtractedMetadata): Promise<ExtractedMetadata> {
  try {
    const batches = await invokeCommand('get_import_batches');
    return batches.find((b) => b.id === batchId)?.defaultMetadata ?? sent;
  } catch (error) {
    log.warn('workspace', 'Could not read the batches back', { error: errorText(error) });
    return sent;
  }
}

export async function showBatchMetadataEditor(batch: ImportBatch | null | undefined): Promise<void> {
  closeBatchEditor();
  if (!batch?.id) {
    showNotification('Error: Invalid batch data', 'error');
    return;
  }
  const fields = await editableFields();
  closeBatchEditor();
  const overlay = el('div', 'ws-batch-editor-overlay');
  overlay.id = EDITOR_ID;
  const modal = el('div', 'ws-batch-editor');
  const head = el('div', 'ws-batch-editor-header');
  head.append(el('h3', undefined, 'Set Batch Metadata'), button('×', 'modal-close ws-batch-editor-close', closeBatchEditor));
  const name = el('p');
  name.append(el('strong', undefined, batch.name || 'Unknown'));
  const files = batch.fileCount;
  const intro = el('p', 'ws-batch-editor-intro', `Default metadata for ${files} ${files === 1 ? 'file' : 'files'} in this directory.`);
  const form = el('div', 'ws-batch-editor-fields');
  const inputs: [string, HTMLInputElement][] = [];
  for (const field of fields) {
    const key = metadataKey(field.fieldName);
    const label = el('label', 'ws-batch-editor-label', field.displayName);
    const input = el('input');
    input.type = 'text';
    input.dataset.field = key;
    input.placeholder = field.description || field.displayName;
    input.value = metadataValue(batch.defaultMetadata, key);
    label.append(input);
    form.append(label);
    inputs.push([key, input]);
  }
  const save = button('Save Metadata', 'btn btn-primary ws-batch-editor-save', () => {
    const metadata = buildMetadata(
      inputs.map(([key, input]) => [key, input.value]),
      true,
    );
    void (async () => {
      try {
        await invokeCommand('update_batch_metadata', { batchId: batch.id, metadata });
        const stored = await storedBatchMetadata(batch.id, metadata);
        const local = workspaceState.batches.find((b) => b.id === batch.id);
        if (local) local.defaultMetadata = stored;
        batch.defaultMetadata = stored;
        closeBatchEditor();
        renderWorkspaceDirectoryPanel();
        showNotification('Batch metadata saved', 'success');
      } catch (error) {
        showNotification(`Error saving metadata: ${errorText(error)}`, 'error');
      }
    })();
  });
  const footer = el('div', 'ws-batch-editor-footer');
  footer.append(button('Cancel', 'btn btn-secondary ws-batch-editor-cancel', closeBatchEditor), save);
  modal.append(head, name, intro, form, footer);
  overlay.append(modal);
  overlay.addEventListener('click', (e) => {
    if (e.target === overlay) closeBatchEditor();
  });
  document.addEventListener('keydown', onEditorKey);
  document.body.append(overlay);
  inputs[0]?.[1].focus();
}

// ---- the import preview ----

let previewFields: MetadataField[] = [];

function showModal(id: string, visible: boolean): void {
  byId(id)?.classList.toggle('active', visible);
}

export async function handleWorkspaceImport(): Promise<void> {
  const ids = [...workspaceState.selectedFileIds];
  if (ids.length === 0) {
    showNotification('Select files to import', 'error');
    return;
  }
  if (!workspaceState.databasePath) {
    showNotification('Open or create a database first', 'error');
    return;
  }
  const filesById = new Map(workspaceState.loadedFiles.map((f) => [f.id, f]));
  const batchesById = new Map(workspaceState.batches.map((b) => [b.id, b]));
  const allCovered = ids.every((id) => {
    const batchId = filesById.get(id)?.batchId;
    return batchId ? hasRegionDefaults(batchesById.get(batchId)) : false;
  });
  if (allCovered) {
    await executeImport(ids, {}, { extra: {} });
    return;
  }
  try {
    const preview = await invokeCommand('preview_metadata', { patterns: [...workspaceState.patterns] });
    workspaceState.metadataPreview = preview;
    previewFields = await editableFields();
    buildPreviewModal();
    showModal('ws-metadata-modal', true);
  } catch (error) {
    showNotification(`Error previewing metadata: ${errorText(error)}`, 'error');
  }
}

function buildPreviewModal(): void {
  const head = byId('ws-metadata-thead');
  const body = byId('ws-metadata-tbody');
  const globals = byId('ws-global-inputs-container');
  if (!head || !body || !globals) return;
  const headRow = el('tr');
  headRow.append(el('th', undefined, 'File'), el('th', undefined, 'Pattern'));
  for (const field of previewFields) headRow.append(el('th', undefined, field.displayName));
  head.replaceChildren(headRow);

  globals.replaceChildren(
    ...previewFields.map((field) => {
      const input = el('input', 'ws-global-input');
      input.type = 'text';
      input.id = `ws-global-${field.fieldName}`;
      input.dataset.field = metadataKey(field.fieldName);
      input.placeholder = field.displayName;
      return input;
    }),
  );

  const rows: HTMLElement[] = [];
  const filesById = new Map(workspaceState.loadedFiles.map((f) => [f.id, f]));
  const batchesById = new Map(workspaceState.batches.map((b) => [b.id, b]));
  for (const entry of workspaceState.metadataPreview ?? []) {
    if (!workspaceState.selectedFileIds.has(entry.fileId)) continue;
    const batchId = filesById.get(entry.fileId)?.batchId;
    const batchDefaults = batchId ? batchesById.get(batchId)?.defaultMetadata : null;
    const row = el('tr');
    row.dataset.fileId = entry.fileId;
    row.append(el('td', 'ws-preview-file', entry.filePath), el('td', 'ws-preview-pattern', entry.matchedPattern ?? 'None'));
    for (const field of previewFields) {
      const key = metadataKey(field.fieldName);
      const start = initialPreviewValue(key, batchDefaults, entry.matchedPattern, entry.metadata);
      const input = el('input', 'ws-row-input');
      input.type = 'text';
      input.dataset.field = key;
      input.value = start.value;
      const cell = el('td');
      const source = el('span', 'ws-value-source');
      cell.append(input, source);
      setValueSource(input, start.source);
      input.addEventListener('input', () => setValueSource(input, 'typed'));
      row.append(cell);
    }
    rows.push(row);
  }
  body.replaceChildren(...rows);
}

const SOURCE_TITLES: Record<ValueSource, string> = {
  batch: 'From the folder\'s batch metadata',
  pattern: 'Guessed from the file name',
  typed: 'Typed here',
};

/** Marks where an input's value came from, in its data attribute and the small label beside it. */
function setValueSource(input: HTMLInputElement, source: ValueSource | null): void {
  if (source) input.dataset.source = source;
  else delete input.dataset.source;
  const label = input.nextElementSibling as HTMLElement | null;
  if (label?.classList.contains('ws-value-source')) {
    label.textContent = source ?? '';
    label.title = source ? SOURCE_TITLES[source] : '';
    if (source) label.dataset.source = source;
  }
}

export function handleApplyGlobalMetadata(): void {
  // Inputs are matched by comparing their field names, not through a selector: a name may hold
  // any character (a quotation mark, a bracket) that a selector would read as syntax.
  const targets = [...document.querySelectorAll<HTMLInputElement>('#ws-metadata-tbody input')];
  for (const input of document.querySelectorAll<HTMLInputElement>('#ws-global-inputs-container input')) {
    const value = input.value.trim();
    const field = input.dataset.field;
    if (value === '' || field === undefined) continue;
    for (const target of targets) {
      if (target.dataset.field !== field) continue;
      target.value = value;
      setValueSource(target, 'typed');
    }
  }
  showNotification('Applied global metadata to all files', 'success');
}

export async function handleWorkspaceConfirmImport(): Promise<void> {
  const globalValues: [string, string][] = [];
  for (const input of document.querySelectorAll<HTMLInputElement>('#ws-global-inputs-container input')) {
    globalValues.push([input.dataset.field ?? '', input.value]);
  }
  const globalMetadata = buildMetadata(globalValues, false);
  const overrides: Record<string, ExtractedMetadata> = {};
  for (const row of document.querySelectorAll<HTMLTableRowElement>('#ws-metadata-tbody tr')) {
    const id = row.dataset.fileId;
    if (!id) continue;
    const values = [...row.querySelectorAll<HTMLInputElement>('input')].map((i) => ({
      key: i.dataset.field ?? '',
      value: i.value,
      source: (i.dataset.source as ValueSource | undefined) ?? null,
    }));
    overrides[id] = rowOverride(values);
  }
  showModal('ws-metadata-modal', false);
  await executeImport([...workspaceState.selectedFileIds], overrides, globalMetadata);
}

// ---- running the import ----

function setText(id: string, text: string): void {
  const node = byId(id);
  if (node) node.textContent = text;
}

function resetStopButton(): void {
  const stop = byId<HTMLButtonElement>('ws-stop-operation-btn');
  if (stop) {
    stop.disabled = false;
    stop.textContent = 'Stop';
  }
}

/** The furthest count shown per phase of the running import. */
let shownProgress = new Map<string, number>();

/** A new import is shown from its first event on. */
export function startImportProgress(): void {
  shownProgress = new Map();
}

/**
 * True for an event that would move the count back: workers report computed files in any order, so
 * an event can arrive after one with a higher count of the same phase.
 */
export function isLateProgress(shown: ReadonlyMap<string, number>, event: ImportProgress): boolean {
  if (event.status !== 'importing') return false;
  const furthest = shown.get(event.phase);
  return furthest !== undefined && event.current < furthest;
}

const PHASE_TEXTS: Record<string, string> = {
  computing_quadrics: 'Importing... computing quadrics',
  storing: 'Importing... storing neurons',
};

/**
 * The status line while an import runs. Files are computed a chunk ahead of the one being stored, so
 * once storing has begun the bar follows the stored files and the computed ones are counted here.
 */
export function importingText(shown: ReadonlyMap<string, number>, total: number): string {
  const stored = shown.get('storing');
  if (stored === undefined) return PHASE_TEXTS.computing_quadrics;
  const computed = shown.get('computing_quadrics');
  if (computed === undefined || computed >= total) return PHASE_TEXTS.storing;
  return `${PHASE_TEXTS.storing} (quadrics computed for ${computed}/${total})`;
}

/** Shows one "import-progress" event in the progress modal. */
export function showImportProgress(event: ImportProgress): void {
  if (isLateProgress(shownProgress, event)) return;
  shownProgress.set(event.phase, event.current);
  if (event.status === 'importing' && event.phase === 'computing_quadrics' && shownProgress.has('storing')) {
    // A chunk computed beside storing: the bar stays with the stored files.
    setText('ws-progress-text', importingText(shownProgress, event.total));
    return;
  }
  const percent = event.total > 0 ? (event.current / event.total) * 100 : 0;
  setAxonProgress(PROGRESS_MODAL, percent);
  const bar = byId('ws-progress-bar');
  if (bar) bar.style.width = `${percent}%`;
  setText('ws-progress-count', `${event.current}/${event.total}`);
  setText('ws-progress-file', event.currentFile || '');
  if (event.status === 'complete') {
    setText('ws-progress-text', 'Complete!');
    setText('ws-progress-phase', '');
  } else if (event.status === 'cancelled') {
    setText('ws-progress-text', 'Cancelled');
    setText('ws-progress-phase', '');
  } else {
    // The phase is named, so that the count starting again for storing reads as a new step.
    setText('ws-progress-text', importingText(shownProgress, event.total));
    if (event.phase) setText('ws-progress-phase', funnyLoadingMessage(event.phase));
  }
}

/** True only when the back end reported the user's stop, never for a file name that mentions it. */
export function importWasCancelled(result: Pick<ImportFilesResult, 'errors'>): boolean {
  return (result.errors ?? []).some((e) => e === CANCELLED_ERROR);
}

export function importOutcome(result: ImportFilesResult): { text: string; type: 'success' | 'warning' | 'error' } {
  const cancelled = importWasCancelled(result);
  const imported = result.importedCount ?? 0;
  const skipped = result.skippedCount ?? 0;
  // Storing stopped for one cause (a full disk): that cause, not the text of every file it stopped.
  const stopped = (result.errors ?? []).find((e) => e.startsWith(STOPPED_PREFIX));
  if (stopped) {
    return { text: `${stopped} - ${imported} files imported, ${result.errorCount ?? 0} not imported`, type: 'error' };
  }
  if (imported > 0) {
    return cancelled
      ? { text: `Import stopped - ${imported} files imported before cancellation`, type: 'warning' }
      : { text: `Imported ${imported} files (skipped: ${skipped}, errors: ${result.errorCount ?? 0})`, type: 'success' };
  }
  if (cancelled) return { text: 'Import cancelled - no files were imported', type: 'warning' };
  if (skipped > 0) return { text: `All ${skipped} files already exist in database`, type: 'warning' };
  const errors = result.errors ?? [];
  return { text: errors.length > 0 ? errors.join('; ') : 'Import failed - no files imported', type: 'error' };
}

/** Lists the neurons of `databasePath`, the database the page shows, and offers the computation. */
async function refreshDatabaseSide(databasePath: string): Promise<void> {
  const w = window;
  try {
    if (w.refreshWorkspaceNeurons) {
      await w.refreshWorkspaceNeurons();
    } else {
      const list = await invokeCommand('list_neurons_db', { databasePath });
      workspaceState.neurons = list.neurons ?? [];
      appState.dbNeurons = [...workspaceState.neurons];
    }
  } catch (error) {
    log.error('workspace', 'Failed to refresh neurons after import', { error: errorText(error) });
  }
  updateToolbar();
  try {
    await w.checkAndOfferEQComputation?.();
  } catch (error) {
    log.error('workspace', 'Failed to check evolving quadrics', { error: errorText(error) });
  }
}

export async function executeImport(
  fileIds: string[],
  metadataOverrides: Record<string, ExtractedMetadata>,
  globalMetadata: ExtractedMetadata,
): Promise<void> {
  // The preview may have stayed open while another window closed the database or opened another:
  // the files go only into the database this page shows, and the back end stores nothing when
  // another one is open by the time the import reaches it.
  const shown = shownDatabaseMark();
  const databasePath = shown.path;
  if (!databasePath) {
    showNotification('Open or create a database first', 'error');
    return;
  }
  setText('ws-progress-title', 'Importing Files');
  resetAxonLoader(PROGRESS_MODAL);
  setAxonProgress(PROGRESS_MODAL, -1);
  setMascotState('curious');
  showModal(PROGRESS_MODAL, true);
  setText('ws-progress-text', 'Importing...');
  setText('ws-progress-count', `0/${fileIds.length}`);
  setText('ws-progress-file', '');
  setText('ws-progress-phase', funnyLoadingMessage('storing'));
  resetStopButton();
  startImportProgress();

  let unlisten: (() => void) | null = null;
  try {
    if (listen) unlisten = await listen<ImportProgress>('import-progress', (e) => showImportProgress(e.payload));
    const result = await invokeCommand('import_files', {
      request: { fileIds, metadataOverrides, globalMetadata },
      databasePath,
    });
    unlisten?.();
    unlisten = null;
    showModal(PROGRESS_MODAL, false);
    const imported = result.importedCount ?? 0;
    setMascotState(imported > 0 ? 'happy' : 'sad');
    const outcome = importOutcome(result);
    showNotification(outcome.text, outcome.type);
    if (imported > 0) {
      workspaceState.selectedFileIds = new Set();
      renderWorkspaceDirectoryPanel();
      updateWorkspaceSelectionState();
      // Another window may have closed the database, or opened another, while the import ran (the
      // switch waited for it): the page then shows no database of the import to mark, list or offer.
      if (await stillShowsOnceSwitched(shown)) {
        workspaceState.hasUnsavedChanges = true;
        await refreshDatabaseSide(databasePath);
      }
    }
  } catch (error) {
    unlisten?.();
    showModal(PROGRESS_MODAL, false);
    setMascotState('sad');
    showNotification(`Error importing files: ${errorText(error)}`, 'error');
  }
}

export async function handleStopOperation(): Promise<void> {
  const stop = byId<HTMLButtonElement>('ws-stop-operation-btn');
  if (stop) {
    stop.disabled = true;
    stop.textContent = 'Stopping...';
  }
  setText('ws-progress-text', 'Stopping...');
  try {
    await invokeCommand('cancel_operation');
  } catch (error) {
    log.error('workspace', 'Failed to cancel operation', { error: errorText(error) });
  }
}

/**
 * The batches and files of the back end's workspace joined with the page's: the back end's in its
 * order, then any the page holds that it did not list (added while it was asked). Nothing twice.
 */
export function joinHeldWorkspace<T extends { id: string }>(held: readonly T[], shown: readonly T[]): T[] {
  const ids = new Set(held.map((item) => item.id));
  return [...held, ...shown.filter((item) => !ids.has(item.id))];
}

/**
 * Shows the folders the back end still holds: its workspace outlives a reload of the page, which
 * started with an empty panel although adding a folder again made a second batch of it.
 */
export async function showHeldBatches(): Promise<void> {
  let batches: ImportBatch[];
  let files: LoadedFile[];
  try {
    [batches, files] = await Promise.all([invokeCommand('get_import_batches'), invokeCommand('get_loaded_files')]);
  } catch (error) {
    log.warn('workspace', 'Could not read the folders the back end holds', { error: errorText(error) });
    return;
  }
  if (batches.length === 0 && files.length === 0) return;
  workspaceState.batches = joinHeldWorkspace(batches, workspaceState.batches);
  workspaceState.loadedFiles = joinHeldWorkspace(files, workspaceState.loadedFiles);
  refreshAfterFileChange();
}

/** Binds the directory panel, the preview modal and the Stop button (each element once). */
export function initDataLoader(): void {
  bindOnce('ws-select-all-dir-btn', handleSelectAllFiles);
  bindOnce('ws-import-btn', () => void handleWorkspaceImport());
  bindOnce('ws-apply-global-btn', handleApplyGlobalMetadata);
  bindOnce('ws-confirm-import-btn', () => void handleWorkspaceConfirmImport());
  bindOnce('ws-cancel-import-btn', () => showModal('ws-metadata-modal', false));
  bindOnce('ws-close-metadata-btn', () => showModal('ws-metadata-modal', false));
  bindOnce('ws-stop-operation-btn', () => void handleStopOperation());
  renderWorkspaceDirectoryPanel();
  updateWorkspaceSelectionState();
  void showHeldBatches();
}

if (typeof window !== 'undefined') {
  Object.assign(window, {
    initDataLoader,
    renderWorkspaceDirectoryPanel,
    updateDirectorySelectionState: updateWorkspaceSelectionState,
    handleStopOperation,
    funnyLoadingMessage,
  });
}
