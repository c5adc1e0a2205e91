import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  chosenCompartments,
  compartmentOfChoice,
  compartmentStructures,
  isWholeTree,
  neuronOptionLabel,
  subjectText,
  wholeTreeStructure,
} from '../src/structures';

const structure = (id: number, name: string, structureType: string | null, numVertices = 1) => ({
  id,
  name,
  structureType,
  numVertices,
  numEdges: 0,
});

test('the whole tree is known by its type, whatever its name', () => {
  // The Data Loader's import stores the whole tree under the file's name.
  const dataLoader = [
    structure(14, 'C010398B-P2.CNG', 'full', 847),
    structure(15, 'axon', 'axon', 300),
    structure(16, 'basal', 'basal_dendrite', 500),
    structure(17, 'apical', 'apical_dendrite', 47),
  ];
  assert.equal(wholeTreeStructure(dataLoader)?.id, 14);
  assert.deepEqual(
    compartmentStructures(dataLoader).map((s) => s.name),
    ['axon', 'basal', 'apical'],
  );
  // "Import File" stores it as "full"; a compartment listed first is still a compartment.
  const importFile = [structure(2, 'soma', 'soma'), structure(1, 'full', 'full'), structure(3, 'axon', 'axon')];
  assert.equal(wholeTreeStructure(importFile)?.id, 1);
  assert.deepEqual(
    compartmentStructures(importFile).map((s) => s.id),
    [2, 3],
  );
  // A compartment named "full" is not the whole tree; an untyped or "full_tree" structure is.
  const cases: [string | null, boolean][] = [
    ['full', true],
    ['full_tree', true],
    [null, true],
    ['soma', false],
    ['basal_dendrite', false],
  ];
  for (const [type, whole] of cases) assert.equal(isWholeTree({ structureType: type }), whole, String(type));
  assert.equal(wholeTreeStructure([structure(9, 'full', 'axon')])?.id, 9, 'no whole tree: the first structure');
  assert.equal(wholeTreeStructure([]), undefined);
});

test('a stored neuron is labelled with the size of its whole tree, not the sum over its structures', () => {
  const neuron = { name: 'C010398B-P2.CNG', numStructures: 4, totalVertices: 1694, wholeTreeVertices: 847 };
  assert.equal(neuronOptionLabel(neuron), 'C010398B-P2.CNG (4 struct, 847 vert)');
});

test('a group of boxes chooses the whole tree when "Full Structure" is ticked, else its ticked boxes', () => {
  const box = (value: string, checked: boolean) => ({ value, checked });
  const cases: [string, { value: string; checked: boolean }[], string[]][] = [
    ['full ticked', [box('', true), box('Soma', true), box('Axon', true)], []],
    ['nothing ticked', [box('', false), box('Soma', false)], []],
    ['two ticked', [box('', false), box('Soma', true), box('Axon', false), box('Basal Dendrite', true)], ['Soma', 'Basal Dendrite']],
    ['no full box', [box('axon', true)], ['axon']],
  ];
  for (const [name, boxes, chosen] of cases) assert.deepEqual(chosenCompartments(boxes), chosen, name);
});

test('a choice of compartments becomes one compartment argument and names what a result was computed on', () => {
  const cases: [string[], string | null, string][] = [
    [[], null, 'cell.swc · whole tree'],
    [['axon'], 'axon', 'cell.swc · axon'],
    [['axon', 'basal'], 'merged:axon,basal', 'cell.swc · merged: axon, basal'],
  ];
  for (const [choice, argument, subject] of cases) {
    assert.equal(compartmentOfChoice(choice), argument);
    assert.equal(subjectText('cell.swc', argument), subject);
  }
  assert.equal(subjectText('cell.swc', undefined), 'cell.swc · whole tree');
});
