// The actions of the "Database Neurons" panel that change stored neurons: merging another database
// file through the merge panel, removing duplicates, relocating source files, editing the metadata
// of selected neurons in the metadata modal, and deleting selected neurons.
import { errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import { setMascotState } from '../neuroscience-helper';
import { otherSpelling, putEntry, storedFieldValue } from '../field-values';
import { askConfirmation, shownDatabaseMark, workspaceState } from '../state';
import type {
  DuplicateGroup,
  MergeConflict,
  MergeResolution,
  MetadataField,
  RelocateResult,
} from '../types/boundary';
import { showNotification, type NotificationType } from '../utils';
import { distinctFields, handleApplyGlobalMetadata, handleWorkspaceConfirmImport } from './data-loader';
import { stillShowsOnceSwitched } from './database-follow';
import {
  hideProgressModal,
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
  bindOnce,
  refreshWorkspaceNeurons,
  registerPanelBinder,
  renderPostDbNeuronList,
  updateWorkspaceToolbarStatus,
} from './workspace-database';

const DELETE_MODAL_CLOSE_MS = 1500;
const RESOLUTIONS: [MergeResolution, string][] = [
  ['keepExisting', 'Keep Existing'],
  ['replace', 'Replace'],
  ['keepBoth', 'Keep Both'],
];

// ---- pure pieces ----

export interface DuplicatePlan {
  keep: number[];
  remove: number[];
  text: string;
}

/**
 * Per group (neurons in answer order: active first, newest first) the first active neuron stays, or
 * the first neuron when none is active; every other one goes. Also builds the confirmation text.
 */
export function planDuplicateRemoval(groups: readonly DuplicateGroup[], totalDuplicates: number): DuplicatePlan {
  const keep: number[] = [];
  const remove: number[] = [];
  const lines = [`Found ${totalDuplicates} duplicate(s) across ${groups.length} name(s):`, ''];
  for (const group of groups) {
    const kept = group.neurons.find((n) => n.isActive) ?? group.neurons[0];
    lines.push(`"${group.name}" (${group.neurons.length} copies):`);
    for (const neuron of group.neurons) {
      const date = neuron.dateImported ?? 'unknown';
      if (neuron === kept) {
        keep.push(neuron.id);
        lines.push(`  - Keep: ID ${neuron.id} (imported: ${date})`);
      } else {
        remove.push(neuron.id);
        lines.push(`  - Remove: ID ${neuron.id} (${neuron.isActive ? 'active' : 'inactive'}, imported: ${date})`);
      }
    }
  }
  lines.push('', `Remove ${remove.length} duplicate(s) and keep ${keep.length}?`);
  return { keep, remove, text: lines.join('\n') };
}

/**
 * The notification after a relocation: its text, type and whether the list is reloaded. It counts
 * the files found again under the new folder, not those that were in place all along.
 */
export function relocationReport(result: RelocateResult): { text: string; type: NotificationType; refresh: boolean } {
  const { resolvedCount: resolved, unresolvedCount: unresolved } = result;
  const relocated = result.relocatedCount ?? resolved;
  const inPlace = resolved - relocated;
  const files = (n: number): string => `${n} file${n === 1 ? '' : 's'}`;
  if (relocated > 0 && unresolved > 0) {
    const names = result.unresolvedNames.slice(0, 3).join(', ') + (result.unresolvedNames.length > 3 ? '...' : '');
    return { text: `Relocated ${files(relocated)}. ${files(unresolved)} still not found: ${names}`, type: 'warning', refresh: true };
  }
  if (relocated > 0 && inPlace > 0) {
    return { text: `Relocated ${files(relocated)}; ${inPlace} already in place`, type: 'success', refresh: true };
  }
  if (relocated > 0) {
    const all = relocated === 1 ? 'The source file was' : `All ${relocated} source files were`;
    return { text: `${all} relocated successfully`, type: 'success', refresh: true };
  }
  if (unresolved > 0) return { text: 'No matching SWC files found in the selected directory', type: 'warning', refresh: false };
  return { text: 'All source files are already accessible', type: 'success', refresh: false };
}

/** The fields the metadata editor shows: enabled, not "name", one per name (distinctFields), by
 * display order. */
export function editableFields(fields: readonly MetadataField[]): MetadataField[] {
  return distinctFields(fields.filter((f) => f.isEnabled && f.fieldName !== 'name')).sort(
    (a, b) => a.displayOrder - b.displayOrder,
  );
}

/**
 * What a row of the metadata editor writes: the fields whose input the user changed from the value
 * shown, each under its name (null when emptied). A value read from the field's other spelling is
 * written under the name and the other key dropped in the same write, so one key remains and a
 * cleared field does not come back from it. An input left as shown writes nothing.
 */
export function editedMetadata(
  inputs: readonly { field?: string; value: string; shown: string; other?: string }[],
): Record<string, string | null> {
  const metadata: Record<string, string | null> = {};
  for (const { field, value, shown, other } of inputs) {
    if (!field || value === shown) continue;
    putEntry(metadata, field, value === '' ? null : value);
    if (other) putEntry(metadata, other, null);
  }
  return metadata;
}

export function deletionOutcome(deleted: number, selected: number): { text: string; notice: string; ok: boolean } {
  if (deleted < selected) {
    return { text: `Deleted ${deleted}/${selected}`, notice: `Deleted ${deleted}/${selected} neuron(s)`, ok: false };
  }
  return { text: `Deleted ${deleted} neuron(s)`, notice: `Deleted ${deleted} neuron(s)`, ok: true };
}

// ---- page helpers ----

function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function setText(id: string, text: string): void {
  const node = byId(id);
  if (node) node.textContent = text;
}

function setShown(id: string, shown: boolean): void {
  const node = byId(id);
  if (node) node.style.display = shown ? '' : 'none';
}

// ---- merge ----

function hideMergePanel(): void {
  setShown('ws-merge-panel', false);
}

function renderConflicts(conflicts: readonly MergeConflict[]): void {
  const list = byId('ws-merge-conflicts-list');
  if (!list) return;
  list.replaceChildren();
  for (const conflict of conflicts) {
    const item = document.createElement('div');
    item.className = 'merge-conflict-item';
    item.dataset.neuronName = conflict.neuronName;
    const name = document.createElement('div');
    name.className = 'merge-conflict-name';
    name.textContent = conflict.neuronName;
    const options = document.createElement('div');
    options.className = 'merge-conflict-options';
    for (const [value, text] of RESOLUTIONS) {
      const label = document.createElement('label');
      const radio = document.createElement('input');
      radio.type = 'radio';
      radio.name = `conflict-${conflict.neuronName}`;
      radio.value = value;
      radio.checked = value === 'keepExisting';
      const span = document.createElement('span');
      span.textContent = text;
      label.append(radio, span);
      options.append(label);
    }
    item.append(name, options);
    list.append(item);
  }
}

export async function handleWorkspaceMergeDatabase(): Promise<void> {
  if (!workspaceState.databasePath) {
    showNotification('Open a database first', 'error');
    return;
  }
  try {
    const source = await invokeCommand('select_database_file');
    if (!source) return;
    const scan = await invokeCommand('merge_database_scan', { sourcePath: source });
    workspaceState.mergeConflicts = scan.conflicts;
    workspaceState.mergeSourcePath = source;
    setText('ws-merge-conflict-count', String(scan.conflicts.length));
    setText('ws-merge-non-conflict-count', String(scan.nonConflictingCount));
    renderConflicts(scan.conflicts);
    setShown('ws-merge-panel', true);
  } catch (error) {
    showNotification(`Error scanning database: ${errorText(error)}`, 'error');
  }
}

function conflictRadios(): HTMLInputElement[] {
  const list = byId('ws-merge-conflicts-list');
  return list ? [...list.querySelectorAll<HTMLInputElement>('input[type="radio"]')] : [];
}

export function handleWorkspaceApplyAllResolutions(): void {
  const choice = byId<HTMLSelectElement>('ws-merge-apply-all')?.value ?? '';
  if (!choice) return;
  for (const radio of conflictRadios()) if (radio.value === choice) radio.checked = true;
}

export async function handleWorkspaceConfirmMerge(): Promise<void> {
  const conflicts = workspaceState.mergeConflicts ?? [];
  const radios = conflictRadios();
  const resolutions = conflicts.map((conflict) => {
    const checked = radios.find((r) => r.name === `conflict-${conflict.neuronName}` && r.checked);
    return { neuronName: conflict.neuronName, resolution: (checked?.value ?? 'keepExisting') as MergeResolution };
  });
  const shown = shownDatabaseMark();
  let result;
  try {
    result = await invokeCommand('merge_database_execute', {
      request: { sourcePath: workspaceState.mergeSourcePath ?? '', resolutions },
    });
  } catch (error) {
    showNotification(`Error merging database: ${errorText(error)}`, 'error');
    return;
  }
  hideMergePanel();
  if (!result.success) {
    showNotification(result.errors[0] ?? 'Merge failed', 'error');
    return;
  }
  showNotification(
    `Merged: ${result.importedCount} imported, ${result.replacedCount} replaced, ${result.skippedCount} skipped`,
    'success',
  );
  // The page stays usable while the merge runs: a Close pressed meanwhile waits for it.
  if (!(await stillShowsOnceSwitched(shown))) return;
  workspaceState.hasUnsavedChanges = true;
  await refreshWorkspaceNeurons();
  updateWorkspaceToolbarStatus();
}

// ---- duplicates ----

export async function handleCheckDuplicates(): Promise<void> {
  if (!workspaceState.databasePath) {
    showNotification('No database is currently open', 'error');
    return;
  }
  try {
    const check = await invokeCommand('check_duplicate_neurons');
    if (check.duplicateGroups.length === 0) {
      showNotification('No duplicate neurons found', 'success');
      return;
    }
    const plan = planDuplicateRemoval(check.duplicateGroups, check.totalDuplicates);
    if (!(await askConfirmation(plan.text))) return;
    const shown = shownDatabaseMark();
    const removed = await invokeCommand('resolve_duplicate_neurons', {
      keepNeuronIds: plan.keep,
      deleteNeuronIds: plan.remove,
    });
    showNotification(`Removed ${removed} duplicate neuron(s)`, 'success');
    if (!(await stillShowsOnceSwitched(shown))) return;
    await refreshWorkspaceNeurons();
    renderPostDbNeuronList();
  } catch (error) {
    showNotification(`Failed to check duplicates: ${errorText(error)}`, 'error');
  }
}

// ---- relocation ----

export async function handleRelocateSourceFiles(): Promise<void> {
  if (!workspaceState.databasePath) {
    showNotification('Open a database first', 'warning');
    return;
  }
  try {
    const folder = await invokeCommand('select_directory');
    if (!folder) return;
    showNotification('Relocating source files...', 'info');
    const shown = shownDatabaseMark();
    const result = await invokeCommand('relocate_source_files', { newBaseDirectory: folder, recursive: true });
    const report = relocationReport(result);
    showNotification(report.text, report.type);
    if (report.refresh && (await stillShowsOnceSwitched(shown))) await refreshWorkspaceNeurons();
  } catch (error) {
    showNotification(`Error relocating files: ${errorText(error)}`, 'error');
  }
}

// ---- metadata editing ----

const CONFIRM_IMPORT = 'Confirm Import';
const SAVE_CHANGES = 'Save Changes';

type ModalMode = 'import' | 'edit';

function modalMode(): ModalMode {
  return byId('ws-confirm-import-btn')?.dataset.mode === 'edit' ? 'edit' : 'import';
}

function setModalMode(mode: ModalMode): void {
  const button = byId('ws-confirm-import-btn');
  if (!button) return;
  button.dataset.mode = mode;
  button.textContent = mode === 'edit' ? SAVE_CHANGES : CONFIRM_IMPORT;
}

function closeMetadataModal(): void {
  byId('ws-metadata-modal')?.classList.remove('active');
  setModalMode('import');
}

function cell(tag: 'th' | 'td', text: string): HTMLTableCellElement {
  const node = document.createElement(tag);
  node.textContent = text;
  return node;
}

export async function handleWorkspaceEditMetadata(): Promise<void> {
  if (workspaceState.selectedNeuronIds.size === 0) {
    showNotification('Select neurons to edit', 'error');
    return;
  }
  const rows = workspaceState.neurons.filter((n) => workspaceState.selectedNeuronIds.has(n.id));
  let fields: MetadataField[] = [];
  try {
    fields = editableFields(await invokeCommand('get_metadata_fields'));
  } catch (error) {
    log.error('workspace', 'Failed to load metadata fields', { error: errorText(error) });
  }

  const head = byId('ws-metadata-thead');
  const body = byId('ws-metadata-tbody');
  const globals = byId('ws-global-inputs-container');
  if (!head || !body) return;
  const headRow = document.createElement('tr');
  headRow.append(cell('th', 'File'), cell('th', 'Pattern'), ...fields.map((f) => cell('th', f.displayName)));
  head.replaceChildren(headRow);

  if (globals) {
    globals.replaceChildren(
      ...fields.map((f) => {
        const input = document.createElement('input');
        input.type = 'text';
        input.id = `ws-global-${f.fieldName}`;
        input.placeholder = f.displayName;
        input.dataset.field = f.fieldName;
        return input;
      }),
    );
  }

  const shownNames = new Set(fields.map((f) => f.fieldName));
  body.replaceChildren(
    ...rows.map((neuron) => {
      const tr = document.createElement('tr');
      tr.dataset.neuronId = String(neuron.id);
      tr.append(cell('td', neuron.name), cell('td', '-'));
      for (const field of fields) {
        const td = document.createElement('td');
        const input = document.createElement('input');
        input.type = 'text';
        input.dataset.field = field.fieldName;
        const other = otherSpelling(field, shownNames);
        if (other) input.dataset.otherSpelling = other;
        input.value = storedFieldValue(neuron, field.fieldName, other);
        input.dataset.shown = input.value;
        td.append(input);
        tr.append(td);
      }
      return tr;
    }),
  );
  setModalMode('edit');
  byId('ws-metadata-modal')?.classList.add('active');
}

export async function handleSaveMetadataChanges(): Promise<void> {
  const body = byId('ws-metadata-tbody');
  if (!body) return;
  const rows = [...body.querySelectorAll<HTMLTableRowElement>('tr')];
  const shown = shownDatabaseMark();
  for (const row of rows) {
    const neuronId = Number(row.dataset.neuronId);
    const metadata = editedMetadata(
      [...row.querySelectorAll<HTMLInputElement>('input')].map((input) => ({
        field: input.dataset.field,
        value: input.value,
        shown: input.dataset.shown ?? '',
        other: input.dataset.otherSpelling,
      })),
    );
    // A row the user left as it was is not written: its stored values stay exactly as they are.
    if (Object.keys(metadata).length === 0) continue;
    try {
      await invokeCommand('update_neuron_metadata', { neuronId, metadata });
    } catch (error) {
      log.error('workspace', 'Error updating metadata', { neuronId, error: errorText(error) });
      showNotification(`Error updating metadata: ${errorText(error)}`, 'error');
      return;
    }
  }
  byId('ws-metadata-modal')?.classList.remove('active');
  if (await stillShowsOnceSwitched(shown)) {
    workspaceState.hasUnsavedChanges = true;
    await refreshWorkspaceNeurons();
    updateWorkspaceToolbarStatus();
  }
  showNotification(`Metadata updated for ${rows.length} neurons`, 'success');
  setModalMode('import');
}

// ---- deletion ----

export async function handleWorkspaceDelete(): Promise<void> {
  const ids = [...workspaceState.selectedNeuronIds];
  if (ids.length === 0) return;
  if (!(await askConfirmation(`Delete ${ids.length} neuron(s) from the database?`))) return;
  const shown = shownDatabaseMark();

  setProgressTitle('Deleting Neurons');
  startIndeterminateLoader();
  setMascotState('curious');
  showProgressModal();
  setProgressPercent(0);
  setProgressText('Deleting...');
  setProgressCount(`0 / ${ids.length}`);
  const stopRotation = rotatePhaseMessages('deleting');
  resetStopButton();
  setProgressFile(`${ids.length} neuron(s)`);

  let deleted = 0;
  try {
    deleted = await invokeCommand('bulk_delete_neurons_from_db', { neuronIds: ids });
  } catch (error) {
    log.error('workspace', 'Delete operation failed', { error: errorText(error) });
  }
  stopRotation();
  setProgressPercent(100);
  setProgressPhase('');
  setProgressCount(`${deleted} / ${ids.length}`);
  const outcome = deletionOutcome(deleted, ids.length);
  setMascotState(outcome.ok ? 'happy' : 'sad');
  setProgressText(outcome.text);
  showNotification(outcome.notice, outcome.ok ? 'success' : 'error');
  setProgressFile('');
  setTimeout(hideProgressModal, DELETE_MODAL_CLOSE_MS);

  // Another window may have closed the database, or opened another, while the deletion ran.
  if (!(await stillShowsOnceSwitched(shown))) return;
  workspaceState.hasUnsavedChanges = true;
  await refreshWorkspaceNeurons();
  updateWorkspaceToolbarStatus();
}

// ---- wiring ----

function bindMaintenance(): void {
  bindOnce('ws-merge-db-btn', handleWorkspaceMergeDatabase);
  bindOnce('ws-apply-all-btn', handleWorkspaceApplyAllResolutions);
  bindOnce('ws-confirm-merge-btn', handleWorkspaceConfirmMerge);
  bindOnce('ws-close-merge-btn', hideMergePanel);
  bindOnce('ws-cancel-merge-btn', hideMergePanel);
  bindOnce('ws-check-duplicates-btn', handleCheckDuplicates);
  bindOnce('ws-relocate-files-btn', handleRelocateSourceFiles);
  bindOnce('ws-edit-metadata-btn', handleWorkspaceEditMetadata);
  bindOnce('ws-delete-btn', handleWorkspaceDelete);
  bindOnce('ws-apply-global-btn', handleApplyGlobalMetadata);
  bindOnce('ws-close-metadata-btn', closeMetadataModal);
  bindOnce('ws-cancel-import-btn', closeMetadataModal);
  // One button, two modes: each mode runs only its own action.
  bindOnce('ws-confirm-import-btn', () =>
    modalMode() === 'edit' ? handleSaveMetadataChanges() : handleWorkspaceConfirmImport(),
  );
}

export function installDatabaseMaintenance(): void {
  registerPanelBinder(bindMaintenance);
}
