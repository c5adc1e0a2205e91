// The Data Explorer's compartment mode and compartment boxes, which the analysis tools turn into their
// `compartment` argument. Kept apart from both views so that each reads it without importing the other.
import { chosenCompartments } from '../structures';
import { compartmentArgument, type CompartmentMode } from './analysis-format';

let compartmentMode: CompartmentMode = 'whole';

export function compartmentBoxes(): HTMLInputElement[] {
  return [...document.querySelectorAll<HTMLInputElement>('#compartment-checkboxes input[name="compartment-type"]')];
}

export function getDeCompartmentMode(): CompartmentMode {
  return compartmentMode;
}

export function setDeCompartmentMode(mode: CompartmentMode): void {
  compartmentMode = mode;
}

/** The checked compartment values in document order, the "Full Structure" box's empty value included. */
export function getSelectedCompartments(): string[] {
  return compartmentBoxes()
    .filter((b) => b.checked)
    .map((b) => b.value);
}

/**
 * The analysis tools' `compartment` argument for the current mode and boxes: none when "Full
 * Structure" is ticked, since that box means the whole tree.
 */
export function currentCompartmentArgument(): string | null {
  return compartmentArgument(compartmentMode, chosenCompartments(compartmentBoxes()));
}
