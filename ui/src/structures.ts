// What a neuron's stored structures and a compartment choice mean, for every view alike: which
// structure is the whole tree, which are compartments, how a choice of compartments becomes the
// `compartment` argument of the commands, and how a result names what it was computed on.
import type { NeuronSummary, StructureInfo } from './types/boundary';

/**
 * Whether a stored structure is the whole tree. Its type says so ("full"; "full_tree" and no type
 * at all are read the same way by the back end); its name does not: an import may store the whole
 * tree under the file's name.
 */
export function isWholeTree(structure: Pick<StructureInfo, 'structureType'>): boolean {
  const type = structure.structureType;
  return type === null || type === undefined || type === 'full' || type === 'full_tree';
}

/** The whole tree among a neuron's structures, else the first structure. */
export function wholeTreeStructure<S extends Pick<StructureInfo, 'structureType'>>(structures: readonly S[]): S | undefined {
  return structures.find(isWholeTree) ?? structures[0];
}

/** The structures that are compartments (everything but the whole tree), in list order. */
export function compartmentStructures<S extends Pick<StructureInfo, 'structureType'>>(structures: readonly S[]): S[] {
  return structures.filter((s) => !isWholeTree(s));
}

/**
 * The drop-down label of a stored neuron. Its size is that of the whole tree: the compartments hold
 * copies of the same samples, so the sum over all structures counts most of them twice.
 */
export function neuronOptionLabel(neuron: Pick<NeuronSummary, 'name' | 'numStructures' | 'wholeTreeVertices'>): string {
  return `${neuron.name} (${neuron.numStructures} struct, ${neuron.wholeTreeVertices} vert)`;
}

/** The `compartment` argument of a choice of compartments: none for the whole tree (empty choice). */
export function compartmentOfChoice(compartments: readonly string[]): string | null {
  const names = compartments.filter((c) => c !== '');
  if (names.length === 0) return null;
  if (names.length === 1) return names[0]!;
  return `merged:${names.join(',')}`;
}

/** How a result names its compartment argument: "whole tree", "axon", "merged: axon, basal". */
export function compartmentText(compartment: string | null | undefined): string {
  if (!compartment) return 'whole tree';
  if (compartment.startsWith('merged:')) {
    return `merged: ${compartment
      .slice('merged:'.length)
      .split(',')
      .map((c) => c.trim())
      .filter((c) => c !== '')
      .join(', ')}`;
  }
  return compartment;
}

/** The line that names what a result was computed on: the neuron and its compartment. */
export function subjectText(name: string, compartment: string | null | undefined): string {
  return `${name} · ${compartmentText(compartment)}`;
}

export interface Box {
  value: string;
  checked: boolean;
}

/**
 * The compartments a check-box group chooses: none (the whole tree) when its "Full Structure" box
 * (empty value) is ticked or nothing is, else the ticked compartment boxes in document order.
 */
export function chosenCompartments(boxes: readonly Box[]): string[] {
  if (boxes.some((b) => b.value === '' && b.checked)) return [];
  return boxes.filter((b) => b.value !== '' && b.checked).map((b) => b.value);
}
