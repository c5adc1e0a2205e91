// The file drop-downs of the other views, filled from the loaded files or from the stored neurons.
import { appState, selection } from '../state';
import { neuronOptionLabel } from '../structures';
import type { LoadedFile } from '../types/boundary';
import { resolveFilePath } from '../utils';

const DROPDOWNS = ['swc-file-select', 'swc-file-select-data', 'main-file-select'];
const DIRECTORY_LABELS = ['current-directory', 'current-directory-data'];

function option(value: string, label: string): HTMLOptionElement {
  const node = document.createElement('option');
  node.value = value;
  node.textContent = label;
  return node;
}

/** The last component of a path, split at "/" or "\". */
export function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

/** Value and label of a drop-down entry; null for a file that did not parse. */
export function fileOption(entry: LoadedFile | string): [value: string, label: string] | null {
  if (typeof entry === 'string') return [entry, lastComponent(entry)];
  if (!entry.parsed) return null;
  return [entry.path, entry.name || entry.path];
}

function setLabels(text: string): void {
  for (const id of DIRECTORY_LABELS) {
    const label = document.getElementById(id);
    if (label) label.textContent = text;
  }
}

export function syncFileDropdowns(): void {
  const entries = appState.loadedFiles;
  for (const id of DROPDOWNS) {
    const select = document.getElementById(id) as HTMLSelectElement | null;
    if (!select) continue;
    const options = [option('', '-- Select a file --')];
    for (const entry of entries) {
      const pair = fileOption(entry);
      if (pair) options.push(option(pair[0], pair[1]));
    }
    select.replaceChildren(...options);
    if (appState.selectedFile) select.value = appState.selectedFile;
  }
  if (selection.path) showSelectionInDropdowns();
  setLabels(appState.loadedDirectory ?? '');
}

/**
 * Fills the drop-downs with the stored neurons. Without any (no database, or an empty one) they list
 * the loaded files again, so that no entry of a closed or replaced database is left to choose.
 */
export function syncDatabaseDropdowns(): void {
  if (appState.dbNeurons.length === 0) {
    syncFileDropdowns();
    return;
  }
  for (const id of DROPDOWNS) {
    const select = document.getElementById(id) as HTMLSelectElement | null;
    if (!select) continue;
    const options = [option('', '-- Select a neuron --')];
    for (const n of appState.dbNeurons) {
      options.push(option(`db:${n.id}`, neuronOptionLabel(n)));
    }
    select.replaceChildren(...options);
  }
  if (selection.path) showSelectionInDropdowns();
  setLabels('Database');
}

export function syncDbDropdownSelection(value: string): void {
  for (const id of DROPDOWNS) {
    const select = document.getElementById(id) as HTMLSelectElement | null;
    if (select) select.value = value;
  }
}

/** The drop-down value that names a selection: "db:<neuron id>" for a stored neuron, else the path. */
export function dropdownValueOf(path: string): string {
  if (!path.startsWith('db:')) return path;
  return `db:${path.split(':')[1] ?? ''}`;
}

/**
 * Makes every file drop-down show the selected neuron. A neuron that a list does not hold (a file
 * typed or browsed elsewhere) is added to it, so that a drop-down never names another neuron than
 * the one shown.
 */
export function showSelectionInDropdowns(): void {
  const path = selection.path;
  for (const id of DROPDOWNS) {
    const select = document.getElementById(id) as HTMLSelectElement | null;
    if (!select) continue;
    if (path === null) {
      select.value = '';
      continue;
    }
    const wanted = dropdownValueOf(path);
    const options = [...select.options];
    const match =
      options.find((o) => o.value === wanted) ??
      (path.startsWith('db:') || !appState.loadedDirectory
        ? undefined
        : options.find((o) => o.value !== '' && resolveFilePath(appState.loadedDirectory!, o.value) === path));
    if (match) {
      select.value = match.value;
    } else {
      select.append(option(wanted, selection.name || lastComponent(path)));
      select.value = wanted;
    }
  }
}

if (typeof window !== 'undefined') {
  window.syncFileDropdowns = syncFileDropdowns;
  window.syncDatabaseDropdowns = syncDatabaseDropdowns;
  window.syncDbDropdownSelection = syncDbDropdownSelection;
}
