import { test } from 'node:test';
import assert from 'node:assert/strict';
import { consoleText, createLogger, extraText, passesLevel, type ConsoleLike } from '../src/logger';

function recorder(): ConsoleLike & { lines: [string, string][] } {
  const lines: [string, string][] = [];
  return {
    lines,
    error: (t) => lines.push(['error', String(t)]),
    warn: (t) => lines.push(['warn', String(t)]),
    info: (t) => lines.push(['info', String(t)]),
    debug: (t) => lines.push(['debug', String(t)]),
  };
}

function fakeInvoke(answers: Record<string, unknown | Error> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    return answer instanceof Error ? Promise.reject(answer.message) : Promise.resolve(answer ?? null);
  };
  return { invoke, calls };
}

const tick = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

test('a line passes when its rank is at most the current rank', () => {
  assert.equal(passesLevel('error', 'warn'), true);
  assert.equal(passesLevel('warn', 'warn'), true);
  assert.equal(passesLevel('info', 'warn'), false);
  assert.equal(passesLevel('trace', 'trace'), true);
  assert.equal(passesLevel('trace', 'debug'), false);
});

test('extra fields are written in order, strings unchanged and others as JSON', () => {
  assert.equal(extraText(undefined), '');
  assert.equal(extraText({}), '');
  assert.equal(extraText({ view: '3d', n: 2, ok: true, list: [1, 'a'], none: null }), ' view=3d n=2 ok=true list=[1,"a"] none=null');
  assert.equal(consoleText('warn', 'ui', 'Hi', { a: 'b' }), '[WARN] [js:ui] Hi a=b');
});

test('in desktop mode lines that pass go to the back end with their fields in the message', async () => {
  const { invoke, calls } = fakeInvoke();
  const out = recorder();
  const log = createLogger(invoke, out);
  await log.setLevel('warn');
  log.info('main', 'dropped');
  log.warn('main', 'kept', { id: 'x' });
  await tick();
  const sent = calls.filter((c) => c.cmd === 'log_from_frontend');
  assert.deepEqual(sent, [{ cmd: 'log_from_frontend', args: { level: 'warn', module: 'main', message: 'kept id=x' } }]);
  assert.deepEqual(calls[0], { cmd: 'set_log_level', args: { level: 'warn' } });
  assert.equal(out.lines.length, 0);
});

test('a failed send falls back to the console at the line level', async () => {
  const { invoke } = fakeInvoke({ log_from_frontend: new Error('closed') });
  const out = recorder();
  const log = createLogger(invoke, out);
  log.error('db', 'broken', { code: 5 });
  log.trace('db', 'detail');
  await tick();
  assert.deepEqual(out.lines, [
    ['error', '[ERROR] [js:db] broken code=5'],
    ['debug', '[TRACE] [js:db] detail'],
  ]);
});

test('browser mode writes to the console only', () => {
  const out = recorder();
  const log = createLogger(null, out);
  log.info('state', 'hello');
  assert.deepEqual(out.lines, [['info', '[INFO] [js:state] hello']]);
});

test('syncLevel takes only the five level names and falls back to info on failure', async () => {
  const cases: [unknown, string][] = [
    ['debug', 'debug'],
    ['DEBUG', 'trace'],
    ['', 'trace'],
    [new Error('gone'), 'info'],
  ];
  for (const [answer, expected] of cases) {
    const { invoke } = fakeInvoke({ get_log_level: answer });
    const log = createLogger(invoke, recorder());
    await log.syncLevel();
    assert.equal(log.getLevel(), expected, String(answer));
  }
  const browser = createLogger(null, recorder());
  await browser.syncLevel();
  assert.equal(browser.getLevel(), 'info');
});

test('setLevel rejects when the back end refuses', async () => {
  const { invoke } = fakeInvoke({ set_log_level: new Error('nope') });
  const log = createLogger(invoke, recorder());
  await assert.rejects(log.setLevel('debug'), (e) => e === 'nope');
  assert.equal(log.getLevel(), 'debug');
});
