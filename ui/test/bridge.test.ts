import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BROWSER_MODE_ERROR, dropUndefined, errorText, invokeCommand, isDatabaseBusy } from '../src/bridge';
import { COMMAND_NAMES } from '../src/types/commands';

test('the command map names 97 unique commands', () => {
  assert.equal(COMMAND_NAMES.length, 97);
  assert.equal(new Set(COMMAND_NAMES).size, 97);
  for (const name of COMMAND_NAMES) assert.match(name, /^[a-z][a-z0-9_]{9,33}$/, name);
});

test('undefined arguments are dropped so the back end sees them as absent; null stays', () => {
  assert.deepEqual(dropUndefined({ swcPath: 'a', stepSize: undefined, maxRadius: null }), { swcPath: 'a', maxRadius: null });
});

test('rejections show their own text', () => {
  assert.equal(errorText('Command foo not found'), 'Command foo not found');
  assert.equal(errorText(new Error('boom')), 'boom');
  assert.equal(errorText({ code: 1 }), '{"code":1}');
});

test('without the shell a command call rejects with a readable text', async () => {
  await assert.rejects(invokeCommand('get_log_level'), (e) => e === BROWSER_MODE_ERROR);
});

test('a database held by another writer is worth a retry, in either of the words SQLite uses', () => {
  assert.equal(isDatabaseBusy('Failed to get neuron structures: database is locked'), true);
  assert.equal(isDatabaseBusy(new Error('database is busy')), true);
  assert.equal(isDatabaseBusy('Neuron not found'), false);
  assert.equal(isDatabaseBusy('The database file /d/n.db was replaced on disk by another file while it was open; open it again'), false);
});
