// The settings view's log viewer: the newest lines of the current log file, refreshed every two
// seconds, filtered by level words and a search text. Lines are shown as plain text.
import { errorText, invokeCommand } from './bridge';
import { log } from './logger';
import { invoke, isRunningInDesktop } from './state';

export const LEVEL_WORDS = ['ERROR', 'WARN', 'INFO', 'DEBUG', 'TRACE'] as const;
export type LevelWord = (typeof LEVEL_WORDS)[number];

const LEVEL_COLORS: Record<LevelWord, string> = {
  ERROR: '#ef4444',
  WARN: '#f59e0b',
  INFO: '#60a5fa',
  DEBUG: '#94a3b8',
  TRACE: '#64748b',
};
const PLAIN_COLOR = '#e2e8f0';
const POLL_MS = 2000;
const FETCH_COUNT = 1000;

/** The colour of the first level word the line contains, in the order ERROR, WARN, INFO, DEBUG, TRACE. */
export function lineColor(line: string): string {
  for (const word of LEVEL_WORDS) {
    if (line.includes(word)) return LEVEL_COLORS[word];
  }
  return PLAIN_COLOR;
}

/** Lines containing an active level word (case-sensitive) and, when searching, the lower-case search text. */
export function filterLogLines(lines: readonly string[], active: ReadonlySet<string>, search: string): string[] {
  const words = LEVEL_WORDS.filter((w) => active.has(w));
  return lines.filter(
    (line) => words.some((w) => line.includes(w)) && (search === '' || line.toLowerCase().includes(search)),
  );
}

const viewer = {
  timer: null as ReturnType<typeof setInterval> | null,
  paused: false,
  active: new Set<string>(LEVEL_WORDS),
  search: '',
  lines: [] as string[],
};

function el<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function refresh(): void {
  const output = el('log-viewer-output');
  if (!output) return;
  const fragment = document.createDocumentFragment();
  for (const line of filterLogLines(viewer.lines, viewer.active, viewer.search)) {
    const block = document.createElement('div');
    block.className = 'log-line';
    block.style.padding = '1px 0';
    block.style.color = lineColor(line);
    block.textContent = line;
    fragment.appendChild(block);
  }
  output.replaceChildren(fragment);
  if (!viewer.paused) output.scrollTop = output.scrollHeight;
}

async function fetchLogs(): Promise<void> {
  if (!invoke) return;
  try {
    viewer.lines = await invokeCommand('get_recent_logs', { count: FETCH_COUNT, levelFilter: null });
    refresh();
  } catch (error) {
    log.debug('log-viewer', 'Failed to fetch logs', { error: errorText(error) });
  }
}

function labelPause(): void {
  const button = el('log-viewer-pause-btn');
  if (button) button.textContent = viewer.paused ? 'Resume' : 'Pause';
}

function stopTimer(): void {
  if (viewer.timer) clearInterval(viewer.timer);
  viewer.timer = null;
}

export function openLogViewer(): void {
  if (!isRunningInDesktop) return;
  const panel = el('log-viewer-panel');
  if (panel) panel.style.display = 'block';
  const instructions = el('settings-instructions');
  if (instructions) instructions.style.display = 'none';
  const editor = el('field-editor-panel');
  if (editor) editor.style.display = 'none';
  viewer.paused = false;
  labelPause();
  void fetchLogs();
  stopTimer();
  viewer.timer = setInterval(() => {
    if (!viewer.paused) void fetchLogs();
  }, POLL_MS);
  log.info('log-viewer', 'Log viewer opened');
}

export function closeLogViewer(): void {
  const panel = el('log-viewer-panel');
  if (panel) panel.style.display = 'none';
  const instructions = el('settings-instructions');
  if (instructions) instructions.style.display = '';
  stopTimer();
}

export function initializeLogViewer(): void {
  el('view-logs-btn')?.addEventListener('click', openLogViewer);
  el('log-viewer-close-btn')?.addEventListener('click', closeLogViewer);
  el('log-viewer-pause-btn')?.addEventListener('click', () => {
    viewer.paused = !viewer.paused;
    labelPause();
  });
  el('log-viewer-clear-btn')?.addEventListener('click', () => {
    viewer.lines = [];
    el('log-viewer-output')?.replaceChildren();
  });
  el<HTMLInputElement>('log-search-input')?.addEventListener('input', (e) => {
    viewer.search = (e.target as HTMLInputElement).value.toLowerCase();
    refresh();
  });
  for (const button of document.querySelectorAll<HTMLElement>('.log-level-btn')) {
    button.addEventListener('click', () => {
      const level = button.dataset.level ?? '';
      if (viewer.active.has(level)) {
        viewer.active.delete(level);
        button.classList.remove('active');
        button.style.opacity = '0.4';
      } else {
        viewer.active.add(level);
        button.classList.add('active');
        button.style.opacity = '1';
      }
      refresh();
    });
  }
}
