// The 3-D view's compartment controller: keeps one tree per compartment of a stored neuron and
// turns a selection of compartments into traces for the 3-D scene. Talks to the page only through
// window events and the functions it publishes on the window.
import { checkedCompartments, CompartmentStore, type CompartmentRecord } from './store';

const store = new CompartmentStore();

export function update3DCompartmentPlot(selection: readonly string[]): void {
  const { traces, showAll } = store.traces(Array.isArray(selection) ? selection : []);
  window.dispatchEvent(new CustomEvent('update3DPlot', { detail: { traces, showAll } }));
}

function onCompartmentDataLoaded(e: Event): void {
  const compartments = ((e as CustomEvent).detail as { compartments?: unknown } | null)?.compartments;
  if (!Array.isArray(compartments)) {
    console.error('Invalid compartment data format from three-viewer');
    return;
  }
  store.replaceAll(compartments as CompartmentRecord[]);
  update3DCompartmentPlot(checkedCompartments(document) ?? []);
}

function onSelectionChanged(e: Event): void {
  const list = ((e as CustomEvent).detail as { compartments?: unknown } | null)?.compartments;
  update3DCompartmentPlot(Array.isArray(list) ? (list as string[]) : []);
}

/** The compartments of a previous neuron are never drawn again under a new one. */
function onPageSelectionChanged(e: Event): void {
  if ((e as CustomEvent<{ neuronChanged?: boolean }>).detail?.neuronChanged) store.clear();
}

let started = false;

export function init3DViewerController(): void {
  if (started) return;
  started = true;
  store.clear();
  window.addEventListener('compartmentSelectionChanged', onSelectionChanged);
  window.addEventListener('compartmentDataLoaded', onCompartmentDataLoaded);
  window.addEventListener('selectionChanged', onPageSelectionChanged);
  window.dispatchEvent(new CustomEvent('update3DPlot', { detail: { traces: [], showAll: false } }));
}

Object.assign(window, { update3DCompartmentPlot, init3DViewerController });
init3DViewerController();
