// The compartment check-box groups of the data explorer and the 3-D viewer: where they live, how
// their boxes are built, the master rule, and what each group reloads when its selection changes.
import { errorText } from './bridge';
import { log } from './logger';
import { applyMasterRule, applyToInputs, initialMasterState, MASTER_VALUE } from './master-checkbox';
import { appState, SELECTION_CHANGED, selectCompartments } from './state';
import type { SelectionChange } from './state';
import { chosenCompartments } from './structures';

export type GroupView = '3d' | 'data';

/** Each view's group: the element that holds its boxes and the name that the boxes carry. */
export const COMPARTMENT_GROUPS: Readonly<Record<GroupView, { container: string; name: string }>> = {
  '3d': { container: 'compartment-checkboxes-3d', name: 'compartment-type-3d' },
  data: { container: 'compartment-checkboxes', name: 'compartment-type' },
};

const GROUP_3D = COMPARTMENT_GROUPS['3d'].name;
const GROUP_DATA = COMPARTMENT_GROUPS.data.name;

/** One compartment box; `structure` is the stored structure the box stands for, when stored. */
export interface CompartmentBox {
  value: string;
  text: string;
  checked: boolean;
  structure?: { id: number; name: string };
}

function boxLabel(name: string, box: CompartmentBox): HTMLLabelElement {
  const label = document.createElement('label');
  label.className = 'checkbox-label compartment-checkbox';
  const input = document.createElement('input');
  input.type = 'checkbox';
  input.name = name;
  input.value = box.value;
  input.checked = box.checked;
  if (box.structure) {
    input.dataset.structureId = String(box.structure.id);
    input.dataset.structureName = box.structure.name;
  }
  // Names come from users' files: text, never markup.
  const text = document.createElement('span');
  text.textContent = box.text;
  label.append(input, text);
  return label;
}

/**
 * Replaces a view's boxes with a checked "Full Structure" box followed by one box per compartment.
 * Returns the group's boxes, or nothing when the view's markup has no group.
 */
export function fillCompartmentGroup(view: GroupView, compartments: readonly CompartmentBox[]): HTMLInputElement[] {
  const { container: id, name } = COMPARTMENT_GROUPS[view];
  const container = document.getElementById(id);
  if (!container) return [];
  container.replaceChildren(
    boxLabel(name, { value: MASTER_VALUE, text: 'Full Structure', checked: true }),
    ...compartments.map((box) => boxLabel(name, box)),
  );
  return boxes(name);
}

function boxes(name: string): HTMLInputElement[] {
  return [...document.querySelectorAll<HTMLInputElement>(`input[type="checkbox"][name="${name}"]`)];
}

/** Sets each group's "Full Structure" box from its compartment boxes (3-D group first). */
export function initializeMasterCheckbox(): void {
  for (const name of [GROUP_3D, GROUP_DATA]) applyToInputs(boxes(name), initialMasterState);
}

/** A group with nothing ticked shows the whole tree, so its "Full Structure" box says so. */
function wholeWhenEmpty(group: HTMLInputElement[]): void {
  if (group.some((b) => b.checked)) return;
  for (const box of group) box.checked = true;
}

/** Both groups show one choice: the other group takes the changed group's states, box by box. */
function mirror(from: string, to: string): void {
  const states = new Map(boxes(from).map((b) => [b.value, b.checked]));
  for (const box of boxes(to)) {
    const checked = states.get(box.value);
    if (checked !== undefined) box.checked = checked;
  }
}

function onDataGroupChange(changed: HTMLInputElement): void {
  const group = boxes(GROUP_DATA);
  applyToInputs(group, (b) => applyMasterRule(b, changed.value));
  wholeWhenEmpty(group);
  const checkedParts = group.filter((b) => b.value !== MASTER_VALUE && b.checked);
  if (changed.checked) {
    if (changed.value !== MASTER_VALUE && appState.currentNeuronData) window.displayCompartmentInfo?.(changed.value);
  } else if (checkedParts.length > 0 && appState.currentNeuronData) {
    window.displayCompartmentInfo?.(checkedParts[0]!.value);
  } else {
    const info = document.getElementById('compartment-info');
    if (info) info.style.display = 'none';
  }
  mirror(GROUP_DATA, GROUP_3D);
  // The explorer redraws itself on the change; the 3-D view draws the new choice when shown next.
  selectCompartments(chosenCompartments(group));
}

async function on3dGroupChange(changed: HTMLInputElement): Promise<void> {
  const group = boxes(GROUP_3D);
  applyToInputs(group, (b) => applyMasterRule(b, changed.value));
  wholeWhenEmpty(group);
  mirror(GROUP_3D, GROUP_DATA);
  selectCompartments(chosenCompartments(group));
  try {
    await window.load3DStructure?.();
  } catch (error) {
    log.error('main', 'Failed to show the compartments', { error: errorText(error) });
  }
}

/** A new neuron starts with a "Full Structure" box alone until its own boxes are filled. */
function onSelectionChanged(e: Event): void {
  if (!(e as CustomEvent<SelectionChange>).detail?.neuronChanged) return;
  appState.currentNeuronData = null;
  fillCompartmentGroup('3d', []);
  fillCompartmentGroup('data', []);
}

export function initCompartmentGroups(): void {
  document.getElementById(COMPARTMENT_GROUPS.data.container)?.addEventListener('change', (e) => {
    const target = e.target as HTMLInputElement;
    if (target instanceof HTMLInputElement && target.type === 'checkbox') onDataGroupChange(target);
  });
  initializeMasterCheckbox();
  window.addEventListener(SELECTION_CHANGED, onSelectionChanged);
  document.getElementById(COMPARTMENT_GROUPS['3d'].container)?.addEventListener('change', (e) => {
    const target = e.target as HTMLInputElement;
    if (target instanceof HTMLInputElement && target.name === GROUP_3D) void on3dGroupChange(target);
  });
}
