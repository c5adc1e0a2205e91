// The 3-D view's compartment controls: read the checked compartment boxes and announce the
// selection to the compartment controller.
import { checkedCompartments } from './store';

export function updateCompartmentSelection(): void {
  const compartments = checkedCompartments(document);
  if (compartments === null) return;
  window.dispatchEvent(new CustomEvent('compartmentSelectionChanged', { detail: { compartments } }));
}

Object.assign(window, { updateCompartmentSelection });
