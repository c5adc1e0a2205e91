import { test } from 'node:test';
import assert from 'node:assert/strict';
import { filterLogLines, lineColor } from '../src/log-viewer';
import { parseLeadingInteger } from '../src/settings';

const LINES = [
  '2024-01-01T00:00:00Z  INFO js: message mentions DEBUG module=js:a',
  '2024-01-01T00:00:01Z  WARN selvane::db: about INFO things',
  '2024-01-01T00:00:02Z  INFO selvane: plain info',
  '2024-01-01T00:00:03Z ERROR selvane: failed WARN too',
  'a continuation line without a level',
];

test('deactivating INFO hides only lines with none of the remaining words', () => {
  const active = new Set(['ERROR', 'WARN', 'DEBUG', 'TRACE']);
  assert.deepEqual(filterLogLines(LINES, active, ''), [LINES[0], LINES[1], LINES[3]]);
});

test('search is case-insensitive on the line and combines with the levels', () => {
  const all = new Set(['ERROR', 'WARN', 'INFO', 'DEBUG', 'TRACE']);
  assert.deepEqual(filterLogLines(LINES, all, 'plain'), [LINES[2]]);
  assert.deepEqual(filterLogLines(LINES, all, 'selvane::db'), [LINES[1]]);
  assert.deepEqual(filterLogLines(LINES, new Set(), ''), []);
});

test('a line takes the colour of its first level word in level order', () => {
  assert.equal(lineColor(LINES[3]!), '#ef4444');
  assert.equal(lineColor(LINES[1]!), '#f59e0b');
  assert.equal(lineColor(LINES[0]!), '#60a5fa');
  assert.equal(lineColor(LINES[4]!), '#e2e8f0');
});

test('retention reads the whole number at the start of the text', () => {
  const cases: [string, number | null][] = [
    ['30', 30],
    ['7.9', 7],
    ['+12days', 12],
    ['-3', -3],
    ['0', 0],
    ['abc', null],
    ['', null],
    ['400', 400],
  ];
  for (const [text, expected] of cases) assert.equal(parseLeadingInteger(text), expected, text);
});
