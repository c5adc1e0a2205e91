// The compartment-mode radios and compartment checkboxes of the hexplot view and of the
// evolving-quadric viewer.
import { updatePlotConfig } from './plot-config';

export type CompartmentMode = 'whole' | 'per_compartment' | 'merged';

let hexplotMode: CompartmentMode = 'whole';
let eqMode: CompartmentMode = 'whole';

function asMode(value: string): CompartmentMode {
  return value === 'per_compartment' || value === 'merged' ? value : 'whole';
}

function checkedValues(name: string): string[] {
  return [...document.querySelectorAll<HTMLInputElement>(`input[name="${name}"]:checked`)].map((b) => b.value);
}

function showGroup(id: string, mode: CompartmentMode): void {
  const group = document.getElementById(id);
  if (group) group.style.display = mode === 'whole' ? 'none' : '';
}

export function initHexplotCompartmentMode(): void {
  for (const radio of document.querySelectorAll<HTMLInputElement>('input[name="hexplot-compartment-mode"]')) {
    if (radio.checked) hexplotMode = asMode(radio.value);
    radio.addEventListener('change', () => {
      if (!radio.checked) return;
      hexplotMode = asMode(radio.value);
      showGroup('hexplot-compartment-types-group', hexplotMode);
      updatePlotConfig({ hexplot: { symbolMode: hexplotMode === 'whole' ? 'by_category' : 'by_compartment' } });
    });
  }
  showGroup('hexplot-compartment-types-group', hexplotMode);
}

export function getHexplotCompartmentMode(): CompartmentMode {
  return hexplotMode;
}

export function getSelectedHexplotCompartments(): string[] {
  return checkedValues('hexplot-compartment-type');
}

/** The checkbox value a stored structure type stands for. */
export function compartmentCheckboxValue(type: string): string {
  switch (type) {
    case 'full':
    case 'full_tree':
      return 'full';
    case 'apical':
    case 'apical_dendrite':
      return 'apical';
    case 'basal':
    case 'basal_dendrite':
      return 'basal';
    default:
      return type;
  }
}

/** Enables the compartment checkboxes that the stored types allow; checked states stay. */
export function updateCompartmentDropdown(types: string[]): void {
  const allowed = new Set(types.map(compartmentCheckboxValue));
  for (const box of document.querySelectorAll<HTMLInputElement>('input[name="hexplot-compartment-type"]')) {
    const enabled = allowed.has(box.value);
    box.disabled = !enabled;
    const label = box.closest('label');
    if (label) label.style.color = enabled ? '' : '#999';
  }
}

export function initEqCompartmentMode(): void {
  for (const radio of document.querySelectorAll<HTMLInputElement>('input[name="eq-compartment-mode"]')) {
    if (radio.checked) eqMode = asMode(radio.value);
    radio.addEventListener('change', () => {
      if (!radio.checked) return;
      eqMode = asMode(radio.value);
      showGroup('eq-compartment-types-group', eqMode);
      const redraw = (window as unknown as { eqRenderCurrentView?: () => void }).eqRenderCurrentView;
      if (typeof redraw === 'function') redraw();
    });
  }
  showGroup('eq-compartment-types-group', eqMode);
}

export function getEqCompartmentMode(): CompartmentMode {
  return eqMode;
}

export function getSelectedEqCompartments(): string[] {
  return checkedValues('eq-compartment-type');
}

if (typeof window !== 'undefined') {
  window.initHexplotCompartmentMode = initHexplotCompartmentMode;
  Object.assign(window, { initEqCompartmentMode, getEqCompartmentMode, getSelectedEqCompartments });
}
