import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  attributeRows,
  collectWarnings,
  dendrogramLines,
  distinctFieldValues,
  effectSizeColor,
  filtersStillHeld,
  groupRows,
  groupWarnings,
  labelCompartment,
  matchingNeuronIds,
  neuronFieldValue,
  normalizeKeys,
  resultsOutdated,
  type PopulationResults,
} from '../src/views/population';
import type { NeuronSummary } from '../src/types/boundary';

function neuron(id: number, fields: Partial<NeuronSummary>): NeuronSummary {
  return {
    id,
    name: `N${id}`,
    sourceFile: null,
    sourceFileExists: true,
    dateImported: null,
    species: null,
    brainRegion: null,
    cellType: null,
    strain: null,
    age: null,
    numStructures: 1,
    totalVertices: 0,
    totalEdges: 0,
    wholeTreeVertices: 0,
    ...fields,
  };
}

test('normalizeKeys rewrites camelCase keys at every depth', () => {
  assert.deepEqual(
    normalizeKeys({ nSamples: 3, topDiscriminatingFeatures: [['a', 1]], population1: { meanFeatures: [1] } }),
    { n_samples: 3, top_discriminating_features: [['a', 1]], population1: { mean_features: [1] } },
  );
  assert.deepEqual(normalizeKeys([{ copheneticCorrelation: 0.5 }, null]), [{ cophenetic_correlation: 0.5 }, null]);
});

test('field values come from the record, then the metadata JSON, each also in camelCase', () => {
  const n = neuron(1, { brainRegion: 'CA1', metadata: '{"strain":"C57","cell_type":"pyr","hemisphere":""}' });
  assert.equal(neuronFieldValue(n, 'brain_region'), 'CA1');
  assert.equal(neuronFieldValue(n, 'strain'), 'C57');
  assert.equal(neuronFieldValue(n, 'cell_type'), 'pyr');
  assert.equal(neuronFieldValue(n, 'hemisphere'), '');
  assert.equal(neuronFieldValue(neuron(2, { metadata: 'not json' }), 'strain'), '');
  // Custom fields named like a property of the list are read from the metadata alone.
  const listed = neuron(3, {
    sourceFile: '/data/cell-17.swc',
    dateImported: '2024-05-01 10:00:00',
    metadata: '{"source_file":"lab-archive/cell-17"}',
  });
  assert.equal(neuronFieldValue(listed, 'source_file'), 'lab-archive/cell-17');
  assert.equal(neuronFieldValue(listed, 'date_imported'), '');
  assert.equal(neuronFieldValue(listed, 'metadata'), '');
  assert.equal(neuronFieldValue(neuron(4, { sourceFile: '/x.swc', metadata: '{"sourceFile":"OLD"}' }), 'source_file'), 'OLD');
  assert.deepEqual(distinctFieldValues([listed, neuron(5, { sourceFile: '/y.swc' })], 'source_file'), ['lab-archive/cell-17']);
});

test('results are outdated when the filters of their populations now match other neurons', () => {
  const neurons = [
    neuron(1, { species: 'rat' }),
    neuron(2, { species: 'rat' }),
    neuron(3, { species: 'mouse' }),
    neuron(4, { species: 'mouse' }),
  ];
  const results = {
    populationIds: [[1, 2], [3, 4]],
    populationFilters: [[{ field: 'species', op: 'is' as const, value: 'rat' }], [{ field: 'species', op: 'is' as const, value: 'mouse' }]],
  };
  assert.equal(resultsOutdated(results, neurons), false);
  // Another order of the list is the same membership.
  assert.equal(resultsOutdated(results, [...neurons].reverse()), false);
  // A neuron moved from one species to the other.
  assert.equal(resultsOutdated(results, [neurons[0]!, neuron(2, { species: 'mouse' }), neurons[2]!, neurons[3]!]), true);
  // A new neuron joins a population; one unrelated to both does not change them.
  assert.equal(resultsOutdated(results, [...neurons, neuron(5, { species: 'rat' })]), true);
  assert.equal(resultsOutdated(results, [...neurons, neuron(6, { species: 'cat' })]), false);
});

test('filters compare without letter case; no filter gives no neurons', () => {
  const neurons = [neuron(1, { species: 'mouse' }), neuron(2, { species: 'Rat' }), neuron(3, { species: 'Mouse' })];
  assert.deepEqual(matchingNeuronIds(neurons, [{ field: 'species', op: 'is', value: 'Mouse' }]), [1, 3]);
  assert.deepEqual(matchingNeuronIds(neurons, [{ field: 'species', op: 'is_not', value: 'Mouse' }]), [2]);
  assert.deepEqual(matchingNeuronIds(neurons, []), []);
  // The value list agrees: values that differ in case only are one, spelled as most neurons have it.
  assert.deepEqual(distinctFieldValues(neurons, 'species'), ['mouse', 'Rat']);
  assert.deepEqual(distinctFieldValues([...neurons, neuron(4, { species: 'Mouse' })], 'species'), ['Mouse', 'Rat']);
});

test('after a change of the stored neurons a filter stays while its value does, also in other letter case', () => {
  const filters = [
    { field: 'species', op: 'is' as const, value: 'rat' },
    { field: 'brain_region', op: 'is_not' as const, value: 'CA1' },
    { field: 'cell_type', op: 'is' as const, value: 'pyramidal' },
  ];
  // Every rat now reads "Rat", CA1 is still stored, no neuron is pyramidal any more.
  const now = [
    neuron(1, { species: 'Rat', brainRegion: 'CA1', cellType: 'basket' }),
    neuron(2, { species: 'Rat', brainRegion: 'CA3' }),
    neuron(3, { species: 'mouse', brainRegion: 'CA1' }),
  ];
  const kept = filtersStillHeld(filters, now);
  assert.deepEqual(kept, [
    { field: 'species', op: 'is', value: 'Rat' },
    { field: 'brain_region', op: 'is_not', value: 'CA1' },
  ]);
  assert.deepEqual(matchingNeuronIds(now, kept), [2]);
});

test('rows are attributed by the neuron id they carry', () => {
  const pops = [
    { ids: [1, 2], cumulativeStart: 0 },
    { ids: [3], cumulativeStart: 2 },
  ];
  // Neuron 2 yielded no row; neuron 3 two compartments.
  assert.deepEqual(attributeRows([1, 3, 3], 3, pops), [0, 1, 1]);
  // A neuron in both populations: its rows are shared out in listing order.
  const overlap = [
    { ids: [1, 2], cumulativeStart: 0 },
    { ids: [2, 4], cumulativeStart: 2 },
  ];
  assert.deepEqual(attributeRows([1, 2, 2, 2, 2, 4], 6, overlap), [0, 0, 0, 1, 1, 1]);
  // Without ids, rows go by position.
  assert.deepEqual(attributeRows(null, 3, pops), [0, 0, 1]);
});

test('labels are grouped by the compartment in their final parentheses', () => {
  assert.equal(labelCompartment('N1 (Basal)'), 'Basal');
  assert.equal(labelCompartment('cell (a) (Apical+Basal)'), 'Apical+Basal');
  assert.equal(labelCompartment('N1'), 'Unknown');
  const groups = groupRows([0, 0, 1, 0], ['A (Soma)', 'A (Axon)', 'B (Soma)', 'C (Soma)'], true);
  assert.deepEqual(
    groups.map((g) => [g.population, g.compartment, g.rows]),
    [
      [0, 'Soma', [0, 3]],
      [0, 'Axon', [1]],
      [1, 'Soma', [2]],
    ],
  );
});

test('dendrogram lines follow the linkage rows over the leaf order', () => {
  // Leaves 0..2; node 3 joins 0 and 2 at 1; node 4 joins 3 and 1 at 2.
  const lines = dendrogramLines(3, [
    [0, 2, 1, 2],
    [3, 1, 2, 3],
  ]);
  assert.deepEqual(lines.leafOrder, [0, 2, 1]);
  assert.deepEqual(lines.x, [0, 0, 1, 1, null, 0.5, 0.5, 2, 2, null]);
  assert.deepEqual(lines.y, [0, 1, 1, 0, null, 1, 2, 2, 0, null]);
  assert.equal(lines.maxDistance, 2);
});

test('warnings appear once each, in order of first appearance', () => {
  const results = {
    dissimilarity: { warnings: ['a', 'b'] },
    mds: { warnings: ['b'] },
    hca: null,
    comparisons: [{ i: 0, j: 1, result: { warnings: ['c', 'a'] } }],
  } as unknown as PopulationResults;
  assert.equal(collectWarnings(results), 'a | b | c');
});

test('the same warning about many structures is one line with their count', () => {
  const warnings = [
    ...Array.from({ length: 40 }, (_, i) => `cell${i}: no soma structure found`),
    'cell7: no axon structure found',
    'Dissimilarity needs two rows',
  ];
  const groups = groupWarnings(warnings);
  assert.deepEqual(
    groups.map((g) => g.text),
    ['40 structures: no soma structure found', 'cell7: no axon structure found', 'Dissimilarity needs two rows'],
  );
  assert.equal(groups[0]!.members.length, 40);
  assert.equal(groups[0]!.members[39], 'cell39: no soma structure found');
});

test('effect sizes are coloured by their magnitude', () => {
  assert.deepEqual([0.81, -0.9, 0.6, -0.51, 0.5, 0].map(effectSizeColor), [
    '#ef4444',
    '#ef4444',
    '#f59e0b',
    '#f59e0b',
    '#64748b',
    '#64748b',
  ]);
});
