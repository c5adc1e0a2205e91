import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coordinateToSave, dbNeuronId, eigenText, readCoordinate, strahlerText, vertexMoveBlock } from '../src/views/viewer-3d';

test('coordinates: empty reads 0, anything not a decimal number is refused', () => {
  const cases: [string, number][] = [['', 0], ['  ', 0], ['1.25', 1.25], ['-3', -3], ['1e2', 100]];
  for (const [text, value] of cases) assert.equal(readCoordinate(text), value, text);
  for (const text of ['abc', '1,5', '1.2.3']) assert.ok(Number.isNaN(readCoordinate(text)), text);
});

test('a coordinate box left as it was shown saves the full value, an edited one saves what it says', () => {
  const x = -17.7705738076;
  const cases: [string, number][] = [
    ['-17.77', x],
    [' -17.77 ', x],
    ['-17.78', -17.78],
    ['-17.770', -17.77],
    ['', 0],
  ];
  for (const [text, saved] of cases) assert.equal(coordinateToSave(text, x), saved, text);
  assert.ok(Number.isNaN(coordinateToSave('12,5', x)));
});

test('Move and Save is offered for files only, with a reason elsewhere', () => {
  assert.equal(vertexMoveBlock('/data/cell.swc'), null);
  assert.equal(vertexMoveBlock('db:6:19'), 'Stored neurons cannot be edited: only SWC files are saved');
  assert.equal(vertexMoveBlock(null), 'No SWC file loaded');
});

test('subtree figures: Strahler fallback, eigenvalue text, stored-neuron ids', () => {
  assert.equal(strahlerText({ strahlerNumber: 3, nLeaves: 10 }), '3');
  assert.equal(strahlerText({ strahlerNumber: null, nLeaves: 3 }), '2');
  assert.equal(strahlerText({ strahlerNumber: null, nLeaves: 4 }), '3');
  assert.equal(strahlerText({ strahlerNumber: null, nLeaves: 0 }), '-');
  assert.equal(eigenText([1, 0.5, 0.25], 3), '[1.000, 0.500, 0.250]');
  assert.equal(eigenText(null, 3), 'N/A');
  assert.equal(dbNeuronId('db:42'), 42);
  assert.equal(dbNeuronId('db:42:7'), 42);
  assert.equal(dbNeuronId('db:x'), null);
});
