import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CompartmentColors, CompartmentStore, EXTRA_COLORS, randomColor } from '../src/compartments/store';
import type { VertexData } from '../src/types/boundary';

const v = (id: string): VertexData => ({
  x: 0, y: 0, z: 0, id, parentId: null, isRoot: false, isLeaf: false, isBranchPoint: false,
  nChildren: 0, pathDistance: null, degree: null, radius: null,
});

test('compartment colours: fixed names, then the ten extra colours in order, then a kept random one', () => {
  const colors = new CompartmentColors(() => 0.5);
  assert.equal(colors.colorOf(''), '#3b82f6');
  assert.equal(colors.colorOf('apical'), '#10b981');
  assert.equal(colors.colorOf('basal'), '#f59e0b');
  assert.equal(colors.colorOf('axon'), '#ef4444');
  const names = Array.from({ length: 10 }, (_, i) => `part-${i}`);
  assert.deepEqual(names.map((n) => colors.colorOf(n)), [...EXTRA_COLORS]);
  assert.equal(colors.colorOf('part-3'), EXTRA_COLORS[3], 'a name keeps its colour');
  const eleventh = colors.colorOf('eleventh');
  assert.equal(eleventh, '#7fffff');
  assert.equal(colors.colorOf('eleventh'), eleventh);
  assert.equal(randomColor(() => 0), '#000000');
  assert.match(randomColor(() => 0.999999999), /^#[0-9a-f]{6}$/);
});

test('the store keeps named records in order, the later of two alike, and builds traces per selection', () => {
  const store = new CompartmentStore(new CompartmentColors());
  store.replaceAll([
    { compartmentType: 'basal', vertices: [v('1')], edges: [] },
    { compartmentType: '', vertices: [v('9')], edges: [] },
    { compartmentType: 'axon', vertices: [v('2')], edges: [{ vertex1Id: '2', vertex2Id: '3' }] },
    { compartmentType: 'apical', vertices: [], edges: [] },
    { compartmentType: 'basal', vertices: [v('4'), v('5')] },
  ]);
  assert.deepEqual(store.names(), ['basal', 'axon', 'apical']);
  assert.deepEqual(store.get('basal')!.vertices!.map((x) => x.id), ['4', '5']);

  const cases: [string[], string[], boolean][] = [
    [[], ['basal', 'axon'], true],
    [[''], [], false],
    [['', 'axon'], ['axon'], false],
    [['axon', 'basal'], ['axon', 'basal'], false],
    [['soma', 'apical'], [], false],
  ];
  for (const [selection, drawn, showAll] of cases) {
    const result = store.traces(selection);
    assert.deepEqual(result.traces.map((t) => t.compartmentType), drawn, JSON.stringify(selection));
    assert.equal(result.showAll, showAll);
  }
  const [basal] = store.traces(['basal']).traces;
  assert.deepEqual(basal!.edges, []);
  assert.deepEqual(basal!.style, {
    lineColor: '#f59e0b', pointColor: '#f59e0b', lineWidth: 2, lineOpacity: 0.8, pointSize: 4, pointOpacity: 0.8,
  });
  store.replaceAll([]);
  assert.deepEqual(store.names(), []);
});
