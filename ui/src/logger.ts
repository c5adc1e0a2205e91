// The page's logger. In desktop mode each line that passes the page's level goes to the back end
// (`log_from_frontend`), so page and back end share one log file; otherwise, or when sending
// fails, it goes to the browser console.
import { invoke as stateInvoke, type RawInvoke } from './state';

export type LogLevel = 'error' | 'warn' | 'info' | 'debug' | 'trace';
export type LogFields = Record<string, unknown>;

const RANKS: Record<LogLevel, number> = { error: 0, warn: 1, info: 2, debug: 3, trace: 4 };

export function isLogLevel(value: unknown): value is LogLevel {
  return typeof value === 'string' && Object.prototype.hasOwnProperty.call(RANKS, value);
}

/** A line passes when its level's rank is at most the current level's rank. */
export function passesLevel(level: LogLevel, current: LogLevel): boolean {
  return RANKS[level] <= RANKS[current];
}

/** " name=value name=value" in the record's order; strings unchanged, other values as JSON. */
export function extraText(fields?: LogFields | null): string {
  if (!fields) return '';
  const keys = Object.keys(fields);
  if (keys.length === 0) return '';
  const parts = keys.map((key) => {
    const value = fields[key];
    return `${key}=${typeof value === 'string' ? value : stringify(value)}`;
  });
  return ' ' + parts.join(' ');
}

function stringify(value: unknown): string {
  try {
    const text = JSON.stringify(value);
    return text === undefined ? String(value) : text;
  } catch {
    return String(value);
  }
}

export function consoleText(level: LogLevel, module: string, message: string, fields?: LogFields | null): string {
  return `[${level.toUpperCase()}] [js:${module}] ${message}${extraText(fields)}`;
}

export interface ConsoleLike {
  error(...data: unknown[]): void;
  warn(...data: unknown[]): void;
  info(...data: unknown[]): void;
  debug(...data: unknown[]): void;
}

export interface Logger {
  error(module: string, message: string, fields?: LogFields): void;
  warn(module: string, message: string, fields?: LogFields): void;
  info(module: string, message: string, fields?: LogFields): void;
  debug(module: string, message: string, fields?: LogFields): void;
  trace(module: string, message: string, fields?: LogFields): void;
  getLevel(): LogLevel;
  setLevel(level: LogLevel): Promise<void>;
  syncLevel(): Promise<void>;
}

/** Builds a logger over a command call (null in browser mode) and a console. */
export function createLogger(invoke: RawInvoke | null, out: ConsoleLike): Logger {
  let current: LogLevel = 'trace';

  function toConsole(level: LogLevel, text: string): void {
    if (level === 'error') out.error(text);
    else if (level === 'warn') out.warn(text);
    else if (level === 'info') out.info(text);
    else out.debug(text);
  }

  function emit(level: LogLevel, module: string, message: string, fields?: LogFields): void {
    if (!passesLevel(level, current)) return;
    const text = consoleText(level, module, message, fields);
    if (!invoke) {
      toConsole(level, text);
      return;
    }
    let sent: Promise<unknown>;
    try {
      sent = invoke('log_from_frontend', { level, module, message: message + extraText(fields) });
    } catch {
      toConsole(level, text);
      return;
    }
    sent.catch(() => toConsole(level, text));
  }

  return {
    error: (m, msg, f) => emit('error', m, msg, f),
    warn: (m, msg, f) => emit('warn', m, msg, f),
    info: (m, msg, f) => emit('info', m, msg, f),
    debug: (m, msg, f) => emit('debug', m, msg, f),
    trace: (m, msg, f) => emit('trace', m, msg, f),
    getLevel: () => current,
    async setLevel(level: LogLevel): Promise<void> {
      current = level;
      if (invoke) await invoke('set_log_level', { level });
    },
    async syncLevel(): Promise<void> {
      if (!invoke) {
        current = 'info';
        return;
      }
      try {
        const answer = await invoke('get_log_level', {});
        if (isLogLevel(answer)) current = answer;
      } catch {
        current = 'info';
      }
    },
  };
}

const fallbackConsole: ConsoleLike = {
  error: (...d) => console.error(...d),
  warn: (...d) => console.warn(...d),
  info: (...d) => console.info(...d),
  debug: (...d) => console.debug(...d),
};

/** The page-wide logger. */
export const log: Logger = createLogger(stateInvoke, fallbackConsole);
