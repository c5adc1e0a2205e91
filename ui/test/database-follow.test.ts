import { test } from 'node:test';
import assert from 'node:assert/strict';
import type { DatabaseChanged } from '../src/types/boundary';
import { announceDatabaseChanged, shownDatabaseMark, workspaceState } from '../src/state';
import {
  beginOwnDatabaseSwitch,
  hearDatabaseChange,
  hearFileSaved,
  installDatabaseFollow,
  ownFileSave,
  stillShowsOnceSwitched,
} from '../src/views/database-follow';

const opened = (path: string): DatabaseChanged => ({ change: 'open', path, isInMemory: false });
const closed: DatabaseChanged = { change: 'close', path: null, isInMemory: false };

// A page that shows `shown.path` and records what it follows.
const shown = { path: null as string | null, isInMemory: false };
const followed: (string | null)[] = [];
installDatabaseFollow(
  async (change) => {
    followed.push(change.path);
    shown.path = change.path;
    shown.isInMemory = change.isInMemory;
  },
  () => ({ ...shown }),
  async () => {},
);

// A switch of this page: its events heard while it runs (`before` and `after` its own, which arrives
// before its answer), then the page shows its own outcome (`own`, or nothing when it failed).
function ownSwitch(own: DatabaseChanged | null, before: DatabaseChanged[], after: DatabaseChanged[]): void {
  const end = beginOwnDatabaseSwitch();
  for (const change of before) hearDatabaseChange(change);
  if (own) hearDatabaseChange(own);
  for (const change of after) hearDatabaseChange(change);
  if (own) shown.path = own.path;
  end();
}

test('a page follows what another page opens or closes, and its own switch only once', () => {
  const cases: {
    name: string;
    start: string | null;
    run: () => void;
    followed: (string | null)[];
    shows: string | null;
  }[] = [
    { name: 'another page opens', start: '/a.db', run: () => hearDatabaseChange(opened('/b.db')), followed: ['/b.db'], shows: '/b.db' },
    { name: 'another page closes', start: '/a.db', run: () => hearDatabaseChange(closed), followed: [null], shows: null },
    { name: 'own open alone', start: '/a.db', run: () => ownSwitch(opened('/b.db'), [], []), followed: [], shows: '/b.db' },
    { name: 'own close alone', start: '/a.db', run: () => ownSwitch(closed, [], []), followed: [], shows: null },
    // Another page closed after this page's open took effect: the database is closed.
    { name: 'own open, then a close elsewhere', start: '/a.db', run: () => ownSwitch(opened('/b.db'), [], [closed]), followed: [null], shows: null },
    // Another page closed before this page's open: this page's database is open.
    { name: 'a close elsewhere, then own open', start: '/a.db', run: () => ownSwitch(opened('/b.db'), [closed], []), followed: [], shows: '/b.db' },
    // This page's open failed; another page's open meanwhile is shown once the failure is.
    { name: 'own open fails while another opens', start: '/a.db', run: () => ownSwitch(null, [opened('/c.db')], []), followed: ['/c.db'], shows: '/c.db' },
  ];
  for (const c of cases) {
    shown.path = c.start;
    followed.length = 0;
    c.run();
    assert.deepEqual(followed, c.followed, c.name);
    assert.equal(shown.path, c.shows, c.name);
  }
});

test("a page's own save is not followed as another page's; another file's save, or a later one, is", async () => {
  const files: string[] = [];
  installDatabaseFollow(async () => {}, () => ({ ...shown }), async (path) => void files.push(path));
  let answer: (saved: boolean) => void = () => {};
  const saving = ownFileSave('/x/cell.swc', () => new Promise<boolean>((resolve) => (answer = resolve)));
  // Events come before the answer of the save that sent them.
  hearFileSaved('/x/cell.swc');
  hearFileSaved('/x/other.swc');
  answer(true);
  assert.equal(await saving, true);
  hearFileSaved('/x/cell.swc');
  assert.deepEqual(files, ['/x/other.swc', '/x/cell.swc']);
});

test('what follows long work waits for a switch of this page under way, and goes on only while the page shows its database', async () => {
  // The page as its switches leave it: `path` shown after a change of database (null: closed).
  const showSwitch = (path: string | null): void => {
    workspaceState.databasePath = path;
    announceDatabaseChanged();
  };
  const cases: { name: string; start: string | null; during: ((end: () => void) => void) | null; goesOn: boolean }[] = [
    { name: 'nothing switched', start: '/x.db', during: null, goesOn: true },
    { name: 'closed (Close pressed while the work ran)', start: '/x.db', during: (end) => (showSwitch(null), end()), goesOn: false },
    { name: 'the close refused', start: '/x.db', during: (end) => end(), goesOn: true },
    { name: 'another opened', start: '/x.db', during: (end) => (showSwitch('/y.db'), end()), goesOn: false },
    { name: 'the same file closed and opened again', start: '/x.db', during: (end) => (showSwitch('/x.db'), end()), goesOn: false },
    { name: 'no database shown', start: null, during: null, goesOn: false },
  ];
  for (const c of cases) {
    workspaceState.databasePath = c.start;
    const mark = shownDatabaseMark();
    if (!c.during) {
      assert.equal(await stillShowsOnceSwitched(mark), c.goesOn, c.name);
      continue;
    }
    const end = beginOwnDatabaseSwitch();
    let answered: boolean | null = null;
    const asked = stillShowsOnceSwitched(mark).then((shows) => (answered = shows));
    // The switch's answer has not come yet: what follows the work waits for it.
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(answered, null, c.name);
    c.during(end);
    await asked;
    assert.equal(answered, c.goesOn, c.name);
  }
  workspaceState.databasePath = null;
});
