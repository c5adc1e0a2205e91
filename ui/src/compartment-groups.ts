// The compartment check-box groups of the data explorer and the 3-D viewer: the master rule, and
// what each group reloads when its selection changes.
import { errorText } from './bridge';
import { log } from './logger';
import { applyMasterRule, applyToInputs, initialMasterState, MASTER_VALUE } from './master-checkbox';
import { appState, SELECTION_CHANGED, selectCompartments } from './state';
import type { SelectionChange } from './state';
import { chosenCompartments } from './structures';

const GROUP_3D = 'compartment-type-3d';
const GROUP_DATA = 'compartment-type';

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
  for (const [containerId, name] of [
    ['compartment-checkboxes-3d', GROUP_3D],
    ['compartment-checkboxes', GROUP_DATA],
  ] as const) {
    const container = document.getElementById(containerId);
    if (!container) continue;
    const label = document.createElement('label');
    label.className = 'checkbox-label';
    const input = document.createElement('input');
    input.type = 'checkbox';
    input.name = name;
    input.value = MASTER_VALUE;
    input.checked = true;
    label.append(input, ' Full Structure');
    container.replaceChildren(label);
  }
}

export function initCompartmentGroups(): void {
  document.getElementById('compartment-checkboxes')?.addEventListener('change', (e) => {
    const target = e.target as HTMLInputElement;
    if (target instanceof HTMLInputElement && target.type === 'checkbox') onDataGroupChange(target);
  });
  initializeMasterCheckbox();
  window.addEventListener(SELECTION_CHANGED, onSelectionChanged);
  document.getElementById('compartment-checkboxes-3d')?.addEventListener('change', (e) => {
    const target = e.target as HTMLInputElement;
    if (target instanceof HTMLInputElement && target.name === GROUP_3D) void on3dGroupChange(target);
  });
}
