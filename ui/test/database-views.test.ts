import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { DuplicateGroup, MetadataField, NeuronSummary, RecomputeEvolvingResult, VertexData } from '../src/types/boundary';
import { otherSpelling, storedFieldValue as currentFieldValue } from '../src/field-values';
import {
  deletionOutcome,
  editableFields,
  editedMetadata,
  planDuplicateRemoval,
  relocationReport,
} from '../src/views/database-maintenance';
import { fieldFormValues, type FieldFormInput } from '../src/views/metadata-field-editor';
import { progressPercent } from '../src/views/progress-modal';
import { compartmentLabel, compartmentRecord, storedNeuronPath } from '../src/views/stored-neurons';
import {
  closeQuestion,
  countOf,
  databaseLabel,
  EMPTY_SUMMARY_TEXT,
  emptyPanelText,
  importFollowUp,
  importSummary,
  metadataLine,
  recomputeArgs,
  recomputeDoneText,
  recomputeNotice,
  replaceQuestion,
  selectionCountText,
  summaryLabel,
} from '../src/views/workspace-database';

test('duplicates: the first active neuron stays, else the first; the confirmation lists every row', () => {
  const groups: DuplicateGroup[] = [
    {
      name: 'cell_7',
      neurons: [
        { id: 12, isActive: true, dateImported: '2024-05-02', sourceFile: null, species: null, brainRegion: null },
        { id: 9, isActive: true, dateImported: '2024-05-01', sourceFile: null, species: null, brainRegion: null },
      ],
    },
    {
      name: 'n"x',
      neurons: [
        { id: 4, isActive: false, dateImported: null, sourceFile: null, species: null, brainRegion: null },
        { id: 3, isActive: false, dateImported: '2023-01-01', sourceFile: null, species: null, brainRegion: null },
      ],
    },
  ];
  const plan = planDuplicateRemoval(groups, 2);
  assert.deepEqual(plan.keep, [12, 4]);
  assert.deepEqual(plan.remove, [9, 3]);
  assert.equal(
    plan.text,
    [
      'Found 2 duplicate(s) across 2 name(s):',
      '',
      '"cell_7" (2 copies):',
      '  - Keep: ID 12 (imported: 2024-05-02)',
      '  - Remove: ID 9 (active, imported: 2024-05-01)',
      '"n"x" (2 copies):',
      '  - Keep: ID 4 (imported: unknown)',
      '  - Remove: ID 3 (inactive, imported: 2023-01-01)',
      '',
      'Remove 2 duplicate(s) and keep 2?',
    ].join('\n'),
  );
});

test('relocation report counts the files found again, not those in place', () => {
  const names = ['a', 'b', 'c', 'd', 'e'];
  // resolved, of them relocated, unresolved, names, text, type, refresh
  const cases: [number, number, number, string[], string, string, boolean][] = [
    [10, 10, 5, names, 'Relocated 10 files. 5 files still not found: a, b, c...', 'warning', true],
    [12, 1, 3, ['a', 'b', 'c'], 'Relocated 1 file. 3 files still not found: a, b, c', 'warning', true],
    [21, 5, 0, [], 'Relocated 5 files; 16 already in place', 'success', true],
    [4, 4, 0, [], 'All 4 source files were relocated successfully', 'success', true],
    [1, 1, 0, [], 'The source file was relocated successfully', 'success', true],
    [3, 0, 2, ['a', 'b'], 'No matching SWC files found in the selected directory', 'warning', false],
    [21, 0, 0, [], 'All source files are already accessible', 'success', false],
    [0, 0, 0, [], 'All source files are already accessible', 'success', false],
  ];
  for (const [resolved, relocated, unresolved, unresolvedNames, text, type, refresh] of cases) {
    const report = relocationReport({
      success: true,
      resolvedCount: resolved,
      relocatedCount: relocated,
      unresolvedCount: unresolved,
      totalCount: resolved + unresolved,
      unresolvedNames,
      error: null,
    });
    assert.deepEqual(report, { text, type, refresh }, `${resolved}/${relocated}/${unresolved}`);
  }
});

test('recompute: status text by the first case that applies, and the arguments sent', () => {
  const base: RecomputeEvolvingResult = {
    success: true,
    structuresProcessed: 0,
    structuresWithData: 0,
    error: null,
    neuronsFound: 3,
    totalStructures: 6,
    skippedExisting: 0,
  };
  // The back end counts in structuresWithData only what it saved in this run.
  const cases: [Partial<RecomputeEvolvingResult>, string, string][] = [
    [{ neuronsFound: 0 }, 'No neurons found in database.', 'EQ: 0/6 structures have data (0 neurons)'],
    [{ structuresWithData: 4, skippedExisting: 2 }, 'Done! Computed EQ for 4 new structure(s).', 'EQ: 6/6 structures have data (3 neurons)'],
    [{ structuresWithData: 0, skippedExisting: 6 }, 'All 6 structure(s) already have EQ data.', 'EQ: 6/6 structures have data (3 neurons)'],
    [{ structuresWithData: 1, skippedExisting: 5 }, 'Done! Computed EQ for 1 new structure(s).', 'EQ: 6/6 structures have data (3 neurons)'],
    [{}, 'No structures could be processed (missing vertex data?).', 'EQ: 0/6 structures have data (3 neurons)'],
  ];
  for (const [change, text, notice] of cases) {
    assert.equal(recomputeDoneText({ ...base, ...change }), text);
    assert.equal(recomputeNotice({ ...base, ...change }), notice);
  }

  assert.deepEqual(recomputeArgs({ criterion: '', quadricMode: undefined }, false), { quadricMode: 'direction' });
  assert.deepEqual(
    recomputeArgs(
      { criterion: 'combined', quadricMode: 'complement', wLength: '0', wStraightness: 'x', wCentrality: '0.5', wRadius: '' },
      true,
    ),
    { quadricMode: 'complement', criterion: 'combined', wLength: 0.25, wStraightness: 0.25, wCentrality: 0.5, wRadius: 0.25, force: true },
  );
  assert.deepEqual(recomputeArgs({ criterion: 'length', quadricMode: 'direction', wLength: '0.9' }, false), {
    quadricMode: 'direction',
    criterion: 'length',
  });
  assert.equal(progressPercent(3, 0), 0);
  assert.equal(progressPercent(1, 3), 33);
});

test('field form: internal name, options, order, and a type the drop-down does not offer', () => {
  const form: FieldFormInput = {
    name: '  Experiment   ID ',
    display: ' Experiment ID ',
    type: 'select',
    options: ' Male \n\n Female\r\n  \nUnknown ',
    description: '  ',
    defaultValue: ' x ',
    order: '',
    enabled: true,
    required: false,
  };
  assert.deepEqual(fieldFormValues(form, null), {
    fieldName: 'experiment_id',
    displayName: 'Experiment ID',
    fieldType: 'select',
    isEnabled: true,
    isRequired: false,
    displayOrder: 0,
    options: ['Male', 'Female', 'Unknown'],
    defaultValue: 'x',
    description: null,
  });
  // A former "select" field saved as "text" loses its choices; an order that is no number sends 0.
  const asText = fieldFormValues({ ...form, type: 'text', order: 'abc' }, 'select');
  assert.equal(asText.options, null);
  assert.equal(asText.displayOrder, 0);
  assert.equal(fieldFormValues({ ...form, order: '7.9' }, null).displayOrder, 7);
  // The notes field is stored as "textarea", which the drop-down lacks: it keeps its type.
  const notes = fieldFormValues({ ...form, type: '', options: 'a' }, 'textarea');
  assert.equal(notes.fieldType, 'textarea');
  assert.equal(notes.options, null);
});

test('metadata editor: the fields shown and each neuron current value', () => {
  const field = (fieldName: string, displayOrder: number, isEnabled = true) => ({
    id: displayOrder,
    fieldName,
    displayName: fieldName,
    fieldType: 'text',
    isEnabled,
    isRequired: false,
    isBuiltin: true,
    displayOrder,
  });
  assert.deepEqual(
    editableFields([field('notes', 10), field('name', 0), field('species', 1), field('age', 5, false)]).map((f) => f.fieldName),
    ['species', 'notes'],
  );
  // A settings file holding a field of the user's named like a built-in one (or two fields of one
  // name): one column per name, the built-in one, else the first; another name differs in case.
  const custom = (fieldName: string, displayOrder: number) => ({ ...field(fieldName, displayOrder), id: 100 + displayOrder, isBuiltin: false });
  const shown = editableFields([custom('species', 0), field('notes', 10), custom('lab', 4), custom('lab', 6), field('species', 1), custom('Species', 2)]);
  assert.deepEqual(
    shown.map((f) => [f.fieldName, f.isBuiltin, f.displayOrder]),
    [['species', true, 1], ['Species', false, 2], ['lab', false, 4], ['notes', true, 10]],
  );

  const neuron: NeuronSummary = {
    id: 1,
    name: 'n',
    sourceFile: null,
    sourceFileExists: false,
    dateImported: null,
    species: 'mouse',
    brainRegion: null,
    cellType: 'pyramidal',
    strain: null,
    age: null,
    numStructures: 5,
    totalVertices: 10,
    totalEdges: 9,
    wholeTreeVertices: 5,
    metadata: '{"brain_region":"CA1","notes":"kept","lab":"","count":3}',
  };
  const cases: [string, string][] = [
    ['species', 'mouse'],
    ['cell_type', 'pyramidal'],
    ['brain_region', 'CA1'],
    ['notes', 'kept'],
    ['lab', ''],
    ['count', '3'],
    ['missing', ''],
  ];
  for (const [name, value] of cases) assert.equal(currentFieldValue(neuron, name), value, name);
  assert.equal(currentFieldValue({ ...neuron, metadata: '{not json' }, 'notes'), '');
  // A custom field's value kept under its camelCase spelling by an earlier Data Loader is read when
  // there is none under its name.
  const named = (fieldName: string, isBuiltin = false) => ({ fieldName, isBuiltin }) as MetadataField;
  const names = new Set(['experiment_id', 'run_no', 'runNo', 'cell_type', 'notes']);
  assert.equal(otherSpelling(named('experiment_id'), names), 'experimentId');
  assert.equal(otherSpelling(named('run_no'), names), null);
  assert.equal(otherSpelling(named('cell_type', true), names), null);
  assert.equal(otherSpelling(named('notes'), names), null);
  const old = { ...neuron, metadata: '{"experimentId":"E1"}' };
  assert.equal(currentFieldValue(old, 'experiment_id', 'experimentId'), 'E1');
  assert.equal(currentFieldValue({ ...old, metadata: '{"experimentId":"E1","experiment_id":"E2"}' }, 'experiment_id', 'experimentId'), 'E2');
  assert.equal(currentFieldValue(old, 'experiment_id'), '');

  // A custom field named like another property of the list is read from the metadata under its own
  // key (and its earlier spelling), never from that property: not the file path, the import time or
  // the metadata text itself.
  const listed = {
    ...neuron,
    sourceFile: '/data/cell-17.swc',
    dateImported: '2024-05-01 10:00:00',
    metadata: '{"source_file":"lab-archive/cell-17","date_imported":"2019-03-02"}',
  };
  assert.equal(currentFieldValue(listed, 'source_file', 'sourceFile'), 'lab-archive/cell-17');
  assert.equal(currentFieldValue(listed, 'date_imported', 'dateImported'), '2019-03-02');
  assert.equal(currentFieldValue(listed, 'metadata'), '');
  assert.equal(currentFieldValue({ ...listed, metadata: '{"metadata":"m1"}' }, 'metadata'), 'm1');
  assert.equal(currentFieldValue({ ...listed, metadata: '{"sourceFile":"OLD"}' }, 'source_file', 'sourceFile'), 'OLD');
  assert.equal(currentFieldValue({ ...listed, metadata: undefined }, 'source_file', 'sourceFile'), '');
  assert.equal(currentFieldValue(listed, 'num_structures'), '');
  assert.equal(currentFieldValue(listed, 'id'), '');
});

test('metadata editor: a row writes only the fields the user changed', () => {
  const input = (field: string, shown: string, value: string, other?: string) => ({ field, shown, value, other });
  assert.deepEqual(
    editedMetadata([
      input('species', 'mouse', 'rat'),
      input('source_file', 'lab-archive/cell-17', 'lab-archive/cell-17'),
      input('metadata', '{"a":1}', '{"a":1}'),
      input('notes', 'kept', ''),
      input('experiment_id', 'OLD', 'NEW', 'experimentId'),
      input('lab', '', '', 'labName'),
      { value: 'x', shown: '' },
    ]),
    { species: 'rat', notes: null, experiment_id: 'NEW', experimentId: null },
  );
  assert.deepEqual(editedMetadata([input('species', 'mouse', 'mouse')]), {});
  // Every name a field may have is written under its own key, an emptied one as null.
  assert.equal(
    JSON.stringify(
      editedMetadata([input('__proto__', '', 'P1'), input('exp"id', 'Q0', 'Q1'), input('__proto__x', 'X', ''), input('constructor', '', 'C')]),
    ),
    '{"__proto__":"P1","exp\\"id":"Q1","__proto__x":null,"constructor":"C"}',
  );
  assert.equal(JSON.stringify(editedMetadata([input('__proto__', 'P1', '')])), '{"__proto__":null}');
});

test('database panel texts', () => {
  assert.equal(databaseLabel('/data/dbs/cells.db'), 'cells.db');
  assert.equal(databaseLabel('C:\\data\\cells.db'), 'cells.db');
  assert.equal(databaseLabel('/data/dbs/'), '/data/dbs/');
  assert.equal(summaryLabel('/data/dbs/'), 'Database');
  assert.equal(summaryLabel(null), 'Database');
  assert.equal(selectionCountText(2, 5), '2 / 5 selected');
  assert.equal(selectionCountText(0, 5), '5 neurons');
  assert.equal(selectionCountText(0, 1), '1 neuron');
  assert.deepEqual([0, 1, 2].map((n) => countOf(n, 'structure')), ['0 structures', '1 structure', '2 structures']);
  // An open, empty database says it is empty; the import actions are named where they are.
  assert.match(emptyPanelText(true), /^This database is empty\./);
  assert.equal(emptyPanelText(false), 'Open or create a database to see neurons here');
  assert.match(EMPTY_SUMMARY_TEXT, /"Continue to Data"/);
  assert.equal(replaceQuestion('/d/cells.db', false), 'Close cells.db and create a new database?');
  assert.equal(
    replaceQuestion('/d/cells.db', true),
    'Your changes are already written to cells.db. Close it and create a new database?',
  );
  assert.equal(closeQuestion('/d/cells.db'), 'Your changes are already written to cells.db and stay there. Close it?');
  assert.equal(metadataLine({ species: 'rat', brainRegion: '', cellType: 'basket' }), 'rat / basket');

  const result = { success: true, importedCount: 0, skippedCount: 1, skipped: [], failedCount: 2, errors: [], error: null, isInMemory: false };
  assert.deepEqual(importSummary(result, false), { text: 'Imported 0 neuron(s), 1 skipped', type: 'warning' });
  assert.deepEqual(importSummary({ ...result, importedCount: 3 }, true), {
    text: 'Imported 3 neuron(s), 1 skipped, 2 failed',
    type: 'success',
  });
  assert.deepEqual(deletionOutcome(3, 3), { text: 'Deleted 3 neuron(s)', notice: 'Deleted 3 neuron(s)', ok: true });
  assert.deepEqual(deletionOutcome(0, 3), { text: 'Deleted 0/3', notice: 'Deleted 0/3 neuron(s)', ok: false });
});

test('after an import: the list read again and the offer, only while the page shows its database', () => {
  const base = { success: true, importedCount: 2, skippedCount: 0, skipped: [], failedCount: 0, errors: [], error: null, isInMemory: false };
  const cases = [
    { name: 'imported', result: base, shown: true, next: { list: true, offer: true } },
    { name: 'all skipped', result: { ...base, importedCount: 0, skippedCount: 2 }, shown: true, next: { list: true, offer: false } },
    { name: 'stopped part way', result: { ...base, success: false, error: 'disk full' }, shown: true, next: { list: true, offer: false } },
    { name: 'failed', result: { ...base, success: false, importedCount: 0, error: 'x' }, shown: true, next: { list: false, offer: false } },
    // Closed (or another database opened) while the import ran.
    { name: 'imported, database closed', result: base, shown: false, next: { list: false, offer: false } },
    { name: 'stopped, database closed', result: { ...base, success: false }, shown: false, next: { list: false, offer: false } },
  ];
  for (const c of cases) assert.deepEqual(importFollowUp(c.result, c.shown), c.next, c.name);
});

test('stored neurons: path, labels and compartment figures', () => {
  assert.equal(storedNeuronPath(null, 5), 'db:0:5');
  assert.equal(storedNeuronPath(3, 17), 'db:3:17');
  assert.equal(compartmentLabel({ name: 'basal', numVertices: 42 }), 'Basal (42 vertices)');

  const v = (id: string, x: number, leaf: boolean, branch: boolean): VertexData => ({
    x, y: 0, z: 0, id, parentId: null, isRoot: false, isLeaf: leaf, isBranchPoint: branch,
    nChildren: 0, pathDistance: null, degree: null, radius: null,
  });
  const record = compartmentRecord('axon', {
    vertices: [v('1', 0, false, true), v('2', 3, true, false), v('3', -4, true, false)],
    edges: [
      { vertex1Id: '1', vertex2Id: '2' },
      { vertex1Id: '1', vertex2Id: '3' },
      { vertex1Id: '1', vertex2Id: '99' },
    ],
  });
  assert.deepEqual(record, {
    dendriteType: 'axon',
    numVertices: 3,
    numEdges: 3,
    numLeaves: 2,
    numBranchPoints: 1,
    totalLength: 7,
    nodeQuadric: null,
    edgeQuadric: null,
  });
});
