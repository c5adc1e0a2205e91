import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  applyPresetText,
  defaultPlotConfig,
  getCategorySymbol,
  getPlotConfig,
  presetText,
  registerCategorySymbolForConfig,
  registerMetadataColorForConfig,
  registerNeuronForConfig,
  resetPlotConfig,
  shortCompartmentName,
  compartmentColorKey,
  getCompartmentSymbol,
} from '../src/views/plot-config';

test('a preset of the defaults lists the five sections in order with two-space indentation', () => {
  resetPlotConfig();
  const text = presetText();
  assert.deepEqual(JSON.parse(text), defaultPlotConfig());
  assert.deepEqual(Object.keys(JSON.parse(text)), ['shared', 'viewer3d', 'hexplot', 'eqViewer', 'population']);
  assert.match(text, /^\{\n {2}"shared": \{\n {4}"neuronColors": \{\},/);
});

test('neuron colours: compartment keys take their neuron colour and count towards the palette index', () => {
  resetPlotConfig();
  for (const key of ['A', 'B', 'A - apical', 'C - basal']) registerNeuronForConfig(key);
  assert.deepEqual(getPlotConfig().shared.neuronColors, {
    A: '#0072B2',
    B: '#E69F00',
    'A - apical': '#0072B2',
    C: '#CC79A7',
    'C - basal': '#CC79A7',
  });
  resetPlotConfig();
  for (let i = 1; i <= 9; i += 1) registerNeuronForConfig(`N${i}`);
  assert.equal(getPlotConfig().shared.neuronColors.N9, '#0072B2');
  registerNeuronForConfig('N1');
  assert.equal(getPlotConfig().shared.neuronColors.N1, '#0072B2', 'a colour once given stays');
});

test('metadata colours count per field; category symbols cycle; empty values are ignored', () => {
  resetPlotConfig();
  registerMetadataColorForConfig('species', 'mouse');
  registerMetadataColorForConfig('species', 'rat');
  registerMetadataColorForConfig('cellType', 'pyramidal');
  registerMetadataColorForConfig('species', '');
  assert.deepEqual(getPlotConfig().shared.metadataColors, {
    species: { mouse: '#0072B2', rat: '#E69F00' },
    cellType: { pyramidal: '#0072B2' },
  });
  for (const c of ['a', 'b', 'c', 'd', 'e', 'f', 'g', '']) registerCategorySymbolForConfig(c);
  assert.equal(getCategorySymbol('f'), 'star');
  assert.equal(getCategorySymbol('g'), 'circle');
  assert.equal(getCategorySymbol(''), null);
});

test('presets merge one level deep: absent keys stay, present maps are replaced whole, non-objects fail', () => {
  resetPlotConfig();
  registerNeuronForConfig('A');
  registerNeuronForConfig('B');
  applyPresetText('{"hexplot": {"markerSize": 12}, "unknown": {"x": 1}}');
  const after = getPlotConfig();
  assert.equal(after.hexplot.markerSize, 12);
  assert.equal(after.hexplot.markerOpacity, 0.6);
  assert.deepEqual(Object.keys(after.shared.neuronColors), ['A', 'B']);
  applyPresetText('{"shared": {"neuronColors": {"X": "#ffffff"}}}');
  assert.deepEqual(getPlotConfig().shared.neuronColors, { X: '#ffffff' });
  assert.equal(getPlotConfig().shared.exportWidth, 1200);
  for (const bad of ['[1, 2]', '"text"', 'null', '{broken']) {
    assert.throws(() => applyPresetText(bad), Error, bad);
  }
  assert.deepEqual(getPlotConfig().shared.neuronColors, { X: '#ffffff' }, 'a failed preset changes nothing');
});

test('short compartment names and compartment keys', () => {
  const cases: [string | null, string][] = [
    [null, 'full'],
    ['', 'full'],
    ['basal_dendrite', 'basal'],
    ['apical_dendrite', 'apical'],
    ['axon', 'axon'],
    ['soma', 'soma'],
  ];
  for (const [type, short] of cases) assert.equal(shortCompartmentName(type), short, String(type));
  assert.equal(compartmentColorKey('cell 1', 'apical_dendrite'), 'cell 1 - apical');
});

test('compartment symbols are found by the structure types the points carry, each its own', () => {
  resetPlotConfig();
  const cases: [string, string][] = [
    ['full', 'circle'],
    ['full_tree', 'circle'],
    ['apical', 'diamond'],
    ['apical_dendrite', 'diamond'],
    ['basal_dendrite', 'square'],
    ['axon', 'cross'],
    ['Merged', 'star'],
    ['soma', 'triangle-up'],
  ];
  for (const [key, symbol] of cases) assert.equal(getCompartmentSymbol(key), symbol, key);
});
