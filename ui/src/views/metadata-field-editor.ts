// The Settings view's "Metadata Fields" section: the list of field definitions with an on/off
// switch each, "Add Custom Field", and the form that creates or edits one definition.
import { errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import { askConfirmation, showAlert } from '../state';
import type { MetadataField } from '../types/boundary';

/** The field list as last answered, in answer order. */
let fieldCache: MetadataField[] = [];
/** The field open in the editor; null while the editor is hidden or adding a new field. */
let editingField: MetadataField | null = null;

export function cachedFields(): readonly MetadataField[] {
  return fieldCache;
}

// ---- pure pieces ----

export interface FieldFormInput {
  name: string;
  display: string;
  /** The drop-down's value; "" when the stored type is none of its options. */
  type: string;
  options: string;
  description: string;
  defaultValue: string;
  order: string;
  enabled: boolean;
  required: boolean;
}

export interface FieldValues {
  fieldName: string;
  displayName: string;
  fieldType: string;
  isEnabled: boolean;
  isRequired: boolean;
  displayOrder: number;
  options: string[] | null;
  defaultValue: string | null;
  description: string | null;
}

/** The internal name: trimmed, each run of white space as "_", lower case. */
export function internalFieldName(text: string): string {
  return text.trim().replace(/\s+/g, '_').toLowerCase();
}

/** The form's values as they are sent. A field being edited keeps its stored type when the
 * drop-down offers none of it (the built-in notes field is a text area). */
export function fieldFormValues(form: FieldFormInput, storedType: string | null): FieldValues {
  const order = parseInt(form.order, 10);
  const trimmedOrNull = (text: string): string | null => (text.trim() === '' ? null : text.trim());
  const fieldType = form.type === '' && storedType ? storedType : form.type;
  return {
    fieldName: internalFieldName(form.name),
    displayName: form.display.trim(),
    fieldType,
    isEnabled: form.enabled,
    isRequired: form.required,
    displayOrder: Number.isNaN(order) ? 0 : order,
    options:
      fieldType === 'select'
        ? form.options
            .split(/\r?\n/)
            .map((line) => line.trim())
            .filter((line) => line !== '')
        : null,
    defaultValue: trimmedOrNull(form.defaultValue),
    description: trimmedOrNull(form.description),
  };
}

// ---- page helpers ----

function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function input(id: string): HTMLInputElement | null {
  return byId<HTMLInputElement>(id);
}

function setShown(id: string, shown: boolean): void {
  const node = byId(id);
  if (node) node.style.display = shown ? '' : 'none';
}

function span(className: string, text: string): HTMLSpanElement {
  const node = document.createElement('span');
  node.className = className;
  node.textContent = text;
  return node;
}

// ---- the list ----

export function renderMetadataFieldsList(): void {
  const list = byId('metadata-fields-list');
  if (!list) return;
  list.replaceChildren();
  if (fieldCache.length === 0) {
    const empty = document.createElement('div');
    empty.className = 'metadata-fields-empty';
    empty.textContent = 'No metadata fields configured yet.';
    list.append(empty);
    return;
  }
  for (const field of fieldCache) list.append(fieldItem(field));
}

function fieldItem(field: MetadataField): HTMLElement {
  const item = document.createElement('div');
  item.className = 'metadata-field-item';
  if (!field.isEnabled) item.classList.add('disabled');
  if (editingField?.id === field.id) item.classList.add('selected');
  item.dataset.fieldId = String(field.id);

  const info = document.createElement('div');
  info.className = 'metadata-field-info';
  const name = document.createElement('div');
  name.className = 'metadata-field-name';
  name.textContent = field.displayName;
  const details = document.createElement('div');
  details.className = 'metadata-field-details';
  details.textContent = `${field.fieldName} - ${field.fieldType}`;
  const badges = document.createElement('div');
  badges.className = 'metadata-field-badges';
  if (field.isBuiltin) badges.append(span('metadata-field-badge builtin', 'Built-in'));
  if (field.isRequired) badges.append(span('metadata-field-badge required', 'Required'));
  badges.append(span('metadata-field-badge type', field.fieldType));
  info.append(name, details, badges);

  const actions = document.createElement('div');
  actions.className = 'metadata-field-actions';
  const toggle = document.createElement('div');
  toggle.className = field.isEnabled ? 'metadata-field-toggle enabled' : 'metadata-field-toggle';
  toggle.title = `${field.isEnabled ? 'Disable' : 'Enable'} this field`;
  toggle.setAttribute('role', 'switch');
  toggle.setAttribute('aria-checked', String(field.isEnabled));
  toggle.addEventListener('click', (event) => {
    event.stopPropagation();
    log.trace('settings', 'Metadata field toggle clicked', { id: field.id, enable: !field.isEnabled });
    void toggleMetadataField(field.id, !field.isEnabled);
  });
  actions.append(toggle);

  item.append(info, actions);
  item.addEventListener('click', () => {
    log.trace('settings', 'Metadata field item clicked', { id: field.id });
    selectMetadataField(field.id);
  });
  return item;
}

export async function loadMetadataFields(): Promise<void> {
  log.info('settings', 'Loading metadata fields');
  const loading = byId('metadata-fields-loading');
  if (loading) loading.style.display = '';
  try {
    fieldCache = await invokeCommand('get_metadata_fields');
    renderMetadataFieldsList();
  } catch (error) {
    log.error('settings', 'Error loading metadata fields', { error: errorText(error) });
    const list = byId('metadata-fields-list');
    if (list) {
      const message = document.createElement('div');
      message.className = 'error-message';
      message.textContent = 'Failed to load metadata fields. Make sure the database is connected.';
      list.replaceChildren(message);
    }
  } finally {
    const still = byId('metadata-fields-loading');
    if (still) still.style.display = 'none';
  }
}

// ---- the editor ----

function updateOptionsGroup(): void {
  setShown('field-edit-options-group', byId<HTMLSelectElement>('field-edit-type')?.value === 'select');
}

function openEditor(field: MetadataField | null): void {
  setShown('field-editor-panel', true);
  setShown('settings-instructions', false);
  const title = byId('field-editor-title');
  const name = input('field-edit-name');
  const type = byId<HTMLSelectElement>('field-edit-type');
  const set = (id: string, value: string): void => {
    const node = byId<HTMLInputElement | HTMLTextAreaElement>(id);
    if (node) node.value = value;
  };
  if (field) {
    if (title) title.textContent = field.isBuiltin ? 'Edit Built-in Field' : 'Edit Custom Field';
    setShown('field-delete-btn', !field.isBuiltin);
    if (name) name.disabled = true;
    set('field-edit-id', String(field.id));
    set('field-edit-name', field.fieldName);
    set('field-edit-display', field.displayName);
    if (type) type.value = field.fieldType || 'text';
    set('field-edit-options', (field.options ?? []).join('\n'));
    set('field-edit-description', field.description ?? '');
    set('field-edit-default', field.defaultValue ?? '');
    set('field-edit-order', String(field.displayOrder ?? 0));
    const enabled = input('field-edit-enabled');
    const required = input('field-edit-required');
    if (enabled) enabled.checked = field.isEnabled;
    if (required) required.checked = field.isRequired;
  } else {
    if (title) title.textContent = 'Add Custom Field';
    setShown('field-delete-btn', false);
    if (name) name.disabled = false;
    for (const id of ['field-edit-id', 'field-edit-name', 'field-edit-display', 'field-edit-options', 'field-edit-description', 'field-edit-default']) {
      set(id, '');
    }
    if (type) type.value = 'text';
    set('field-edit-order', '0');
    const enabled = input('field-edit-enabled');
    const required = input('field-edit-required');
    if (enabled) enabled.checked = true;
    if (required) required.checked = false;
  }
  updateOptionsGroup();
}

export function selectMetadataField(id: number): void {
  const field = fieldCache.find((f) => f.id === id);
  if (!field) return;
  editingField = field;
  openEditor(field);
  renderMetadataFieldsList();
}

export function showAddFieldForm(): void {
  editingField = null;
  openEditor(null);
  renderMetadataFieldsList();
}

export function hideFieldEditor(): void {
  setShown('field-editor-panel', false);
  setShown('settings-instructions', true);
  editingField = null;
  renderMetadataFieldsList();
}

function readForm(): FieldFormInput {
  const value = (id: string): string => byId<HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement>(id)?.value ?? '';
  return {
    name: value('field-edit-name'),
    display: value('field-edit-display'),
    type: value('field-edit-type'),
    options: value('field-edit-options'),
    description: value('field-edit-description'),
    defaultValue: value('field-edit-default'),
    order: value('field-edit-order'),
    enabled: input('field-edit-enabled')?.checked ?? true,
    required: input('field-edit-required')?.checked ?? false,
  };
}

export async function handleFieldFormSubmit(event: Event): Promise<void> {
  event.preventDefault();
  log.trace('settings', 'Field editor form submitted');
  const idText = input('field-edit-id')?.value ?? '';
  const isNew = idText === '';
  const stored = isNew ? null : (fieldCache.find((f) => f.id === parseInt(idText, 10)) ?? editingField);
  const values = fieldFormValues(readForm(), stored?.fieldType ?? null);
  try {
    if (isNew) {
      await invokeCommand('create_metadata_field', values);
    } else {
      const { fieldName: _unused, ...rest } = values;
      void _unused;
      await invokeCommand('update_metadata_field', { id: parseInt(idText, 10), ...rest });
    }
  } catch (error) {
    log.error('settings', 'Error saving field', { error: errorText(error) });
    showAlert(`Failed to save field: ${errorText(error)}`);
    return;
  }
  await loadMetadataFields();
  hideFieldEditor();
}

export async function handleFieldDelete(): Promise<void> {
  log.trace('settings', 'Field delete button clicked');
  const field = editingField;
  if (!field || field.isBuiltin) {
    showAlert('Cannot delete built-in fields. You can only disable them.');
    return;
  }
  if (!(await askConfirmation(`Are you sure you want to delete the field "${field.displayName}"?`))) return;
  try {
    await invokeCommand('delete_metadata_field', { id: field.id });
  } catch (error) {
    log.error('settings', 'Error deleting field', { error: errorText(error) });
    showAlert(`Failed to delete field: ${errorText(error)}`);
    return;
  }
  await loadMetadataFields();
  hideFieldEditor();
}

export async function toggleMetadataField(id: number, enable: boolean): Promise<void> {
  try {
    await invokeCommand('toggle_metadata_field', { id, enable });
  } catch (error) {
    log.error('settings', 'Error toggling field', { id, enable, error: errorText(error) });
    showAlert(`Failed to toggle field: ${errorText(error)}`);
    return;
  }
  const field = fieldCache.find((f) => f.id === id);
  if (field) field.isEnabled = enable;
  renderMetadataFieldsList();
}

/** Wires the section's controls; runs once. */
export function initializeMetadataFieldEditor(): void {
  const form = byId<HTMLFormElement>('field-editor-form');
  if (!form || form.dataset.listenerAttached) return;
  form.dataset.listenerAttached = 'true';
  form.addEventListener('submit', (event) => void handleFieldFormSubmit(event));
  byId('add-custom-field-btn')?.addEventListener('click', () => {
    log.trace('settings', 'Add custom field button clicked');
    showAddFieldForm();
  });
  byId('field-cancel-btn')?.addEventListener('click', () => {
    log.trace('settings', 'Field cancel button clicked');
    hideFieldEditor();
  });
  byId('field-delete-btn')?.addEventListener('click', () => void handleFieldDelete());
  byId('field-edit-type')?.addEventListener('change', updateOptionsGroup);
}

export function installMetadataFieldEditor(): void {
  window.loadMetadataFields = loadMetadataFields;
  window.initializeMetadataFieldEditor = initializeMetadataFieldEditor;
}
