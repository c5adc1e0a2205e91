import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  compareChoices,
  compartmentArgument,
  criterionOrLength,
  csvDefaultPath,
  degrees,
  depthLabel,
  depthStyle,
  eqCompartmentValue,
  fileNameOf,
  filterVertices,
  fixed,
  fixedOrDash,
  parseWeight,
  storedReferenceOf,
  summariseTree,
  type CompartmentMode,
} from '../src/views/analysis-format';
import type { VertexData } from '../src/types/boundary';

test('the compartment argument follows the mode and the checked names', () => {
  const both = ['', 'Basal Dendrite', 'Apical Dendrite'];
  const cases: [CompartmentMode, string[], string | null][] = [
    ['merged', both, 'merged:Basal Dendrite,Apical Dendrite'],
    ['per_compartment', both, 'Basal Dendrite'],
    ['whole', both, null],
    ['whole', [''], null],
    ['per_compartment', [''], null],
    ['merged', [''], null],
    ['merged', [], null],
    ['per_compartment', ['Apical Dendrite', 'Axon'], 'Apical Dendrite'],
  ];
  for (const [mode, checked, expected] of cases) {
    assert.equal(compartmentArgument(mode, checked), expected, `${mode} ${checked.join('|')}`);
  }
});

test('weights typed as zero, empty or text fall back; criteria default to length', () => {
  assert.equal(parseWeight('0', 1), 1);
  assert.equal(parseWeight('', 1), 1);
  assert.equal(parseWeight('abc', 0.25), 0.25);
  assert.equal(parseWeight(undefined, 0.25), 0.25);
  assert.equal(parseWeight('0.5', 1), 0.5);
  assert.equal(parseWeight('-2', 1), -2);
  assert.equal(criterionOrLength(''), 'length');
  assert.equal(criterionOrLength('radius'), 'radius');
});

test('angles and numbers are written as each view shows them', () => {
  assert.equal(degrees(0.5236), '30.0 deg');
  assert.equal(fixed(0.5236, 2), '0.52');
  assert.equal(fixed(null, 2), '-');
  assert.equal(fixed(Number.NaN, 2), '-');
  assert.equal(fixedOrDash(0, 2), '-');
  assert.equal(fixedOrDash(1.5, 1), '1.5');
});

test('path curves are lightened and thinned by depth', () => {
  assert.deepEqual(depthStyle('#0072B2', 3), { color: 'rgb(153,199,224)', width: 1.5 });
  assert.deepEqual(depthStyle('#0072B2', 0), { color: 'rgb(0,114,178)', width: 3 });
  // The factor stops at 0.3 and the width at 1.
  assert.deepEqual(depthStyle('#000000', 10), { color: 'rgb(179,179,179)', width: 1 });
  assert.deepEqual(depthStyle('steelblue', 1), { color: 'steelblue', width: 2.5 });
  assert.equal(depthLabel(0, 2), '(0-0)');
  assert.equal(depthLabel(2, 2), '(all)');
  assert.equal(depthLabel(10, 0), '(all)');
});

test('file names and stored compartment types', () => {
  assert.equal(fileNameOf('C:\\data\\cell.swc'), 'cell.swc');
  assert.equal(fileNameOf('/a/b/c.swc'), 'c.swc');
  assert.equal(fileNameOf('plain.swc'), 'plain.swc');
  const types: [string, string | null][] = [
    ['full_tree', 'full'],
    ['FULL', 'full'],
    ['basal_dendrite', 'basal'],
    ['apical', 'apical'],
    ['soma', 'soma'],
    ['axon', 'axon'],
    ['dendrite', null],
  ];
  for (const [name, expected] of types) assert.equal(eqCompartmentValue(name), expected, name);
});

const STORED = [
  { id: 6, name: 'C010398B-P2.CNG' },
  { id: 7, name: 'simple' },
];

test('the CSV export suggests the neuron\'s name, never a stored reference', () => {
  const cases: [string, string][] = [
    ['db:6:19', 'C010398B-P2.CNG.csv'],
    ['db:6', 'C010398B-P2.CNG.csv'],
    ['db:9:2', 'neuron 9.csv'],
    ['/data/C010398B-P2.CNG.swc', '/data/C010398B-P2.CNG.csv'],
    ['/d/x.swc.swc', '/d/x.swc.csv'],
    ['C:\\cells\\a.SWC', 'C:\\cells\\a.csv'],
    ['/d/no-extension', '/d/no-extension.csv'],
  ];
  for (const [path, expected] of cases) assert.equal(csvDefaultPath(path, STORED), expected, path);
});

test('the comparison offers the parsed loaded files and the stored neurons, never the selection', () => {
  const file = (path: string, parsed = true) => ({ id: path, path, relativePath: path, name: fileNameOf(path), parsed });
  const workspace = [file('/d/a.swc'), file('/d/broken.swc', false), file('/d/b.swc')];
  assert.deepEqual(compareChoices('/d/a.swc', workspace, ['/other/z.swc'], STORED), {
    files: [{ value: '/d/b.swc', label: 'b.swc' }],
    stored: [
      { value: 'db:6', label: 'C010398B-P2.CNG' },
      { value: 'db:7', label: 'simple' },
    ],
  });
  // A stored selection (with or without its structure) hides that neuron; without workspace files
  // the page's own list is used.
  assert.deepEqual(compareChoices('db:6:19', [], ['/other/z.swc', file('/d/c.swc')], STORED), {
    files: [
      { value: '/other/z.swc', label: 'z.swc' },
      { value: '/d/c.swc', label: 'c.swc' },
    ],
    stored: [{ value: 'db:7', label: 'simple' }],
  });
});

function vertex(id: string, x: number, parentId: string | null, flags: Partial<VertexData> = {}): VertexData {
  return {
    x,
    y: 0,
    z: 0,
    id,
    parentId,
    isRoot: parentId === null,
    isLeaf: false,
    isBranchPoint: false,
    nChildren: 0,
    pathDistance: null,
    degree: null,
    radius: null,
    ...flags,
  };
}

test('tree summary: one vertex, and edges with zero length or a missing end left out', () => {
  const single = summariseTree({ vertices: [vertex('1', 0, null, { isLeaf: true })], edges: [] });
  assert.equal(single.roots, 1);
  assert.equal(single.leaves, 1);
  assert.equal(single.regular, 0);
  assert.equal(single.edgeLengths, null);
  assert.equal(single.span, 0);

  const tree = {
    vertices: [
      vertex('1', 0, null, { isBranchPoint: true }),
      vertex('2', 3, '1'),
      vertex('3', 3, '2', { isLeaf: true }),
      vertex('4', 7, '1', { isLeaf: true }),
    ],
    edges: [
      { vertex1Id: '1', vertex2Id: '2' },
      { vertex1Id: '2', vertex2Id: '3' },
      { vertex1Id: '1', vertex2Id: '4' },
      { vertex1Id: '1', vertex2Id: '99' },
    ],
  };
  const s = summariseTree(tree);
  assert.deepEqual([s.roots, s.branchPoints, s.leaves, s.regular], [1, 1, 2, 1]);
  assert.deepEqual(s.edgeLengths, { min: 3, max: 7, mean: 5, total: 10 });
  assert.deepEqual(s.extent?.x, [0, 7]);
  assert.equal(s.span, 7);
  assert.deepEqual(
    filterVertices(tree.vertices, 'leaf').map((v) => v.id),
    ['3', '4'],
  );
  assert.deepEqual(
    filterVertices(tree.vertices, 'regular').map((v) => v.id),
    ['2'],
  );
  assert.equal(filterVertices(tree.vertices, 'other').length, 4);
});

test('a typed stored-neuron reference is read as the back end reads it', () => {
  const cases: [string, ReturnType<typeof storedReferenceOf>][] = [
    ['db:7', { neuronId: 7, structureId: null }],
    ['db:+7', { neuronId: 7, structureId: null }],
    ['db:7:19', { neuronId: 7, structureId: 19 }],
    ['db:7:19:3', { neuronId: 7, structureId: 19 }],
    ['db:', { error: 'Invalid neuron ID in db path' }],
    ['db:x', { error: 'Invalid neuron ID in db path' }],
    ['db:5:', { error: 'Invalid structure ID in db path' }],
    ['db:x:y', { error: 'Invalid structure ID in db path' }],
    ['db:x:4', { error: 'Invalid neuron ID in db path' }],
    ['DB:5', null],
    ['/data/cell.swc', null],
  ];
  for (const [path, wanted] of cases) assert.deepEqual(storedReferenceOf(path), wanted, path);
});
