// The tree of the selected neuron that a compartment argument names, as the views load it: a file's
// whole tree or compartments, or a stored neuron's structures rebuilt from their rows. The tools
// compute on the same tree, so what a view shows of a result can be placed on it.
import { invokeCommand } from './bridge';
import { appState } from './state';
import { wholeTreeStructure } from './structures';
import type { DendriteData, StructureInfo, Triple, VertexId } from './types/boundary';

async function concatenated(load: (name: string) => Promise<DendriteData>, names: string[]): Promise<DendriteData> {
  const parts: DendriteData[] = [];
  for (const name of names) parts.push(await load(name));
  return { vertices: parts.flatMap((p) => p.vertices), edges: parts.flatMap((p) => p.edges) };
}

/** The stored structure of the current stored neuron that a compartment name names. */
export function storedStructure(name: string): StructureInfo {
  const found = appState.currentNeuronStructures.find((s) => s.name === name);
  if (!found) throw new Error(`No ${name} structure stored for this neuron`);
  return found;
}

/** The tree of the selected neuron for a compartment argument (none: the whole tree). */
export async function treeOf(path: string, compartment: string | null): Promise<DendriteData> {
  const names = compartment?.startsWith('merged:') ? compartment.slice('merged:'.length).split(',') : null;
  if (path.startsWith('db:')) {
    const load = async (name: string): Promise<DendriteData> =>
      invokeCommand('load_structure_from_db', { structureId: storedStructure(name).id });
    if (names) return concatenated(load, names);
    if (compartment) return load(compartment);
    // The structure the path names, as the commands read it ("db:<neuron>:<structure>"); the page's
    // own paths name the whole tree.
    const named = path.split(':')[2];
    if (named !== undefined && /^\d+$/.test(named)) {
      return invokeCommand('load_structure_from_db', { structureId: Number(named) });
    }
    const whole = wholeTreeStructure(appState.currentNeuronStructures);
    if (!whole) throw new Error('No structures found for this neuron');
    return invokeCommand('load_structure_from_db', { structureId: whole.id });
  }
  const load = (name: string): Promise<DendriteData> =>
    invokeCommand('load_compartment_structure', { swcPath: path, compartmentType: name });
  if (names) return concatenated(load, names);
  if (compartment) return load(compartment);
  return invokeCommand('load_swc_structure', { swcPath: path });
}

/** The positions of vertices named by id in a tree, in order; null for an id the tree lacks. */
export function positionsOf(ids: readonly VertexId[], tree: DendriteData): (Triple | null)[] {
  const byId = new Map(tree.vertices.map((v) => [v.id, v]));
  return ids.map((id) => {
    const v = byId.get(id);
    return v ? [v.x, v.y, v.z] : null;
  });
}
