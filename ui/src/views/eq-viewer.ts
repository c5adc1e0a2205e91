// The Evolving Quadric viewer: stored persistent quadrics of chosen neurons drawn as trajectories in
// the hexagonal eigenvalue plot, one curve per structure and, in the path modes, one per decomposed
// path, shaded by path depth. Missing or stale stored quadrics are recomputed before fetching.
import { errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import { resetAxonLoader, setAxonProgress } from '../neuroscience-helper';
import {
  announceStoredDataChanged,
  appState,
  DATABASE_CHANGED,
  databaseChangeOf,
  eqViewerState,
  isRunningInDesktop,
  shownDatabaseMark,
  STORED_DATA_CHANGED,
  storedDataChangeOf,
  vizBg,
  vizPlotBg,
  workspaceState,
  type EqViewMode,
} from '../state';
import type { NeuronSummary, PathPersistentCurve, PersistentCurve } from '../types/boundary';
import type { CommandArgs } from '../types/commands';
import { ensurePlotly } from '../plotly-loader';
import { showNotification } from '../utils';
import { CB_PALETTE } from '../viz-colors';
import { depthLabel, depthStyle, eqCompartmentValue, parseWeight, pathKey } from './analysis-format';
import { getEqCompartmentMode, getSelectedEqCompartments, initEqCompartmentMode } from './compartment-mode';
import { stillShowsOnceSwitched } from './database-follow';
import { eigenvaluesToHexCoords6Fold, getGlobalMetric, getMetricTransform, type Transform } from './hex-geometry';
import { backgroundTraces } from './hexplot';
import { drawChart, exportChart, exportSizeText, hideChartLegend, showChartLegend, type LegendEntry } from './chart-frame';
import {
  compartmentColorKey,
  getPlotConfig,
  registerMetadataColorForConfig,
  registerNeuronForConfig,
  shouldShowTitle,
  shortCompartmentName,
} from './plot-config';

const MODULE = 'eq-viewer';
export const LAST_QUADRIC_MODE_KEY = 'selvane.eqLastQuadricMode';

let lastQuadricMode: string | null = readStoredMode();
let generating = false;
// Counts the databases opened, created or closed; a plot made under an earlier one is not drawn.
let databaseEpoch = 0;
let wired = false;
// The requests that read the held curves: asked again when the stored neurons change, so that the
// curves carry what is stored now (their metadata after an edit, their points after a recompute).
type CurvesRequest = CommandArgs<'get_hexplot_curves_from_db'>;
type PathsRequest = CommandArgs<'get_path_curves_from_db'>;
let heldRequests: { curves: CurvesRequest; paths: PathsRequest | null } | null = null;
// The stored neurons changed while a generation read them.
let changedWhileGenerating = false;
// Counts the readings of the held curves: only the last one's answer is drawn.
let refreshCount = 0;

function readStoredMode(): string | null {
  try {
    return localStorage.getItem(LAST_QUADRIC_MODE_KEY);
  } catch {
    return null;
  }
}

/** Another database holds no known mode: the next Generate computes them first. */
function forgetMode(): void {
  lastQuadricMode = null;
  try {
    localStorage.removeItem(LAST_QUADRIC_MODE_KEY);
  } catch {
    // Forgotten in memory for this page life.
  }
}

function storeMode(mode: string): void {
  lastQuadricMode = mode;
  try {
    localStorage.setItem(LAST_QUADRIC_MODE_KEY, mode);
  } catch {
    // Kept in memory for this page life.
  }
}

function el(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function show(id: string, visible: boolean, display = 'block'): void {
  const node = el(id);
  if (node) node.style.display = visible ? display : 'none';
}

// ---- figure settings ----

interface EqFigureSettings {
  curveWidth: number;
  curveOpacity: number;
  startMarkerSize: number;
  endMarkerSize: number;
  neuronColors: Record<string, string>;
  showTitle: boolean;
}

function figureSettings(): EqFigureSettings {
  const config = getPlotConfig();
  return { ...config.eqViewer, neuronColors: config.shared.neuronColors, showTitle: shouldShowTitle() };
}

function colorKey(curve: PersistentCurve): string {
  return compartmentColorKey(curve.neuronName, curve.structureType);
}

function wireControls(): void {
  if (wired) return;
  wired = true;
  initEqCompartmentMode();
  const redraw = (): void => void eqRenderCurrentView();
  for (const input of document.querySelectorAll<HTMLInputElement>('input[name="eq-compartment-type"]')) {
    input.addEventListener('change', redraw);
  }
  window.addEventListener('plotConfigChanged', () => {
    if (eqViewerState.currentCurves) eqRenderCurrentView();
  });
}

/** Enables the compartment boxes that the stored structures allow. */
export function updateEqCompartmentDropdown(names: readonly string[]): void {
  const allowed = new Set(names.map((n) => eqCompartmentValue(n) ?? n));
  for (const box of document.querySelectorAll<HTMLInputElement>('input[name="eq-compartment-type"]')) {
    const enabled = allowed.has(box.value);
    box.disabled = !enabled;
    if (!enabled) box.checked = false;
    const label = box.closest('label');
    if (label) label.style.color = enabled ? '' : '#999';
  }
}

/** Runs every time the view is shown. */
export async function initEQViewer(): Promise<void> {
  wireControls();
  const neurons = workspaceState.neurons.length > 0 ? workspaceState.neurons : appState.dbNeurons;
  eqViewerState.neurons = neurons;
  eqPopulateNeuronList();
  const names = new Set<string>(['full']);
  for (const neuron of neurons) {
    try {
      const structures = await invokeCommand('get_neuron_structures', { neuronId: neuron.id });
      for (const s of structures) {
        const value = eqCompartmentValue((s.structureType ?? '').toLowerCase());
        if (value) names.add(value);
      }
    } catch (error) {
      log.warn(MODULE, 'Failed to list structures', { neuronId: neuron.id, error: errorText(error) });
    }
  }
  updateEqCompartmentDropdown([...names]);
}

// ---- neuron list ----

function neuronLabel(n: NeuronSummary): string {
  return n.name || n.sourceFile || `Neuron ${n.id}`;
}

export function eqPopulateNeuronList(): void {
  const list = el('eq-neuron-list');
  if (list) {
    if (eqViewerState.neurons.length === 0) {
      const p = document.createElement('p');
      p.className = 'muted';
      p.textContent = 'No database loaded. Please open a database from the main menu first.';
      list.replaceChildren(p);
    } else {
      const rows = eqViewerState.neurons.map((n) => {
        const row = document.createElement('label');
        row.className = 'eq-neuron-row';
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.checked = eqViewerState.selectedNeuronIds.has(n.id);
        box.dataset.neuronId = String(n.id);
        box.addEventListener('change', () => eqToggleNeuron(n.id));
        const name = document.createElement('span');
        name.textContent = neuronLabel(n);
        row.append(box, name);
        if (n.species) {
          const species = document.createElement('small');
          species.className = 'muted';
          species.textContent = n.species;
          row.appendChild(species);
        }
        return row;
      });
      list.replaceChildren(...rows);
    }
  }
  const countLabel = el('eq-selection-count');
  if (countLabel) countLabel.textContent = `(${eqViewerState.selectedNeuronIds.size} selected)`;
}

export function eqToggleNeuron(id: number): void {
  if (eqViewerState.selectedNeuronIds.has(id)) eqViewerState.selectedNeuronIds.delete(id);
  else eqViewerState.selectedNeuronIds.add(id);
  eqPopulateNeuronList();
}

export function eqSelectAllNeurons(): void {
  eqViewerState.selectedNeuronIds = new Set(eqViewerState.neurons.map((n) => n.id));
  eqPopulateNeuronList();
}

export function eqClearSelection(): void {
  eqViewerState.selectedNeuronIds = new Set();
  eqPopulateNeuronList();
}

// ---- controls ----

function criterionValue(): string {
  return (el('eq-criterion') as HTMLSelectElement | null)?.value ?? '';
}

export function eqHandleCriterionChange(): void {
  show('eq-combined-weights', criterionValue() === 'combined', 'grid');
}

export function eqHandleViewModeChange(): void {
  const value = (el('eq-view-mode') as HTMLSelectElement | null)?.value;
  const mode: EqViewMode = value === 'paths' || value === 'overlay' ? value : 'structures';
  eqViewerState.viewMode = mode;
  const pathModes = mode !== 'structures';
  show('eq-depth-section', pathModes);
  show('eq-path-list-section', pathModes && !!eqViewerState.currentPathCurves?.length);
}

export function eqHandleDepthChange(): void {
  const slider = el('eq-depth-slider') as HTMLInputElement | null;
  if (!slider) return;
  const value = parseInt(slider.value, 10);
  eqViewerState.depthFilter = value;
  const label = el('eq-depth-label');
  if (label) label.textContent = depthLabel(value, eqViewerState.maxPathDepth);
  if (eqViewerState.currentCurves || eqViewerState.currentPathCurves) eqRenderCurrentView();
}

function combinedWeights(criterion: string): Record<string, number> {
  if (criterion !== 'combined') return {};
  const value = (id: string): number => parseWeight((el(id) as HTMLInputElement | null)?.value, 0.25);
  return {
    wLength: value('eq-w-length'),
    wStraightness: value('eq-w-straightness'),
    wCentrality: value('eq-w-centrality'),
    wRadius: value('eq-w-radius'),
  };
}

// ---- Generate ----

type RecomputeArgs = CommandArgs<'recompute_evolving_quadrics'>;

class GenerationError extends Error {}

/**
 * What the view says of a recompute that answered without finishing: it was stopped (a Stop in
 * another page, or another client's cancel) and holds only part of the quadrics.
 */
function recomputeStoppedText(error: string | null | undefined): string {
  const reason = error && error.trim() !== '' ? error : 'Operation cancelled';
  return (
    `Computing the evolving quadrics stopped before it finished (${reason}). ` +
    'Click "Generate Plot" to complete it.'
  );
}

/**
 * Recomputes stored evolving quadrics; the other views hear of it, also when it stopped part way. A
 * run that answers without success stored only part of the quadrics: it fails the generation, so
 * that nothing counts as computed and the partial curves are not drawn as the plot. The page stays
 * usable meanwhile: a Close pressed during the run waits for it, and is seen before this returns
 * (the generation is then stale), so that nothing reads the database after it was closed.
 */
async function recompute(args: RecomputeArgs): Promise<void> {
  const shown = shownDatabaseMark();
  try {
    const result = await invokeCommand('recompute_evolving_quadrics', args);
    if (!result.success) throw new GenerationError(recomputeStoppedText(result.error));
  } finally {
    if (await stillShowsOnceSwitched(shown)) announceStoredDataChanged({ kind: 'neurons', removedNeuronIds: [], path: null });
  }
}

function showLoading(visible: boolean): void {
  const overlay = el('eq-loading');
  if (!overlay) return;
  overlay.classList.toggle('visible', visible);
  if (visible) {
    resetAxonLoader('eq-loading');
    setAxonProgress('eq-loading', -1);
  }
}

export async function eqGeneratePlot(): Promise<void> {
  if (generating) return;
  if (eqViewerState.selectedNeuronIds.size === 0) {
    showNotification('Please select at least one neuron', 'warning');
    return;
  }
  generating = true;
  const epoch = databaseEpoch;
  const stale = (): boolean => epoch !== databaseEpoch;
  show('eq-placeholder', false);
  show('eq-plotly-container', false);
  hideChartLegend(el('eq-plotly-container'));
  show('eq-error', false);
  showLoading(true);
  try {
    const mode = getEqCompartmentMode();
    const checked = getSelectedEqCompartments();
    if (mode !== 'whole' && checked.length === 0) {
      throw new GenerationError('Please select at least one compartment type when using Per Compartment or Merged mode.');
    }
    const quadricModeSelect = el('eq-quadric-mode') as HTMLSelectElement | null;
    const quadricMode = quadricModeSelect ? quadricModeSelect.value : 'direction';
    const modeUnknownOrChanged = lastQuadricMode === null || lastQuadricMode !== quadricMode;

    eqHandleViewModeChange();
    const viewMode = eqViewerState.viewMode;
    const pathModes = viewMode !== 'structures';
    const criterion = pathModes ? criterionValue() : '';
    if (pathModes && criterion === '') throw new GenerationError('Select a path criterion from the dropdown above.');
    const weights = combinedWeights(criterionValue());

    if (modeUnknownOrChanged) {
      if (lastQuadricMode !== null) showNotification(`Quadric mode changed, recomputing (${quadricMode})...`, 'info');
      await recompute({
        criterion: criterion === '' ? null : criterion,
        ...weights,
        force: true,
        quadricMode,
      });
      if (stale()) return;
    }

    const metric = getGlobalMetric();
    const compartmentMode_ = mode === 'whole' ? null : mode;
    const compartmentTypes = mode === 'whole' ? null : checked;
    const filters = { filterSpecies: null, filterBrainRegion: null, filterCellType: null };
    const curvesArgs = {
      metric,
      compartmentMode: compartmentMode_,
      compartmentTypes,
      ...filters,
      quadricMode,
    };
    changedWhileGenerating = false;
    const answer = await invokeCommand('get_hexplot_curves_from_db', curvesArgs);
    if (stale()) return;
    if (answer.curves.length === 0) {
      throw new GenerationError('No persistent quadric data found. Try clicking "Recompute Persistent Quadrics" first.');
    }
    const curves = answer.curves.filter((c) => eqViewerState.selectedNeuronIds.has(c.neuronId));
    if (curves.length === 0) {
      throw new GenerationError('No data for selected neurons. Make sure persistent quadrics have been computed.');
    }
    eqViewerState.currentCurves = curves;
    registerCurves(curves);
    let pathRequest: PathsRequest | null = null;

    if (pathModes) {
      const pathArgs = {
        criterion,
        metric,
        compartmentMode: compartmentMode_,
        compartmentTypes,
        ...filters,
        ...weights,
        quadricMode,
      };
      pathRequest = pathArgs;
      let paths = await invokeCommand('get_path_curves_from_db', pathArgs);
      if (paths.curves.length === 0) {
        showNotification(`Computing path decomposition (${criterion})...`, 'info');
        try {
          await recompute({ criterion, ...weights, quadricMode });
        } catch (error) {
          // Paths stored part way would be read as complete next time, and never computed further:
          // the next Generate recomputes with force instead.
          if (!stale()) forgetMode();
          throw error;
        }
        if (stale()) return;
        paths = await invokeCommand('get_path_curves_from_db', pathArgs);
        if (paths.curves.length === 0) {
          throw new GenerationError('Could not compute per-path data. Check that neurons have vertex data.');
        }
      }
      if (stale()) return;
      eqViewerState.currentPathCurves = paths.curves.filter((c) => eqViewerState.selectedNeuronIds.has(c.neuronId));
      eqViewerState.maxPathDepth = paths.maxDepth;
      eqViewerState.highlightedPathKey = null;
      eqViewerState.selectedPathKeys = new Set();
      const slider = el('eq-depth-slider') as HTMLInputElement | null;
      if (slider) {
        slider.max = String(paths.maxDepth);
        if (parseInt(slider.value, 10) > paths.maxDepth) slider.value = String(paths.maxDepth);
        eqViewerState.depthFilter = parseInt(slider.value, 10);
        const label = el('eq-depth-label');
        if (label) label.textContent = depthLabel(eqViewerState.depthFilter, paths.maxDepth);
      }
      populatePathList();
    } else {
      eqViewerState.currentPathCurves = null;
      show('eq-path-list-section', false);
    }

    storeMode(quadricMode);
    heldRequests = { curves: curvesArgs, paths: pathRequest };
    showLoading(false);
    // Shown before drawing, so that the chart takes the container's size.
    show('eq-plotly-container', true);
    eqRenderCurrentView();
    const countLabel = el('eq-curve-count');
    if (countLabel) countLabel.textContent = `${curves.length} curves`;
    const title = el('eq-plot-title');
    if (title) title.textContent = 'Persistent Quadric Trajectories';
    const exportBtn = el('eq-export-btn') as HTMLButtonElement | null;
    if (exportBtn) exportBtn.disabled = false;
  } catch (error) {
    if (stale()) return;
    const text = error instanceof GenerationError ? error.message : errorText(error);
    log.error(MODULE, 'Failed to generate the evolving quadric plot', { error: text });
    showLoading(false);
    const line = el('eq-error');
    if (line) {
      line.textContent = text;
      line.style.display = 'block';
    }
  } finally {
    generating = false;
    if (changedWhileGenerating && heldRequests && eqViewerState.currentCurves) void refreshCurves();
  }
}

/** Gives each curve's colour key and metadata values a colour in the figure settings. */
function registerCurves(curves: readonly PersistentCurve[]): void {
  for (const c of curves) {
    registerNeuronForConfig(colorKey(c));
    if (c.species) registerMetadataColorForConfig('species', c.species);
    if (c.brainRegion) registerMetadataColorForConfig('brainRegion', c.brainRegion);
    if (c.cellType) registerMetadataColorForConfig('cellType', c.cellType);
  }
}

/**
 * Reads the held curves again with the requests that read them, for the neurons they are of, and
 * draws them: the path selection and highlight stay where their paths still exist. Curves that
 * are no longer stored (or cannot be read) take the plot with them.
 */
async function refreshCurves(): Promise<void> {
  const requests = heldRequests;
  const held = eqViewerState.currentCurves;
  if (!requests || !held) return;
  const epoch = databaseEpoch;
  const reading = ++refreshCount;
  const drawn = new Set(held.map((c) => c.neuronId));
  let curves: PersistentCurve[] = [];
  let paths: { curves: PathPersistentCurve[]; maxDepth: number } | null = null;
  try {
    curves = (await invokeCommand('get_hexplot_curves_from_db', requests.curves)).curves.filter((c) => drawn.has(c.neuronId));
    if (requests.paths) {
      const answer = await invokeCommand('get_path_curves_from_db', requests.paths);
      paths = { curves: answer.curves.filter((c) => drawn.has(c.neuronId)), maxDepth: answer.maxDepth };
    }
  } catch (error) {
    log.warn(MODULE, 'The drawn curves could not be read again', { error: errorText(error) });
    curves = [];
  }
  // A generation or another database since then has its own curves.
  if (epoch !== databaseEpoch || generating || heldRequests !== requests || reading !== refreshCount) return;
  if (curves.length === 0 || (requests.paths && !paths?.curves.length)) {
    forgetPlot();
    return;
  }
  eqViewerState.currentCurves = curves;
  registerCurves(curves);
  if (paths) {
    eqViewerState.currentPathCurves = paths.curves;
    eqViewerState.maxPathDepth = paths.maxDepth;
    const keys = new Set(paths.curves.map(pathKey));
    eqViewerState.selectedPathKeys = new Set([...eqViewerState.selectedPathKeys].filter((k) => keys.has(k)));
    if (eqViewerState.highlightedPathKey !== null && !keys.has(eqViewerState.highlightedPathKey)) {
      eqViewerState.highlightedPathKey = null;
    }
    populatePathList();
  }
  const countLabel = el('eq-curve-count');
  if (countLabel) countLabel.textContent = `${curves.length} curves`;
  void eqRenderCurrentView();
}

/** The stored neurons changed: the held curves are read again (after a generation running now). */
function followStoredNeurons(event: Event): void {
  if (storedDataChangeOf(event).kind !== 'neurons') return;
  if (generating) changedWhileGenerating = true;
  else if (heldRequests && eqViewerState.currentCurves) void refreshCurves();
}

// ---- drawing ----

function baseColor(curve: PersistentCurve, settings: EqFigureSettings): string {
  return (
    settings.neuronColors[colorKey(curve)] ??
    settings.neuronColors[curve.neuronName] ??
    CB_PALETTE[Math.abs(curve.neuronId) % CB_PALETTE.length]!
  );
}

function isPathCurve(curve: PersistentCurve): curve is PathPersistentCurve {
  return 'pathIndex' in curve;
}

function pathColor(curve: PathPersistentCurve, settings: EqFigureSettings): { color: string; width: number } {
  return depthStyle(baseColor(curve, settings), curve.pathDepth);
}

function filteredPathCurves(): PathPersistentCurve[] {
  const curves = eqViewerState.currentPathCurves ?? [];
  const selected = eqViewerState.selectedPathKeys;
  return curves.filter(
    (c) => c.pathDepth <= eqViewerState.depthFilter && (selected.size === 0 || selected.has(pathKey(c))),
  );
}

function value4(v: number | null | undefined): string {
  return typeof v === 'number' && Number.isFinite(v) ? v.toFixed(4) : 'N/A';
}

function curveTraces(curve: PersistentCurve, settings: EqFigureSettings, transform: Transform): Record<string, unknown>[] {
  const path = isPathCurve(curve);
  const key = path ? pathKey(curve) : '';
  let color: string;
  let width: number;
  if (path) ({ color, width } = pathColor(curve, settings));
  else [color, width] = [baseColor(curve, settings), settings.curveWidth];
  let opacity = settings.curveOpacity;
  const highlighted = eqViewerState.highlightedPathKey;
  if (path && highlighted !== null) {
    if (key === highlighted) {
      opacity = 1.0;
      width += 2;
    } else {
      opacity = 0.15;
    }
  }

  const xs: number[][] = [[], [], [], [], [], []];
  const ys: number[][] = [[], [], [], [], [], []];
  const texts: string[] = [];
  for (const p of curve.points) {
    const e1 = p.eigenvalue1 ?? 0;
    const e2 = p.eigenvalue2 ?? 0;
    const e3 = p.eigenvalue3 ?? 0;
    if (Math.abs(e1) + Math.abs(e2) + Math.abs(e3) < 1e-10) continue;
    const six = eigenvaluesToHexCoords6Fold(e1, e2, e3, transform);
    six.forEach(([x, y], i) => {
      xs[i]!.push(x);
      ys[i]!.push(y);
    });
    texts.push(
      [
        curve.neuronName,
        `Filtration: ${typeof p.filtration === 'number' ? p.filtration.toFixed(2) : 'N/A'}`,
        `\u03bb1: ${value4(p.eigenvalue1)}`,
        `\u03bb2: ${value4(p.eigenvalue2)}`,
        `\u03bb3: ${value4(p.eigenvalue3)}`,
      ].join('<br>'),
    );
  }
  const n = texts.length;
  return xs.map((x, i) => {
    const trace: Record<string, unknown> = {
      type: 'scatter',
      mode: 'lines',
      x,
      y: ys[i],
      line: { color, width, dash: 'solid' },
      opacity,
      text: texts,
      hoverinfo: 'text',
      customdata: texts.map(() => key),
      showlegend: false,
      name: curve.neuronName,
    };
    if (i === 0 && n > 0) {
      trace.mode = 'lines+markers';
      trace.marker = {
        color,
        size: texts.map((_, k) => (k === 0 ? settings.startMarkerSize : k === n - 1 ? settings.endMarkerSize : 0)),
        symbol: texts.map((_, k) => (k === n - 1 && k !== 0 ? 'square' : 'circle')),
      };
    }
    return trace;
  });
}

/** Draws the current view (structures, paths or both) from the curves held. */
export async function eqRenderCurrentView(): Promise<void> {
  const container = el('eq-plotly-container');
  if (!container) return;
  await ensurePlotly();
  const structures = eqViewerState.currentCurves ?? [];
  const mode = eqViewerState.viewMode;
  let curves: PersistentCurve[] = [];
  if (mode === 'structures' || mode === 'overlay') curves = curves.concat(structures);
  if (mode === 'paths' || mode === 'overlay') curves = curves.concat(filteredPathCurves());
  if (curves.length === 0 && structures.length === 0) return;

  if (getEqCompartmentMode() === 'whole') {
    const whole = curves.filter((c) => c.structureType === 'full' || !c.structureType);
    if (whole.length > 0) curves = whole;
  }
  const settings = figureSettings();
  const transform = getMetricTransform();
  const traces: Record<string, unknown>[] = [...backgroundTraces()];
  // One legend entry per neuron's curve (its compartment named when it is not the whole neuron);
  // the path curves of a neuron share one entry.
  const legend = new Map<string, LegendEntry>();
  for (const curve of curves) {
    if (curve.points.length < 2) continue;
    const own = curveTraces(curve, settings, transform);
    const short = shortCompartmentName(curve.structureType);
    const name = isPathCurve(curve)
      ? `${curve.neuronName} - paths`
      : short === 'full' || short === 'full_tree'
        ? curve.neuronName
        : `${curve.neuronName} - ${short}`;
    const entry = legend.get(name) ?? { name, color: baseColor(curve, settings), traces: [] };
    for (let i = 0; i < own.length; i++) entry.traces.push(traces.length + i);
    legend.set(name, entry);
    traces.push(...own);
  }
  const layout = {
    title: settings.showTitle ? { text: 'Persistent Quadric Trajectories in Hex Space', font: { size: 16 } } : undefined,
    xaxis: { visible: false, range: [-1.4, 1.4], constrain: 'domain' },
    yaxis: { visible: false, range: [-1.4, 1.4], scaleanchor: 'x', scaleratio: 1, constrain: 'domain' },
    showlegend: false,
    paper_bgcolor: vizBg(),
    plot_bgcolor: vizPlotBg(),
    margin: { t: settings.showTitle ? 60 : 20, r: 20, b: 20, l: 20 },
    hovermode: 'closest',
  };
  showChartLegend(container, [...legend.values()]);
  void drawChart(container, traces, layout, eqExport).then((plot) => {
    const clickable = plot as HTMLElement & { on?: (event: string, fn: (data: unknown) => void) => void };
    clickable.on?.('plotly_click', (data: unknown) => {
      const point = (data as { points?: { customdata?: unknown }[] }).points?.[0];
      const key = typeof point?.customdata === 'string' ? point.customdata : '';
      if (key) eqHighlightPath(eqViewerState.highlightedPathKey === key ? null : key);
    });
  });
}

export function eqUpdatePlotIfData(): void {
  if (eqViewerState.currentCurves && eqViewerState.currentCurves.length > 0) eqRenderCurrentView();
}

// ---- path list ----

function populatePathList(): void {
  const curves = eqViewerState.currentPathCurves ?? [];
  const pathModes = eqViewerState.viewMode !== 'structures';
  show('eq-path-list-section', pathModes && curves.length > 0);
  if (eqViewerState.selectedPathKeys.size === 0) {
    eqViewerState.selectedPathKeys = new Set(curves.map(pathKey));
  }
  const countLabel = el('eq-path-count');
  if (countLabel) countLabel.textContent = `(${curves.length})`;
  const list = el('eq-path-list');
  if (!list) return;
  const settings = figureSettings();
  const rows = curves.map((curve) => {
    const key = pathKey(curve);
    const row = document.createElement('div');
    row.className = 'eq-path-row';
    row.style.paddingLeft = `${12 * curve.pathDepth}px`;
    row.dataset.pathKey = key;
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = eqViewerState.selectedPathKeys.has(key);
    box.addEventListener('change', () => {
      if (box.checked) eqViewerState.selectedPathKeys.add(key);
      else eqViewerState.selectedPathKeys.delete(key);
      eqRenderCurrentView();
    });
    const swatch = document.createElement('span');
    swatch.className = 'eq-path-swatch';
    swatch.style.background = pathColor(curve, settings).color;
    const text = document.createElement('span');
    text.className = 'eq-path-text';
    text.textContent = `${curve.neuronName} - ${curve.pathDepth === 0 ? 'Maximal' : `Path ${curve.pathIndex}`}`;
    text.title = `${curve.neuronName} path ${curve.pathIndex} (depth ${curve.pathDepth})`;
    text.addEventListener('click', () => eqHighlightPath(eqViewerState.highlightedPathKey === key ? null : key));
    if (eqViewerState.highlightedPathKey === key) {
      row.style.background = '#eff6ff';
      text.style.fontWeight = 'bold';
    }
    row.append(box, swatch, text);
    return row;
  });
  list.replaceChildren(...rows);
}

export function eqHighlightPath(key: string | null): void {
  eqViewerState.highlightedPathKey = key;
  populatePathList();
  eqRenderCurrentView();
}

export function eqSelectAllPaths(): void {
  eqViewerState.selectedPathKeys = new Set((eqViewerState.currentPathCurves ?? []).map(pathKey));
  populatePathList();
  eqRenderCurrentView();
}

export function eqDeselectAllPaths(): void {
  eqViewerState.selectedPathKeys = new Set();
  // An empty selection lets every path through the filter; the boxes show it unchecked.
  for (const box of document.querySelectorAll<HTMLInputElement>('#eq-path-list input[type="checkbox"]')) box.checked = false;
  eqRenderCurrentView();
}

export function eqClearPathHighlight(): void {
  eqHighlightPath(null);
}

// ---- export ----

const EQ_EXPORT_SIZE = { width: 800, height: 600 };
const eqExport = {
  filename: 'evolving-quadric.png',
  size: () => EQ_EXPORT_SIZE,
  module: 'eq-viewer',
  imageLayout: () => ({ showlegend: true, legend: { x: 1.02, xanchor: 'left', y: 1, yanchor: 'top' } }),
};

export async function eqExportPlot(): Promise<void> {
  const container = el('eq-plotly-container');
  if (!container || !container.classList.contains('js-plotly-plot')) {
    showNotification('No plot to export', 'warning');
    return;
  }
  if (!isRunningInDesktop) {
    showNotification('Export requires the desktop app', 'error');
    return;
  }
  await exportChart(container, eqExport.filename, EQ_EXPORT_SIZE, eqExport.module, eqExport.imageLayout());
}

if (typeof document !== 'undefined') {
  const stateSize = (): void => {
    const button = document.getElementById('eq-export-btn');
    if (button) button.title = `Export PNG (${exportSizeText(EQ_EXPORT_SIZE)})`;
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', stateSize);
  else stateSize();
}

// ---- colour-by and metadata filters of the plot view ----

export function populateColorByFromNeurons(neurons: readonly NeuronSummary[]): void {
  const select = el('color-by') as HTMLSelectElement | null;
  if (select) {
    const previous = select.value;
    const options: [string, string][] = [
      ['', 'None'],
      ['fileName', 'File Name'],
    ];
    const fields: [keyof NeuronSummary, string][] = [
      ['species', 'Species'],
      ['brainRegion', 'Brain Region'],
      ['cellType', 'Cell Type'],
      ['strain', 'Strain'],
      ['age', 'Age'],
    ];
    for (const [field, label] of fields) if (neurons.some((n) => n[field])) options.push([field, label]);
    select.replaceChildren(
      ...options.map(([value, label]) => {
        const o = document.createElement('option');
        o.value = value;
        o.textContent = label;
        return o;
      }),
    );
    if (options.some(([value]) => value === previous)) select.value = previous;
  }
  const filters: [string, keyof NeuronSummary][] = [
    ['filter-species', 'species'],
    ['filter-brain-region', 'brainRegion'],
    ['filter-cell-type', 'cellType'],
  ];
  for (const [id, field] of filters) {
    const container = el(id);
    if (!container) continue;
    const checked = new Set(
      [...container.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')].filter((b) => b.checked).map((b) => b.value),
    );
    const values = [...new Set(neurons.map((n) => n[field]).filter((v): v is string => typeof v === 'string' && v !== ''))].sort();
    if (values.length === 0) {
      const p = document.createElement('p');
      p.className = 'muted';
      p.textContent = 'No data available';
      container.replaceChildren(p);
      continue;
    }
    container.replaceChildren(
      ...values.map((v) => {
        const label = document.createElement('label');
        label.className = 'checkbox-label';
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.value = v;
        box.checked = checked.has(v);
        label.append(box, document.createTextNode(` ${v}`));
        return label;
      }),
    );
  }
}

/** The plot and its header as before the first Generate. */
function forgetPlot(): void {
  heldRequests = null;
  eqViewerState.currentCurves = null;
  eqViewerState.currentPathCurves = null;
  eqViewerState.selectedPathKeys = new Set();
  eqViewerState.highlightedPathKey = null;
  show('eq-plotly-container', false);
  hideChartLegend(el('eq-plotly-container'));
  show('eq-path-list-section', false);
  show('eq-error', false);
  show('eq-placeholder', true);
  const countLabel = el('eq-curve-count');
  if (countLabel) countLabel.textContent = '';
  const title = el('eq-plot-title');
  if (title) title.textContent = 'Visualization';
  const exportBtn = el('eq-export-btn') as HTMLButtonElement | null;
  if (exportBtn) exportBtn.disabled = true;
}

/** Neurons gone from the open database are neither chosen nor drawn; the other curves stay. */
function dropNeurons(removed: ReadonlySet<number>): void {
  for (const id of removed) eqViewerState.selectedNeuronIds.delete(id);
  eqPopulateNeuronList();
  const kept = <T extends PersistentCurve>(curves: T[] | null): T[] | null =>
    curves ? curves.filter((c) => !removed.has(c.neuronId)) : null;
  const curves = kept(eqViewerState.currentCurves);
  if (!curves || curves.length === eqViewerState.currentCurves?.length) return;
  if (curves.length === 0) {
    forgetPlot();
    return;
  }
  eqViewerState.currentCurves = curves;
  eqViewerState.currentPathCurves = kept(eqViewerState.currentPathCurves);
  const paths = new Set((eqViewerState.currentPathCurves ?? []).map(pathKey));
  eqViewerState.selectedPathKeys = new Set([...eqViewerState.selectedPathKeys].filter((k) => paths.has(k)));
  if (eqViewerState.highlightedPathKey !== null && !paths.has(eqViewerState.highlightedPathKey)) {
    eqViewerState.highlightedPathKey = null;
  }
  if (eqViewerState.currentPathCurves) populatePathList();
  const countLabel = el('eq-curve-count');
  if (countLabel) countLabel.textContent = `${curves.length} curves`;
  void eqRenderCurrentView();
}

/**
 * Another database, or none: the chosen neurons and their curves were the old database's, a plot
 * being made of them is dropped when it arrives, and the quadric mode whose curves the old one held
 * says nothing of the new one. Neurons that left the open database go.
 */
function followDatabase(event: Event): void {
  const { removedNeuronIds } = databaseChangeOf(event);
  if (removedNeuronIds !== null) {
    dropNeurons(new Set(removedNeuronIds));
    return;
  }
  databaseEpoch += 1;
  forgetMode();
  eqViewerState.selectedNeuronIds.clear();
  eqPopulateNeuronList();
  forgetPlot();
  showLoading(false);
}

if (typeof window !== 'undefined') {
  window.addEventListener(DATABASE_CHANGED, followDatabase);
  window.addEventListener(STORED_DATA_CHANGED, followStoredNeurons);
}

const published: Record<string, unknown> = {
  initEvolvingQuadricView: initEQViewer,
  eqGeneratePlot,
  eqPopulateNeuronList,
  eqToggleNeuron,
  eqSelectAllNeurons,
  eqClearSelection,
  eqHandleCriterionChange,
  eqHandleViewModeChange,
  eqHandleDepthChange,
  eqSelectAllPaths,
  eqDeselectAllPaths,
  eqClearPathHighlight,
  eqHighlightPath,
  eqRenderCurrentView,
  eqUpdatePlotIfData,
  eqExportPlot,
  updateEqCompartmentDropdown,
  populateColorByFromNeurons,
  eqViewerState,
};
Object.assign(window, published);
