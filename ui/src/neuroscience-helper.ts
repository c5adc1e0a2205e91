// Helper mode: outlines controls that have help and shows a tooltip for them, and opens the
// mascot's card with a rotating tip and a searchable glossary. Also the mascot's moods and the
// axon-growth loader that long computations drive.
import { GLOSSARY, HELP_ENTRIES, MASCOT_TIPS, type HelpEntry } from './helper-content';
import { log } from './logger';

export const HELPER_STORAGE_KEY = 'selvane-helper-enabled';
export type MascotState = 'idle' | 'curious' | 'happy' | 'sad';

const MOOD_CLASSES = ['mascot-idle', 'mascot-curious', 'mascot-happy', 'mascot-sad'];
const CURIOUS_DELAY_MS = 500;
const HAPPY_MS = 1000;
const SAD_MS = 3000;
const DEFAULT_AXON_LENGTH = 260;

let enabled = false;
let currentTooltip: HTMLElement | null = null;
const annotated = new Map<Element, { enter: () => void; leave: () => void }>();
let tipIndex = 0;
let cardOpen = false;
let outsidePressHandler: ((event: MouseEvent) => void) | null = null;
let idleTimer: ReturnType<typeof setTimeout> | null = null;
let curiousTimer: ReturnType<typeof setTimeout> | null = null;

// ---- pure pieces ----

export function tipAt(index: number): string {
  return MASCOT_TIPS[index % MASCOT_TIPS.length]!;
}

/** Whether a glossary item shows for a search, and whether it opens (its definition matches). */
export function glossaryMatch(query: string, term: string, definition: string): { show: boolean; expand: boolean } {
  const q = query.toLowerCase();
  if (q === '') return { show: true, expand: false };
  const inDef = definition.toLowerCase().includes(q);
  return { show: inDef || term.toLowerCase().includes(q), expand: inDef };
}

export interface Box {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

/** Viewport position of a tooltip below its target, kept 8 px inside the window. */
export function tooltipPosition(
  target: Box,
  tip: { width: number; height: number },
  viewport: { width: number; height: number },
): { top: number; left: number } {
  let top = target.bottom + 8;
  let left = target.left + target.width / 2 - tip.width / 2;
  if (left < 8) left = 8;
  if (left + tip.width > viewport.width - 8) left = viewport.width - tip.width - 8;
  if (top + tip.height > viewport.height - 8) top = target.top - tip.height - 8;
  return { top, left };
}

/** Dash offset that shows `percent` of an axon path of the given length (percent clamped to 0..100). */
export function axonOffset(length: number, percent: number): number {
  const p = Math.min(100, Math.max(0, percent));
  return length * (1 - p / 100);
}

// ---- axon loader ----

function loaderParts(overlayId: string): { path: SVGElement; cone: Element | null } | null {
  if (typeof document === 'undefined') return null;
  const overlay = document.getElementById(overlayId);
  if (!overlay) return null;
  const path = overlay.querySelector<SVGElement>('.axon-loader-path');
  if (!path) return null;
  return { path, cone: overlay.querySelector('.axon-loader-cone') };
}

function axonLength(path: SVGElement): number {
  const value = parseFloat(path.style.getPropertyValue('--axon-length'));
  return Number.isFinite(value) ? value : DEFAULT_AXON_LENGTH;
}

/** Drives the loader inside the overlay: 0..100 percent, or any negative number for indeterminate growth. */
export function setAxonProgress(overlayId: string, percent: number): void {
  const parts = loaderParts(overlayId);
  if (!parts) return;
  const { path, cone } = parts;
  if (percent < 0) {
    path.classList.add('axon-animating');
    cone?.classList.add('visible');
    return;
  }
  path.classList.remove('axon-animating');
  const clamped = Math.min(100, Math.max(0, percent));
  path.style.strokeDashoffset = String(axonOffset(axonLength(path), clamped));
  cone?.classList.toggle('visible', clamped > 0);
}

/** Returns the loader to its empty start. */
export function resetAxonLoader(overlayId: string): void {
  const parts = loaderParts(overlayId);
  if (!parts) return;
  const { path, cone } = parts;
  path.classList.remove('axon-animating');
  path.style.strokeDashoffset = String(axonLength(path));
  cone?.classList.remove('visible');
  // Reading the layout box makes the browser restart the animation when the class comes back.
  void path.getBoundingClientRect();
}

// ---- mascot moods ----

function applyMood(container: Element, mood: MascotState): void {
  container.classList.remove(...MOOD_CLASSES);
  container.classList.add(`mascot-${mood}`);
}

export function setMascotState(mood: MascotState): void {
  const container = document.getElementById('neuro-mascot');
  if (!container) return;
  if (idleTimer) clearTimeout(idleTimer);
  if (curiousTimer) clearTimeout(curiousTimer);
  idleTimer = null;
  curiousTimer = null;
  if (mood === 'curious') {
    // Delayed so that quick operations cause no flicker.
    curiousTimer = setTimeout(() => {
      curiousTimer = null;
      applyMood(container, 'curious');
    }, CURIOUS_DELAY_MS);
    return;
  }
  applyMood(container, mood);
  if (mood === 'happy' || mood === 'sad') {
    idleTimer = setTimeout(
      () => {
        idleTimer = null;
        applyMood(container, 'idle');
      },
      mood === 'happy' ? HAPPY_MS : SAD_MS,
    );
  }
}

// ---- tooltips and annotation ----

function removeTooltip(): void {
  currentTooltip?.remove();
  currentTooltip = null;
}

function showTooltip(target: Element, entry: HelpEntry): void {
  removeTooltip();
  const tip = document.createElement('div');
  tip.className = 'neuro-helper-tooltip';
  const title = document.createElement('div');
  title.className = 'neuro-helper-tooltip-title';
  title.textContent = entry.label;
  const body = document.createElement('div');
  body.className = 'neuro-helper-tooltip-body';
  body.textContent = entry.text;
  tip.append(title, body);
  document.body.appendChild(tip);
  const rect = target.getBoundingClientRect();
  const pos = tooltipPosition(
    { top: rect.top, bottom: rect.bottom, left: rect.left, width: rect.width },
    { width: tip.offsetWidth, height: tip.offsetHeight },
    { width: window.innerWidth, height: window.innerHeight },
  );
  tip.style.top = `${pos.top}px`;
  tip.style.left = `${pos.left}px`;
  tip.style.opacity = '1';
  currentTooltip = tip;
}

function entryElement(entry: HelpEntry): Element | null {
  if (entry.nav) return document.querySelector(`.nav-item[data-view="${CSS.escape(entry.key)}"]`);
  return document.getElementById(entry.key);
}

function annotate(): void {
  for (const entry of HELP_ENTRIES) {
    const el = entryElement(entry);
    if (!el || annotated.has(el)) continue;
    const enter = (): void => showTooltip(el, entry);
    const leave = (): void => removeTooltip();
    el.addEventListener('pointerenter', enter);
    el.addEventListener('pointerleave', leave);
    el.classList.add('neuro-helper-annotated');
    annotated.set(el, { enter, leave });
  }
}

function releaseAll(): void {
  for (const [el, handlers] of annotated) {
    el.removeEventListener('pointerenter', handlers.enter);
    el.removeEventListener('pointerleave', handlers.leave);
    el.classList.remove('neuro-helper-annotated');
  }
  annotated.clear();
}

// ---- card ----

function showTip(): void {
  const text = document.getElementById('neuro-mascot-card-tip-text');
  if (text) text.textContent = tipAt(tipIndex);
}

function openCard(): void {
  showTip();
  const card = document.getElementById('neuro-mascot-card');
  if (card) card.style.display = 'flex';
  cardOpen = true;
  if (!outsidePressHandler) {
    outsidePressHandler = (event: MouseEvent): void => {
      const target = event.target as Node | null;
      const mascot = document.getElementById('neuro-mascot');
      const toggle = document.getElementById('neuro-helper-toggle');
      if (target && (mascot?.contains(target) || toggle?.contains(target))) return;
      if (enabled) toggleHelper();
    };
    document.addEventListener('mousedown', outsidePressHandler);
  }
}

function closeCard(): void {
  const card = document.getElementById('neuro-mascot-card');
  if (card) card.style.display = 'none';
  cardOpen = false;
  if (outsidePressHandler) {
    document.removeEventListener('mousedown', outsidePressHandler);
    outsidePressHandler = null;
  }
}

function applyState(): void {
  const toggle = document.getElementById('neuro-helper-toggle');
  if (toggle) {
    toggle.classList.toggle('active', enabled);
    toggle.title = enabled ? 'Disable neuroscience helper' : 'Enable neuroscience helper';
  }
  if (enabled) {
    annotate();
    document.body.classList.add('neuro-helper-active');
    openCard();
  } else {
    releaseAll();
    removeTooltip();
    document.body.classList.remove('neuro-helper-active');
    closeCard();
  }
}

export function isHelperEnabled(): boolean {
  return enabled;
}

export function isCardOpen(): boolean {
  return cardOpen;
}

export function toggleHelper(): void {
  enabled = !enabled;
  log.debug('neuroscience-helper', 'Helper toggled', { enabled });
  try {
    localStorage.setItem(HELPER_STORAGE_KEY, enabled ? '1' : '0');
  } catch {
    // Storage may be unavailable; the mode still switches for this page life.
  }
  applyState();
}

// ---- glossary ----

function buildGlossary(): void {
  const list = document.getElementById('neuro-mascot-card-glossary-list');
  if (!list) return;
  list.replaceChildren();
  for (const concept of GLOSSARY) {
    const item = document.createElement('div');
    item.className = 'neuro-mascot-card-glossary-item';
    const term = document.createElement('div');
    term.className = 'neuro-mascot-card-glossary-term';
    term.textContent = concept.term;
    const def = document.createElement('div');
    def.className = 'neuro-mascot-card-glossary-def';
    def.textContent = concept.definition;
    term.addEventListener('click', () => item.classList.toggle('expanded'));
    item.append(term, def);
    list.appendChild(item);
  }
}

function filterGlossary(query: string): void {
  const items = document.querySelectorAll<HTMLElement>('.neuro-mascot-card-glossary-item');
  for (const item of items) {
    const term = item.querySelector('.neuro-mascot-card-glossary-term')?.textContent ?? '';
    const def = item.querySelector('.neuro-mascot-card-glossary-def')?.textContent ?? '';
    const match = glossaryMatch(query, term, def);
    item.style.display = match.show ? '' : 'none';
    if (match.show && match.expand) item.classList.add('expanded');
  }
}

// ---- eyes ----

function startEyeTracking(): void {
  document.addEventListener('mousemove', (event) => {
    const mascot = document.getElementById('neuro-mascot');
    if (!mascot) return;
    const rect = mascot.getBoundingClientRect();
    const cx = rect.left + rect.width / 2;
    const cy = rect.top + rect.height / 2;
    mascot.classList.remove('look-left', 'look-right', 'look-up');
    if (event.clientX > cx + 100) mascot.classList.add('look-right');
    else if (event.clientX < cx - 100) mascot.classList.add('look-left');
    if (event.clientY < cy - 80) mascot.classList.add('look-up');
  });
}

export function initNeuroscienceHelper(): void {
  log.debug('neuroscience-helper', 'Initializing neuroscience helper');
  try {
    enabled = localStorage.getItem(HELPER_STORAGE_KEY) === '1';
  } catch {
    enabled = false;
  }
  document.getElementById('neuro-helper-toggle')?.addEventListener('click', () => toggleHelper());
  document
    .getElementById('neuro-mascot-card-search')
    ?.addEventListener('input', (e) => filterGlossary((e.target as HTMLInputElement).value));
  document.getElementById('neuro-mascot-character')?.addEventListener('click', () => toggleHelper());
  document.getElementById('neuro-mascot-card-close')?.addEventListener('click', (e) => {
    e.stopPropagation();
    if (enabled) toggleHelper();
  });
  document.getElementById('neuro-mascot-next-tip')?.addEventListener('click', (e) => {
    e.stopPropagation();
    tipIndex += 1;
    showTip();
  });
  buildGlossary();
  startEyeTracking();
  applyState();
}
