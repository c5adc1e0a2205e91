import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyMasterRule, initialMasterState, type BoxState } from '../src/master-checkbox';

const group = (master: boolean, ...parts: boolean[]): BoxState[] => [
  { value: '', checked: master },
  ...parts.map((checked, i) => ({ value: ['Soma', 'Axon', 'Basal', 'Apical'][i]!, checked })),
];
const states = (boxes: BoxState[]): boolean[] => boxes.map((b) => b.checked);

test('changing Full Structure sets every compartment box', () => {
  assert.deepEqual(states(applyMasterRule(group(true, false, true, false), '')), [true, true, true, true]);
  assert.deepEqual(states(applyMasterRule(group(false, true, true, true), '')), [false, false, false, false]);
});

test('a compartment change checks Full Structure exactly when all are checked', () => {
  assert.deepEqual(states(applyMasterRule(group(false, true, true, true), 'Basal')), [true, true, true, true]);
  assert.deepEqual(states(applyMasterRule(group(true, true, false, true), 'Axon')), [false, true, false, true]);
});

test('the start state mirrors the compartment boxes', () => {
  assert.deepEqual(states(initialMasterState(group(false, true, true))), [true, true, true]);
  assert.deepEqual(states(initialMasterState(group(true, true, false))), [false, true, false]);
  assert.deepEqual(states(initialMasterState(group(true))), [false], 'a lone Full Structure box ends unchecked');
  assert.deepEqual(states(initialMasterState([{ value: 'Soma', checked: false }])), [false]);
});
