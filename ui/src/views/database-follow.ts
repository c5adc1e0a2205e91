// Changes that another page makes to what every page shows. The back end serves every page that
// connects (a second tab, a page reloaded while the first still runs) and tells each of them of every
// switch of database ("database-changed") and of every file saved by a vertex move ("file-saved").
// A page follows another page's change as it follows its own; its own changes it has made already.
//
// A page's own switch sends its event before the answer of its command, and another page's switch
// may come just before or after it. While a switch of this page is under way, the events are only
// noted; once this page shows its own switch, it follows the last event noted if that names another
// database: the back end tells every page of its switches in the order they happened, so the last
// event names the database it has open.
import { listen, stillShows, type ShownDatabaseMark } from '../state';
import type { DatabaseChanged, FileSaved } from '../types/boundary';
import { log } from '../logger';
import { errorText } from '../bridge';

/** What a page shows: the open database's path (null: none) and whether it is a folder in memory. */
export interface ShownDatabase {
  path: string | null;
  isInMemory: boolean;
}

/** Whether the page shows the database an event names. */
export function showsDatabase(shown: ShownDatabase, change: DatabaseChanged): boolean {
  return shown.path === change.path && (change.path === null || shown.isInMemory === change.isInMemory);
}

let ownSwitches = 0;
let heardMeanwhile: DatabaseChanged | null = null;
// Work waiting for the switches of this page under way to show their outcome.
let settledWaiters: (() => void)[] = [];
let followDatabase: ((change: DatabaseChanged) => Promise<void>) | null = null;
let followFile: ((path: string) => Promise<void>) | null = null;
let shownDatabase: () => ShownDatabase = () => ({ path: null, isInMemory: false });

function follow(change: DatabaseChanged): void {
  followDatabase?.(change).catch((error: unknown) =>
    log.error('workspace', 'Could not show the database another window opened', { error: errorText(error) }),
  );
}

/**
 * Marks a switch of database by this page: call it before the command is sent, and the function it
 * answers once the page shows the outcome (or the command failed).
 */
export function beginOwnDatabaseSwitch(): () => void {
  ownSwitches += 1;
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    ownSwitches -= 1;
    if (ownSwitches > 0) return;
    if (heardMeanwhile !== null) {
      const last = heardMeanwhile;
      heardMeanwhile = null;
      if (!showsDatabase(shownDatabase(), last)) follow(last);
    }
    const waiting = settledWaiters;
    settledWaiters = [];
    for (const resume of waiting) resume();
  };
}

/** Resolves once no switch of database by this page is under way (at once when none is). */
export function ownSwitchesSettled(): Promise<void> {
  if (ownSwitches === 0) return Promise.resolve();
  return new Promise((resolve) => settledWaiters.push(resolve));
}

/**
 * Whether the page still shows the database it showed at `mark`, once its own switches under way have
 * shown their outcome: for what follows long work. A Close pressed while the work ran waits for the
 * work and is answered after it; the page knows of it from the press on, so what follows the work
 * waits to see whether the database was closed (or the close refused) rather than read it meanwhile.
 */
export async function stillShowsOnceSwitched(mark: ShownDatabaseMark): Promise<boolean> {
  await ownSwitchesSettled();
  return stillShows(mark);
}

/** What the page does with a "database-changed" event. */
export function hearDatabaseChange(change: DatabaseChanged): void {
  if (ownSwitches > 0) {
    heardMeanwhile = change;
    return;
  }
  follow(change);
}

// Files this page is saving, by the path its save names, with the number of saves under way.
const ownSaves = new Map<string, number>();

/** Runs a save of this page: its own "file-saved" event arrives before its answer and is not followed. */
export async function ownFileSave<T>(path: string, save: () => Promise<T>): Promise<T> {
  ownSaves.set(path, (ownSaves.get(path) ?? 0) + 1);
  try {
    return await save();
  } finally {
    const left = (ownSaves.get(path) ?? 1) - 1;
    if (left > 0) ownSaves.set(path, left);
    else ownSaves.delete(path);
  }
}

/** What the page does with a "file-saved" event. */
export function hearFileSaved(path: string): void {
  // A save of this page's own: the page shows its outcome after the answer.
  if (ownSaves.has(path)) return;
  followFile?.(path).catch((error: unknown) =>
    log.error('workspace', 'Could not follow a file saved in another window', { error: errorText(error) }),
  );
}

/**
 * Listens for other pages' changes for as long as the page lives. `followChange` shows another database,
 * `shown` tells what the page shows, `followSaved` follows a file another page saved.
 */
export function installDatabaseFollow(
  followChange: (change: DatabaseChanged) => Promise<void>,
  shown: () => ShownDatabase,
  followSaved: (path: string) => Promise<void>,
): void {
  followDatabase = followChange;
  shownDatabase = shown;
  followFile = followSaved;
  if (!listen) return;
  void listen<DatabaseChanged>('database-changed', (e) => hearDatabaseChange(e.payload));
  void listen<FileSaved>('file-saved', (e) => hearFileSaved(e.payload.path));
}
