// The compartment check-box groups of the data explorer and the 3-D viewer: the master rule, and
// what each group reloads when its selection changes.
import { errorText, invokeCommand } from './bridge';
import { log } from './logger';
import { applyMasterRule, applyToInputs, initialMasterState, MASTER_VALUE } from './master-checkbox';
import { appState } from './state';

const GROUP_3D = 'compartment-type-3d';
const GROUP_DATA = 'compartment-type';

function boxes(name: string): HTMLInputElement[] {
  return [...document.querySelectorAll<HTMLInputElement>(`input[type="checkbox"][name="${name}"]`)];
}

/** Sets each group's "Full Structure" box from its compartment boxes (3-D group first). */
export function initializeMasterCheckbox(): void {
  for (const name of [GROUP_3D, GROUP_DATA]) applyToInputs(boxes(name), initialMasterState);
}

const RESULT_RERUNS: [string, keyof Window][] = [
  ['sholl-results', 'runShollAnalysis' as keyof Window],
  ['lmeasure-results', 'runLMeasureMetrics' as keyof Window],
  ['tortuosity-results', 'runTortuosityAnalysis' as keyof Window],
  ['features-results', 'runMorphologyFeatures' as keyof Window],
  ['validation-results', 'runValidation' as keyof Window],
  ['dendrogram-results', 'runDendrogram' as keyof Window],
];

async function onDataGroupChange(changed: HTMLInputElement): Promise<void> {
  const group = boxes(GROUP_DATA);
  applyToInputs(group, (b) => applyMasterRule(b, changed.value));
  const checkedParts = group.filter((b) => b.value !== MASTER_VALUE && b.checked);

  if (changed.checked) {
    if (changed.value !== MASTER_VALUE && appState.currentNeuronData) window.displayCompartmentInfo?.(changed.value);
  } else if (checkedParts.length > 0 && appState.currentNeuronData) {
    window.displayCompartmentInfo?.(checkedParts[0]!.value);
  } else {
    const info = document.getElementById('compartment-info');
    if (info) info.style.display = 'none';
  }

  const path = appState.selectedFilePath;
  if (path && !path.startsWith('db:')) {
    const compartment = checkedParts[0]?.value ?? null;
    try {
      const tree = compartment
        ? await invokeCommand('load_compartment_structure', { swcPath: path, compartmentType: compartment })
        : await invokeCommand('load_swc_structure', { swcPath: path });
      appState.dendriteData = tree;
      await window.updateDataExplorer?.(tree, path, compartment);
      window.dispatchEvent(new CustomEvent('load3d', { detail: tree }));
    } catch (error) {
      console.error('Failed to reload the compartment:', errorText(error));
      return;
    }
  }

  if (appState.selectedFilePath) {
    for (const [blockId, fnName] of RESULT_RERUNS) {
      const block = document.getElementById(blockId);
      const fn = window[fnName] as unknown as (() => Promise<void>) | undefined;
      if (block && block.style.display !== 'none' && fn) await fn();
    }
  }
}

async function on3dGroupChange(changed: HTMLInputElement): Promise<void> {
  const group = boxes(GROUP_3D);
  applyToInputs(group, (b) => applyMasterRule(b, changed.value));
  const master = group.find((b) => b.value === MASTER_VALUE);
  const checked = group.filter((b) => b.checked && b.value !== MASTER_VALUE);
  const checkedValues = group.filter((b) => b.checked).map((b) => b.value);
  const path = appState.selectedFilePath;

  if (path?.startsWith('db:')) {
    if (master?.checked) {
      const neuronId = parseInt(path.split(':')[1] ?? '', 10);
      if (!Number.isInteger(neuronId)) return;
      try {
        const structures = await invokeCommand('get_neuron_structures', { neuronId });
        const chosen = structures.find((s) => s.name === 'full') ?? structures[0];
        if (chosen) await window.loadDbStructure?.(chosen.id, '3d');
      } catch (error) {
        log.error('main', 'Failed to list structures', { error: errorText(error) });
      }
      return;
    }
    const ids = checked.map((b) => parseInt(b.dataset.structureId ?? '', 10)).filter((id) => Number.isInteger(id));
    if (ids.length === 1) await window.loadDbStructure?.(ids[0]!, '3d');
    else if (ids.length > 1) await window.loadDbStructuresMulti?.(ids, '3d');
    return;
  }

  if (master?.checked || checked.length === 0) await window.load3DStructure?.();
  else await window.loadCompartment3D?.(checked[0]!.value);
  for (const box of boxes(GROUP_DATA)) box.checked = checkedValues.includes(box.value);
}

export function initCompartmentGroups(): void {
  document.getElementById('compartment-checkboxes')?.addEventListener('change', (e) => {
    const target = e.target as HTMLInputElement;
    if (target instanceof HTMLInputElement && target.type === 'checkbox') void onDataGroupChange(target);
  });
  initializeMasterCheckbox();
  document.getElementById('compartment-checkboxes-3d')?.addEventListener('change', (e) => {
    const target = e.target as HTMLInputElement;
    if (target instanceof HTMLInputElement && target.name === GROUP_3D) void on3dGroupChange(target);
  });
}
