// Typed access to the back end's commands and progress events. At run time these are the state
// module's plain handles; the types check every call's name, arguments and result at build time.
import { invoke as rawInvoke, listen as rawListen } from './state';
import type { EventName, EventPayloads } from './types/boundary';
import type { CommandArgs, CommandName, CommandResult } from './types/commands';

export const BROWSER_MODE_ERROR = 'This action requires the desktop app';

type ArgsParam<K extends CommandName> =
  Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/**
 * Call a command. Rejects with the back end's error text (a plain string), or with
 * BROWSER_MODE_ERROR when the page runs without the shell.
 */
export function invokeCommand<K extends CommandName>(name: K, ...args: ArgsParam<K>): Promise<CommandResult<K>> {
  if (!rawInvoke) return Promise.reject(BROWSER_MODE_ERROR);
  inFlight.set(name, (inFlight.get(name) ?? 0) + 1);
  const call = rawInvoke(name, dropUndefined((args[0] ?? {}) as Record<string, unknown>)) as Promise<CommandResult<K>>;
  const settled = (): void => {
    const left = (inFlight.get(name) ?? 1) - 1;
    if (left > 0) inFlight.set(name, left);
    else inFlight.delete(name);
  };
  call.then(settled, settled);
  return call;
}

/** Calls of this page that have been sent and not yet answered, by command. */
const inFlight = new Map<CommandName, number>();

/**
 * Whether this page is waiting for an answer of the command: progress events of such a call are
 * its own, whichever view shows them (the events of all work reach every open page).
 */
export function awaitingAnswer(name: CommandName): boolean {
  return (inFlight.get(name) ?? 0) > 0;
}

/** Removes keys whose value is undefined, so that the back end sees those arguments as absent. */
export function dropUndefined(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

/** The text of a rejection: command failures are already strings; anything else is stringified. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** Whether a command failed only because another writer held the database (worth trying again). */
export function isDatabaseBusy(error: unknown): boolean {
  const text = errorText(error);
  return text.includes('busy') || text.includes('database is locked');
}

/**
 * Runs a long command while following its progress event: subscribes first, then starts the
 * command, and unsubscribes as soon as the command settles.
 */
export async function withProgress<E extends EventName, T>(
  event: E,
  onProgress: (payload: EventPayloads[E]) => void,
  run: () => Promise<T>,
): Promise<T> {
  const unlisten = rawListen ? await rawListen<EventPayloads[E]>(event, (e) => onProgress(e.payload)) : null;
  try {
    return await run();
  } finally {
    unlisten?.();
  }
}
