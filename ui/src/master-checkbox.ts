// The "Full Structure" rule of the compartment check-box groups: the master box mirrors whether
// every compartment box is checked, and checking or unchecking it sets them all.

export interface BoxState {
  value: string;
  checked: boolean;
}

/** The value of the master ("Full Structure") box. */
export const MASTER_VALUE = '';

/**
 * Applies the rule after one box changed. `changedValue` is the changed box's value; returns the
 * new states in the same order.
 */
export function applyMasterRule(boxes: readonly BoxState[], changedValue: string): BoxState[] {
  const master = boxes.find((b) => b.value === MASTER_VALUE);
  if (changedValue === MASTER_VALUE) {
    const state = master?.checked ?? false;
    return boxes.map((b) => (b.value === MASTER_VALUE ? { ...b } : { ...b, checked: state }));
  }
  const parts = boxes.filter((b) => b.value !== MASTER_VALUE);
  const all = parts.length > 0 && parts.every((b) => b.checked);
  return boxes.map((b) => (b.value === MASTER_VALUE ? { ...b, checked: all } : { ...b }));
}

/**
 * The start state of a freshly built group: the master is checked exactly when the group has
 * compartment boxes and all are checked; a checked master checks them all.
 */
export function initialMasterState(boxes: readonly BoxState[]): BoxState[] {
  if (!boxes.some((b) => b.value === MASTER_VALUE)) return boxes.map((b) => ({ ...b }));
  const parts = boxes.filter((b) => b.value !== MASTER_VALUE);
  const all = parts.length > 0 && parts.every((b) => b.checked);
  return boxes.map((b) => (b.value === MASTER_VALUE ? { ...b, checked: all } : { ...b, checked: all || b.checked }));
}

/** Reads a group's boxes, applies a rule and writes the states back. */
export function applyToInputs(
  inputs: readonly HTMLInputElement[],
  rule: (boxes: BoxState[]) => BoxState[],
): void {
  const next = rule(inputs.map((i) => ({ value: i.value, checked: i.checked })));
  next.forEach((state, index) => {
    inputs[index]!.checked = state.checked;
  });
}
