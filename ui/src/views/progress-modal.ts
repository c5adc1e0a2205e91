// The shared progress modal of the Data Loader: title, status text, count, bar, file and phase
// lines, the axon loader and the "Stop" button. Long database work (recompute, deletion) drives it.
import { resetAxonLoader, setAxonProgress } from '../neuroscience-helper';
import { funnyLoadingMessage, handleStopOperation } from './data-loader';

export const PROGRESS_MODAL_ID = 'ws-progress-modal';
const PHASE_ROTATION_MS = 3000;

function el(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function setText(id: string, text: string): void {
  const node = el(id);
  if (node) node.textContent = text;
}

/** Whole percent of current / total, 0 when total is 0 (or not a number). */
export function progressPercent(current: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.round((100 * current) / total);
}

export function setProgressTitle(text: string): void {
  setText('ws-progress-title', text);
}
export function setProgressText(text: string): void {
  setText('ws-progress-text', text);
}
export function setProgressCount(text: string): void {
  setText('ws-progress-count', text);
}
export function setProgressFile(text: string): void {
  setText('ws-progress-file', text);
}
export function setProgressPhase(text: string): void {
  setText('ws-progress-phase', text);
}

/** Bar and loader to a percentage. */
export function setProgressPercent(percent: number): void {
  const bar = el('ws-progress-bar');
  if (bar) bar.style.width = `${percent}%`;
  setAxonProgress(PROGRESS_MODAL_ID, percent);
}

export function showProgressModal(): void {
  el(PROGRESS_MODAL_ID)?.classList.add('active');
}

export function hideProgressModal(): void {
  el(PROGRESS_MODAL_ID)?.classList.remove('active');
}

/** Loader back to its start and running without a known percentage. */
export function startIndeterminateLoader(): void {
  resetAxonLoader(PROGRESS_MODAL_ID);
  setAxonProgress(PROGRESS_MODAL_ID, -1);
}

/** Shows a random message of the phase now and a new one every 3 s; returns the stop function. */
export function rotatePhaseMessages(phase: string): () => void {
  setProgressPhase(funnyLoadingMessage(phase));
  const timer = setInterval(() => setProgressPhase(funnyLoadingMessage(phase)), PHASE_ROTATION_MS);
  return () => clearInterval(timer);
}

export function resetStopButton(): void {
  const button = el('ws-stop-operation-btn') as HTMLButtonElement | null;
  if (!button) return;
  button.disabled = false;
  button.textContent = 'Stop';
}

/** Binds the "Stop" button once (another module may have bound it already). */
export function bindStopButton(): void {
  const button = el('ws-stop-operation-btn');
  if (!button || button.dataset.listenerAttached) return;
  button.dataset.listenerAttached = 'true';
  button.addEventListener('click', () => void handleStopOperation());
}
