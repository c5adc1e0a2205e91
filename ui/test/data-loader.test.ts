import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildMetadata,
  camelCaseFieldName,
  directoryCountText,
  distinctFields,
  funnyLoadingMessage,
  funnyLoadingMessages,
  folderReport,
  importingText,
  importOutcome,
  importWasCancelled,
  initialPreviewValue,
  isLateProgress,
  joinHeldWorkspace,
  metadataKey,
  metadataValue,
  rowOverride,
} from '../src/views/data-loader';
import { importReportLines } from '../src/views/file-report';
import type { ExtractedMetadata, ImportProgress } from '../src/types/boundary';
import { fileOption } from '../src/views/file-selection';

test('count label of the directory panel', () => {
  assert.equal(directoryCountText(3, 12, 1), '3 / 12 selected (1 dir)');
  assert.equal(directoryCountText(0, 12, 1), '12 files (1 dir)');
  assert.equal(directoryCountText(0, 7, 2), '7 files (2 dirs)');
  assert.equal(directoryCountText(2, 7, 0), '2 / 7 selected');
});

test('an import counts as cancelled only for the exact stop text, not for a file name mentioning it', () => {
  assert.equal(importWasCancelled({ errors: ['Operation cancelled by user'] }), true);
  assert.equal(importWasCancelled({ errors: ['cancelled_cells.swc: Parse error: bad line'] }), false);
  assert.equal(importWasCancelled({ errors: ['Operation cancelled by user (3 left)'] }), false);
  assert.equal(importWasCancelled({ errors: [] }), false);
});

test('import outcome messages', () => {
  const base = { success: true, importedCount: 0, skippedCount: 0, errorCount: 0, errors: [] as string[] };
  const cases: [Partial<typeof base>, string, string][] = [
    [{ importedCount: 2, errors: ['Operation cancelled by user'] }, 'Import stopped - 2 files imported before cancellation', 'warning'],
    [{ importedCount: 3, skippedCount: 1, errorCount: 1, errors: ['x.swc: bad'] }, 'Imported 3 files (skipped: 1, errors: 1)', 'success'],
    [{ importedCount: 3, errors: ['cancelled.swc: bad'], errorCount: 1 }, 'Imported 3 files (skipped: 0, errors: 1)', 'success'],
    [{ errors: ['Operation cancelled by user'] }, 'Import cancelled - no files were imported', 'warning'],
    [{ skippedCount: 4 }, 'All 4 files already exist in database', 'warning'],
    [{ errors: ['a: bad', 'b: worse'] }, 'a: bad; b: worse', 'error'],
    [{}, 'Import failed - no files imported', 'error'],
  ];
  for (const [patch, text, type] of cases) {
    assert.deepEqual(importOutcome({ ...base, ...patch }), { text, type }, text);
  }
});

test('an import stopped by a full disk says that one cause, not the message of every file', () => {
  const errors = [
    'Failed to store vertices for c: database or disk is full',
    'Failed to create neuron a: database or disk is full',
    'Failed to create neuron d: database or disk is full',
    'Import stopped: database or disk is full',
  ];
  assert.deepEqual(importOutcome({ success: false, importedCount: 2, skippedCount: 0, errorCount: 3, errors }), {
    text: 'Import stopped: database or disk is full - 2 files imported, 3 not imported',
    type: 'error',
  });
});

test('progress text: computing, then storing with the files computed beside it counted', () => {
  assert.equal(importingText(new Map([['computing_quadrics', 4]]), 9), 'Importing... computing quadrics');
  assert.equal(
    importingText(new Map([['computing_quadrics', 4], ['storing', 2]]), 9),
    'Importing... storing neurons (quadrics computed for 4/9)',
  );
  assert.equal(importingText(new Map([['computing_quadrics', 9], ['storing', 2]]), 9), 'Importing... storing neurons');
});

test('metadata: camelCase keys, known fields as fields, notes and custom fields kept in extra', () => {
  assert.equal(camelCaseFieldName('brain_region'), 'brainRegion');
  assert.equal(camelCaseFieldName('cell_type'), 'cellType');
  assert.equal(camelCaseFieldName('notes'), 'notes');
  assert.equal(camelCaseFieldName('my_field_2'), 'myField_2');
  const entries: [string, string][] = [
    ['species', ' mouse '],
    ['brainRegion', ''],
    ['notes', 'from lab B'],
    ['myField', '  '],
  ];
  assert.deepEqual(buildMetadata(entries, true), {
    species: 'mouse',
    brainRegion: null,
    extra: { notes: 'from lab B' },
  });
  assert.deepEqual(buildMetadata(entries, false), { species: 'mouse', extra: { notes: 'from lab B' } });
  const stored = { species: 'rat', extra: { notes: 'n' } };
  assert.equal(metadataValue(stored, 'species'), 'rat');
  assert.equal(metadataValue(stored, 'notes'), 'n');
  assert.equal(metadataValue(stored, 'cellType'), '');
  assert.equal(metadataValue(null, 'species'), '');
});

test('a custom field travels under its name and is read under either spelling, its name first', () => {
  const keys = ['species', 'brain_region', 'cell_type', 'strain', 'age', 'notes', 'experiment_id', 'labCode'];
  assert.deepEqual(keys.map(metadataKey), ['species', 'brainRegion', 'cellType', 'strain', 'age', 'notes', 'experiment_id', 'labCode']);
  assert.deepEqual(buildMetadata([['experiment_id', ' E1 ']], true), { extra: { experiment_id: 'E1' } });
  assert.equal(metadataValue({ extra: { experimentId: 'old' } }, 'experiment_id'), 'old');
  assert.equal(metadataValue({ extra: { experimentId: 'old', experiment_id: 'new' } }, 'experiment_id'), 'new');
  assert.equal(metadataValue({ extra: { experiment_id: '' , experimentId: 'old' } }, 'experiment_id'), '');
});

test('a field of any name the back end accepts travels and is read under its own key', () => {
  const names = ['__proto__', 'exp"id', 'constructor', 'a.b[c]'];
  const sent = buildMetadata(
    names.map((name, i): [string, string] => [name, `v${i}`]),
    true,
  );
  assert.equal(JSON.stringify(sent), '{"extra":{"__proto__":"v0","exp\\"id":"v1","constructor":"v2","a.b[c]":"v3"}}');
  // As the back end answers it: parsed JSON.
  const stored = JSON.parse(JSON.stringify(sent)) as ExtractedMetadata;
  assert.deepEqual(
    names.map((name) => metadataValue(stored, name)),
    ['v0', 'v1', 'v2', 'v3'],
  );
  // What an object inherits is no value of a field.
  for (const name of ['__proto__', 'constructor', 'toString']) assert.equal(metadataValue({ extra: {} }, name), '');
});

test('progress messages come from their phase; an unknown phase gives an empty text', () => {
  for (const phase of ['storing', 'computing_quadrics', 'deleting']) {
    assert.ok(funnyLoadingMessages[phase]!.includes(funnyLoadingMessage(phase)), phase);
  }
  assert.equal(funnyLoadingMessage('complete'), '');
});

test('drop-down entries: unparsed files are never offered, plain paths use their last component', () => {
  const file = { id: '1', path: '/d/a.swc', relativePath: 'a.swc', name: 'a.swc', parsed: true };
  assert.deepEqual(fileOption(file), ['/d/a.swc', 'a.swc']);
  assert.deepEqual(fileOption({ ...file, name: '' }), ['/d/a.swc', '/d/a.swc']);
  assert.equal(fileOption({ ...file, parsed: false }), null);
  assert.deepEqual(fileOption('C:\\data\\b.swc'), ['C:\\data\\b.swc', 'b.swc']);
});

test('preview values: the batch wins, a pattern fills only what is empty, a typed value wins over both', () => {
  const batch = { species: 'rat', brainRegion: 'somatosensory cortex', cellType: null, extra: {} };
  const guess = { species: 'Neuron', brainRegion: 'disconnected', cellType: 'components', extra: { notes: 'n' } };
  const cases: [string, object | null, string | null, object | null, string, string | null][] = [
    ['species', batch, 'Species_Region_Type_ID', guess, 'rat', 'batch'],
    ['brainRegion', batch, 'Species_Region_Type_ID', guess, 'somatosensory cortex', 'batch'],
    ['cellType', batch, 'Species_Region_Type_ID', guess, 'components', 'pattern'],
    ['notes', batch, 'Species_Region_Type_ID', guess, 'n', 'pattern'],
    // Without a matched pattern nothing is guessed; a blank batch value is no value.
    ['cellType', batch, null, guess, '', null],
    ['species', { species: '  ', extra: {} }, null, null, '', null],
  ];
  for (const [key, b, matched, captured, value, source] of cases) {
    assert.deepEqual(initialPreviewValue(key, b as never, matched, captured as never), { value, source }, key);
  }
  // The row sends what it shows; a field the user emptied goes as the empty text, so it wins too.
  assert.deepEqual(
    rowOverride([
      { key: 'species', value: 'rat', source: 'batch' },
      { key: 'brainRegion', value: '', source: 'typed' },
      { key: 'cellType', value: ' basket ', source: 'typed' },
      { key: 'notes', value: '', source: null },
    ]),
    { species: 'rat', brainRegion: '', cellType: 'basket', extra: {} },
  );
});

test('progress: an event behind the furthest count of its phase is late; a new phase starts afresh', () => {
  const shown = new Map([['computing_quadrics', 5]]);
  const event = (phase: ImportProgress['phase'], current: number, status: ImportProgress['status'] = 'importing') => ({
    current,
    total: 9,
    currentFile: '',
    status,
    phase,
  });
  assert.equal(isLateProgress(shown, event('computing_quadrics', 3)), true);
  assert.equal(isLateProgress(shown, event('computing_quadrics', 6)), false);
  assert.equal(isLateProgress(shown, event('storing', 1)), false);
  assert.equal(isLateProgress(shown, event('complete', 0, 'complete')), false);
});

test('file reports: unreadable and ASC files of a folder, skipped and failed files of an import', () => {
  const file = (relativePath: string, parseError: string | null) => ({
    id: relativePath, path: `/d/${relativePath}`, relativePath, name: relativePath, parsed: parseError === null, parseError,
  });
  const lines = folderReport([
    {
      success: true,
      batch: { id: 'b', name: 'cells', directoryPath: '/d/cells', recursive: false, fileCount: 2, parsedCount: 1 } as never,
      files: [file('good.swc', null), file('bad.swc', 'Parse error: Error parsing line 1: 1 1 - ...')],
      error: null,
      leftOut: [{ relativePath: 'x.asc', reason: 'ASC file: only SWC files are imported from a folder' }],
    },
    { success: false, batch: null, files: [], error: 'No SWC files found in: empty', leftOut: [{ relativePath: 'y.asc', reason: 'r' }] },
  ]);
  assert.deepEqual(lines, [
    { name: 'cells/bad.swc', reason: 'Parse error: Error parsing line 1: 1 1 - ...' },
    { name: 'cells/x.asc', reason: 'ASC file: only SWC files are imported from a folder' },
    { name: 'y.asc', reason: 'r' },
  ]);
  assert.deepEqual(importReportLines(['a'], ['b: Parse error: x: y', 'Operation cancelled by user']), [
    { name: 'a', reason: 'skipped: a neuron of this name is already stored' },
    { name: 'b', reason: 'Parse error: x: y' },
  ]);
  // A run stopped by a full disk: the stop text is the answer's error and no file of the report.
  const stop = 'Import stopped: database or disk is full';
  assert.deepEqual(importReportLines([], ['c: Failed to create neuron: database or disk is full', stop], stop), [
    { name: 'c', reason: 'Failed to create neuron: database or disk is full' },
  ]);
});

test('the import forms show one input per key: a field of the user named like a built-in one gives way to it', () => {
  const field = (id: number, fieldName: string, isBuiltin: boolean) => ({
    id,
    fieldName,
    displayName: fieldName,
    fieldType: 'text',
    isEnabled: true,
    isRequired: false,
    isBuiltin,
    displayOrder: id,
  });
  const fields = [field(7, 'brainRegion', false), field(8, 'lab', false), field(3, 'brain_region', true), field(9, 'lab', false)];
  assert.deepEqual(
    distinctFields(fields, (f) => camelCaseFieldName(f.fieldName)).map((f) => f.id),
    [8, 3],
  );
});

test('the workspace held by the back end comes first, then what only the page holds, nothing twice', () => {
  const held = [{ id: 'a' }, { id: 'b' }];
  assert.deepEqual(joinHeldWorkspace(held, []), held);
  assert.deepEqual(joinHeldWorkspace(held, [{ id: 'c' }, { id: 'a' }]), [{ id: 'a' }, { id: 'b' }, { id: 'c' }]);
});
