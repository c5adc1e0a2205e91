// The hexplot view: generation from the database or from the loaded directory, drawing with
// Plotly (hexagon background, IQR region, radial box plots, point traces), point highlighting and
// export.
import { errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import { resetAxonLoader, setAxonProgress, setMascotState } from '../neuroscience-helper';
import { appState, DATABASE_CHANGED, databaseChangeOf, STORED_DATA_CHANGED, storedDataChangeOf, vizBg, vizPlotBg, workspaceState } from '../state';
import type { BoxPlotStats, DirectoryHexPoint, IntersectionVertex } from '../types/boundary';
import type { CommandArgs } from '../types/commands';
import { ensurePlotly } from '../plotly-loader';
import { mayBeRewrittenFile } from '../utils';
import { CB_PALETTE } from '../viz-colors';
import {
  getHexplotCompartmentMode,
  getSelectedHexplotCompartments,
  updateCompartmentDropdown,
} from './compartment-mode';
import {
  drawChart,
  exportChart,
  exportSizeText,
  hideChartLegend,
  showChartLegend,
  type ExportSize,
  type LegendEntry,
} from './chart-frame';
import {
  buildHexagonOutlines,
  getGlobalMetric,
  getMetricTransform,
  hexplotTitle,
  radialPosition,
  setGlobalMetric,
  type Triple,
} from './hex-geometry';
import {
  getCategorySymbol,
  getCompartmentSymbol,
  getMetadataColor,
  getPlotConfig,
  registerCategorySymbolForConfig,
  registerMetadataColorForConfig,
  registerNeuronForConfig,
  shouldShowLegend,
  shouldShowTitle,
  updatePlotConfig,
} from './plot-config';

export * from './hex-geometry';

const OVERLAY_ID = 'loading-overlay';
const DEFAULT_TITLE = 'Dendritic Eigenvalue Distribution';
const FALLBACK_SYMBOLS = ['circle', 'diamond', 'square', 'cross', 'triangle-up', 'star'];
const RANK_COLORS = ['#D55E00', '#0072B2', '#009E73'];
const RANK_NAMES = ['e1 (largest)', 'e2 (middle)', 'e3 (smallest)'];
const HIGHLIGHT_TOLERANCE = 1e-6;

let generationCancelled = false;

function byId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function show(id: string, visible: boolean): void {
  const node = byId(id);
  if (node) node.style.display = visible ? '' : 'none';
}

// ---- progress overlay ----

export function updateProgress(status: string, percent: number | null, details = ''): void {
  const statusLine = byId('loading-status');
  if (statusLine) statusLine.textContent = status;
  const text = byId('progress-text');
  if (text) text.textContent = details;
  const container = byId('progress-container');
  const bar = byId('progress-bar');
  if (!container || !bar) return;
  if (percent === null) {
    container.style.display = '';
    bar.classList.add('indeterminate');
    bar.style.width = '30%';
  } else if (percent >= 0) {
    container.style.display = '';
    bar.classList.remove('indeterminate');
    bar.style.width = `${Math.min(100, percent)}%`;
  } else {
    container.style.display = 'none';
  }
}

export function resetProgress(): void {
  const container = byId('progress-container');
  if (container) container.style.display = 'none';
  const bar = byId('progress-bar');
  if (bar) {
    bar.classList.remove('indeterminate');
    bar.style.width = '0';
  }
  const text = byId('progress-text');
  if (text) text.textContent = '';
}

function setOverlay(visible: boolean): void {
  byId(OVERLAY_ID)?.classList.toggle('visible', visible);
}

function showError(message: string): void {
  setOverlay(false);
  const box = byId('error-message');
  if (box) {
    box.textContent = message;
    box.style.display = 'block';
  }
  show('plot-placeholder', true);
  resetProgress();
}

// ---- controls ----

export function getFilterCheckboxValues(containerId: string): string[] {
  const container = byId(containerId);
  if (!container) return [];
  return [...container.querySelectorAll<HTMLInputElement>('input[type="checkbox"]:checked')].map((b) => b.value);
}

const COLOR_BY_LABELS: Record<string, string> = {
  quadricType: 'Quadric Type',
  fileName: 'File Name',
  species: 'Species',
  brainRegion: 'Brain Region',
  cellType: 'Cell Type',
  strain: 'Strain',
  age: 'Age',
};

export function populateColorByDropdown(fields: string[]): void {
  const select = byId<HTMLSelectElement>('color-by');
  if (!select) return;
  const previous = select.value;
  const none = document.createElement('option');
  none.value = '';
  none.textContent = 'None (single color)';
  const options = [none];
  for (const field of fields) {
    const option = document.createElement('option');
    option.value = field;
    option.textContent = COLOR_BY_LABELS[field] ?? field;
    options.push(option);
  }
  select.replaceChildren(...options);
  select.value = fields.includes(previous) ? previous : '';
}

// ---- generation ----

export function cancelPlotGeneration(): void {
  generationCancelled = true;
  const statusLine = byId('loading-status');
  if (statusLine) statusLine.textContent = 'Cancelling...';
  setOverlay(false);
  show('plot-placeholder', true);
  resetProgress();
}

type DatabaseRequest = CommandArgs<'get_hexplot_from_db'>;

interface DrawInput {
  /** Read from the stored neurons (not computed from the loaded folder's files). */
  fromDatabase: boolean;
  /** The request that read them: asked again when the stored neurons change. */
  request: DatabaseRequest | null;
  points: DirectoryHexPoint[];
  colorField: string | null;
  title: string;
  intersection: IntersectionVertex[] | null;
  boxplotStats: BoxPlotStats | null | undefined;
}

export async function generatePlot(): Promise<void> {
  generationCancelled = false;
  resetAxonLoader(OVERLAY_ID);
  setAxonProgress(OVERLAY_ID, -1);
  setOverlay(true);
  setMascotState('curious');
  show('plot-placeholder', false);
  show('error-message', false);
  show('plotly-plot', false);
  hideChartLegend(byId('plotly-plot'));
  resetProgress();
  drawEpoch += 1;
  try {
    const draw = await fetchPlotData();
    if (!draw || generationCancelled) return;
    drawnFromDatabase = draw.fromDatabase;
    drawnRequest = draw.request;
    renderAndRemember(draw.points, draw.colorField, { title: draw.title }, draw.intersection, draw.boxplotStats);
    const heading = byId('current-plot-title');
    if (heading) heading.textContent = draw.title;
    const titleInput = byId<HTMLInputElement>('plot-title');
    if (titleInput) titleInput.value = draw.title;
    const exportBtn = byId<HTMLButtonElement>('export-btn');
    if (exportBtn) exportBtn.disabled = false;
    setMascotState('happy');
    // The stored neurons changed while they were read: what was drawn may be from before.
    if (draw.fromDatabase && changedWhileReading) void redoDatabasePlot();
  } catch (error) {
    const message = errorText(error);
    log.error('hexplot', 'Failed to generate plot', { error: message });
    showError(`Failed to generate plot: ${message}`);
    setMascotState('sad');
  } finally {
    setOverlay(false);
    resetProgress();
  }
}

/** Reads the controls, calls the right command and returns what to draw, or null when ended early. */
async function fetchPlotData(): Promise<DrawInput | null> {
  const quadricType = byId<HTMLInputElement>('hexplot-quadric-type')?.value || 'edge';
  const quadricMode = byId<HTMLSelectElement>('eq-quadric-mode')?.value ?? 'direction';
  const mode = getHexplotCompartmentMode();
  const checked = getSelectedHexplotCompartments();
  const compartmentTypes = mode === 'whole' ? null : checked;
  const compartmentMode = mode === 'whole' ? null : mode;
  const metric = getGlobalMetric();
  const filterSpecies = getFilterCheckboxValues('filter-species');
  const filterBrainRegion = getFilterCheckboxValues('filter-brain-region');
  const filterCellType = getFilterCheckboxValues('filter-cell-type');
  const showIntersection = byId<HTMLInputElement>('show-boxplot-intersection')?.checked ?? false;
  const colorBy = byId<HTMLSelectElement>('color-by')?.value ?? '';
  // The title names the metric the points were mapped with (the back end's), and the page's own
  // when the radial box plots are drawn with another one.
  const titleOf = (points: DirectoryHexPoint[] | null, boxes: unknown): string =>
    hexplotTitle(
      points?.[0]?.metric ?? 'L2',
      mode,
      checked,
      { species: filterSpecies, brainRegion: filterBrainRegion, cellType: filterCellType },
      boxes ? metric : null,
    );

  if (appState.dbNeurons.length === 0 && workspaceState.neurons.length > 0) {
    appState.dbNeurons = [...workspaceState.neurons];
  }

  if (appState.dbNeurons.length > 0) {
    updateProgress('Loading from database...', null, 'Retrieving eigenvalues...');
    let answer;
    const request: DatabaseRequest = {
      metric,
      quadricType,
      showIntersection,
      compartmentMode,
      compartmentTypes,
      filterSpecies,
      filterBrainRegion,
      filterCellType,
      quadricMode,
    };
    try {
      readingDatabase = true;
      changedWhileReading = false;
      answer = await invokeCommand('get_hexplot_from_db', request);
    } catch (error) {
      showError(`Database error: ${errorText(error)}`);
      return null;
    } finally {
      readingDatabase = false;
    }
    if (generationCancelled) return null;
    if (!answer.success) {
      showError(answer.error || 'Failed to get hexplot from database');
      return null;
    }
    if (answer.metadataOptions.length > 0) populateColorByDropdown(answer.metadataOptions);
    if (answer.availableCompartments.length > 0) updateCompartmentDropdown(answer.availableCompartments);
    updateProgress('Rendering plot...', 100, `Loaded ${answer.totalStructures} structures from database`);
    setAxonProgress(OVERLAY_ID, 100);
    return {
      fromDatabase: true,
      request,
      points: answer.points ?? [],
      colorField: colorBy || 'fileName',
      title: titleOf(answer.points, answer.boxplotStats),
      intersection: answer.intersection,
      boxplotStats: answer.boxplotStats,
    };
  }

  const directories = hexplotDirectories(
    appState.loadedDirectory,
    workspaceState.batches.map((b) => b.directoryPath),
    byId<HTMLInputElement>('hexplot-swc-directory')?.value ?? '',
  );
  if (directories.length === 0) {
    showError(NO_FOLDER_TEXT);
    return null;
  }
  updateProgress('Scanning directory...', null, 'Finding SWC files...');
  let count = appState.loadedFiles.length;
  if (count === 0) {
    try {
      for (const directoryPath of directories) {
        const files = await invokeCommand('list_swc_files', {
          directoryPath,
          includeSubdirectories: appState.includeSubdirectories,
        });
        count += files.length;
      }
    } catch (error) {
      log.warn('hexplot', 'Could not count files', { error: errorText(error) });
    }
  }
  if (generationCancelled) return null;
  updateProgress('Processing SWC files...', null, count > 0 ? `Processing ${count} files...` : 'Processing files...');
  const points: DirectoryHexPoint[] = [];
  let successful = 0;
  let total = 0;
  let single: Awaited<ReturnType<typeof directoryHexplot>> | null = null;
  for (const directory of directories) {
    const answer = await directoryHexplot(directory, metric, quadricType, showIntersection, quadricMode);
    if (generationCancelled) return null;
    if (!answer.success) {
      showError(answer.error || 'Failed to compute hexplot from directory');
      return null;
    }
    points.push(...(answer.points ?? []));
    successful += answer.successfulFiles;
    total += answer.totalFiles;
    single = answer;
  }
  updateProgress('Rendering plot...', 100, `Processed ${successful}/${total} files`);
  setAxonProgress(OVERLAY_ID, 100);
  // The intersection and the box plots describe one folder's points; of several folders they would
  // describe only the last one, so they are left out.
  const one = directories.length === 1 ? single : null;
  return {
    fromDatabase: false,
    request: null,
    points,
    colorField: 'fileName',
    title: titleOf(points, one?.boxplotStats),
    intersection: one?.intersection ?? null,
    boxplotStats: one?.boxplotStats,
  };
}

/** The text shown when the hexplot has neither stored neurons nor folders to draw. */
export const NO_FOLDER_TEXT =
  'No folder loaded. Add folders in the Data Loader (Continue to Data, then + Add Directory), or open a database.';

/**
 * The folders a hexplot without stored neurons draws: the loaded directory, else the Data Loader's
 * batch folders (each once, in the order added), else the fallback field.
 */
export function hexplotDirectories(loaded: string | null, batchFolders: readonly string[], fallback: string): string[] {
  if (loaded) return [loaded];
  const folders = [...new Set(batchFolders.filter((f) => f.trim() !== ''))];
  if (folders.length > 0) return folders;
  const field = fallback.trim();
  return field ? [field] : [];
}

function directoryHexplot(
  directory: string,
  metric: string,
  quadricType: string,
  showIntersection: boolean,
  quadricMode: string,
) {
  return invokeCommand('get_directory_hexplot', {
    directory,
    metric,
    quadricType,
    recursive: appState.includeSubdirectories,
    showIntersection,
    quadricMode,
  });
}

// ---- drawing ----

type Trace = Record<string, unknown>;

function closedPath(points: [number, number][]): { x: number[]; y: number[] } {
  const ring = [...points, points[0]!];
  return { x: ring.map((p) => p[0]), y: ring.map((p) => p[1]) };
}

export function backgroundTraces(): Trace[] {
  const hex = buildHexagonOutlines();
  const base = { type: 'scatter', mode: 'lines', showlegend: false, hoverinfo: 'skip' };
  const traces: Trace[] = [];
  hex.quadrangles.forEach((quad, i) => {
    const odd = i % 2 === 1;
    traces.push({
      ...base,
      ...closedPath(quad),
      line: { color: '#9ca3af', width: 1 },
      fill: odd ? 'toself' : 'none',
      fillcolor: odd ? '#f0f0f0' : undefined,
    });
  });
  traces.push({ ...base, ...closedPath(hex.inner), fill: 'toself', fillcolor: vizPlotBg(), line: { width: 0 } });
  for (const [a, b] of hex.radials) {
    traces.push({ ...base, x: [a[0], b[0]], y: [a[1], b[1]], line: { color: 'black', width: 1 } });
  }
  for (const [a, b] of hex.diagonals) {
    traces.push({ ...base, x: [a[0], b[0]], y: [a[1], b[1]], line: { color: '#9ca3af', width: 1, dash: 'dot' } });
  }
  traces.push({
    type: 'scatter',
    mode: 'markers',
    showlegend: false,
    hoverinfo: 'skip',
    x: hex.midpoints.map((p) => p[0]),
    y: hex.midpoints.map((p) => p[1]),
    marker: { color: 'black', size: 6, symbol: 'circle' },
  });
  return traces;
}

function intersectionTrace(vertices: IntersectionVertex[]): Trace {
  const ring = [...vertices, vertices[0]!];
  return {
    type: 'scatter',
    mode: 'lines',
    name: 'IQR Region',
    x: ring.map((v) => v.x),
    y: ring.map((v) => v.y),
    fill: 'toself',
    fillcolor: vizPlotBg(),
    line: { color: 'rgba(65,105,225,0.6)', width: 2 },
    hoverinfo: 'name',
    showlegend: true,
  };
}

function across(a: [number, number], b: [number, number], halfWidth: number): [number, number] {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const length = Math.hypot(dx, dy);
  if (length <= 1e-10) return [0, 0];
  return [(-dy / length) * halfWidth, (dx / length) * halfWidth];
}

function radialBoxTraces(stats: BoxPlotStats): Trace[] {
  const ranks = [stats.e1, stats.e2, stats.e3];
  const medians: Triple = [stats.e1.median, stats.e2.median, stats.e3.median];
  const transform = getMetricTransform();
  const traces: Trace[] = [];
  ranks.forEach((five, k) => {
    const at = (v: number): [number, number] => radialPosition(v, k, medians, transform);
    const [pMin, pQ1, pMed, pQ3, pMax] = [at(five.min), at(five.q1), at(five.median), at(five.q3), at(five.max)];
    const color = RANK_COLORS[k]!;
    const name = RANK_NAMES[k]!;
    const tooClose = Math.hypot(pQ3[0] - pQ1[0], pQ3[1] - pQ1[1]) <= 1e-10;
    const [nx, ny] = tooClose ? [0, 0] : across(pQ1, pQ3, 0.03);
    const box: [number, number][] = [
      [pQ1[0] + nx, pQ1[1] + ny],
      [pQ3[0] + nx, pQ3[1] + ny],
      [pQ3[0] - nx, pQ3[1] - ny],
      [pQ1[0] - nx, pQ1[1] - ny],
    ];
    traces.push({
      type: 'scatter',
      mode: 'lines',
      name,
      ...closedPath(box),
      fill: 'toself',
      fillcolor: vizPlotBg(),
      line: { color, width: 2 },
      showlegend: true,
      hoverinfo: 'text',
      text: `${name}<br>Q1: ${five.q1.toFixed(4)}<br>Median: ${five.median.toFixed(4)}<br>Q3: ${five.q3.toFixed(4)}`,
    });
    const [mx, my] = across(pQ1, pQ3, 0.03);
    traces.push({
      type: 'scatter',
      mode: 'lines',
      showlegend: false,
      hoverinfo: 'skip',
      x: [pMed[0] - mx, pMed[0] + mx],
      y: [pMed[1] - my, pMed[1] + my],
      line: { color, width: 3 },
    });
    for (const [from, to] of [
      [pMin, pQ1],
      [pQ3, pMax],
    ] as const) {
      traces.push({
        type: 'scatter',
        mode: 'lines',
        showlegend: false,
        hoverinfo: 'skip',
        x: [from[0], to[0]],
        y: [from[1], to[1]],
        line: { color, width: 1.5, dash: 'dot' },
      });
    }
    const [cx, cy] = across(pMin, pMax, 0.018);
    for (const [p, label, value] of [
      [pMin, 'Min', five.min],
      [pMax, 'Max', five.max],
    ] as const) {
      traces.push({
        type: 'scatter',
        mode: 'lines',
        showlegend: false,
        x: [p[0] - cx, p[0] + cx],
        y: [p[1] - cy, p[1] + cy],
        line: { color, width: 2 },
        hoverinfo: 'text',
        text: `${label}: ${value.toFixed(4)}`,
      });
    }
  });
  return traces;
}

function shuffle<T>(items: T[]): T[] {
  for (let i = items.length - 1; i > 0; i -= 1) {
    const j = Math.floor(Math.random() * (i + 1));
    [items[i], items[j]] = [items[j]!, items[i]!];
  }
  return items;
}

function fieldText(point: DirectoryHexPoint, field: string): string {
  const value = (point as unknown as Record<string, unknown>)[field];
  return value === undefined || value === null ? '' : String(value);
}

function fmt3(value: number | null): string {
  return value === null ? 'null' : value.toFixed(3);
}

/**
 * A point's hover text, one item per line. Its values come from files and metadata and are escaped
 * one by one; the line breaks between them are the charting library's markup and stay markup.
 */
function hoverText(p: DirectoryHexPoint): string {
  let text = `λ1=${fmt3(p.eigenvalue1)}<br>λ2=${fmt3(p.eigenvalue2)}<br>λ3=${fmt3(p.eigenvalue3)}`;
  text += `<br>Norm: ${escapeHover(p.metric)}`;
  const extras: [string, string | undefined][] = [
    ['File', p.fileName],
    ['Type', p.quadricType],
    ['Species', p.species],
    ['Region', p.brainRegion],
    ['Cell Type', p.cellType],
    ['Strain', p.strain],
    ['Age', p.age],
    ['Compartment', p.compartment],
  ];
  for (const [label, value] of extras) if (value) text += `<br>${label}: ${escapeHover(value)}`;
  return text;
}

interface PointTraceInfo {
  index: number;
  colors: string[];
}

/** Plotly draws hover texts as markup: escape the parts that come from files and metadata. */
function escapeHover(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function pointTrace(points: DirectoryHexPoint[], name: string, symbol: string, colors: string[]): Trace {
  const order = shuffle(points.map((_, i) => i));
  const shuffledPoints = order.map((i) => points[i]!);
  const shuffledColors = order.map((i) => colors[i]!);
  const settings = getPlotConfig().hexplot;
  const single = shuffledColors.every((c) => c === shuffledColors[0]);
  return {
    type: 'scatter',
    mode: 'markers',
    name,
    x: shuffledPoints.map((p) => p.x),
    y: shuffledPoints.map((p) => p.y),
    customdata: shuffledPoints.map((p) => [p.eigenvalue1, p.eigenvalue2, p.eigenvalue3]),
    text: shuffledPoints.map(hoverText),
    hoverinfo: 'text',
    marker: {
      size: settings.markerSize,
      opacity: settings.markerOpacity,
      symbol,
      color: single ? shuffledColors[0] : shuffledColors,
      line: { color: 'rgba(255,255,255,0.8)', width: settings.markerBorderWidth },
    },
  };
}

export interface PlotSettings {
  title?: string;
}

interface ChartElement extends HTMLElement {
  on?: (event: string, handler: (data: { points?: { curveNumber: number; customdata?: unknown }[] }) => void) => void;
  removeAllListeners?: (event: string) => void;
  data?: Trace[];
}

let pointTraces: PointTraceInfo[] = [];
let highlighted: Triple | null = null;

export async function renderHexplot(
  points: DirectoryHexPoint[],
  colorField: string | null,
  settings: PlotSettings,
  intersection: IntersectionVertex[] | null,
  boxplotStats: BoxPlotStats | null | undefined,
): Promise<void> {
  const chart = byId<ChartElement>('plotly-plot');
  if (!chart) return;
  await ensurePlotly();
  const config = getPlotConfig();

  const groups = new Map<string, DirectoryHexPoint[]>();
  for (const point of points) {
    const key = colorField ? fieldText(point, colorField) || 'uncategorized' : 'all';
    const list = groups.get(key);
    if (list) list.push(point);
    else groups.set(key, [point]);
  }
  for (const name of new Set(points.map((p) => p.fileName))) registerNeuronForConfig(name);

  const traces: Trace[] = backgroundTraces();
  const legend: LegendEntry[] = [];
  if (intersection && intersection.length >= 3) {
    legend.push({ name: 'IQR Region', color: 'rgba(65,105,225,0.6)', traces: [traces.length] });
    traces.push(intersectionTrace(intersection));
  }
  if (boxplotStats) {
    const first = traces.length;
    const boxes = radialBoxTraces(boxplotStats);
    const perRank = boxes.length / 3;
    RANK_NAMES.forEach((name, k) => {
      const own = Array.from({ length: perRank }, (_, j) => first + k * perRank + j);
      legend.push({ name, color: RANK_COLORS[k]!, traces: own });
    });
    traces.push(...boxes);
  }

  const byCategory = config.hexplot.symbolMode !== 'by_compartment';
  if (byCategory) for (const category of [...groups.keys()].sort()) registerCategorySymbolForConfig(category);
  const categories = shuffle([...groups.keys()]);
  pointTraces = [];
  highlighted = null;
  categories.forEach((category, i) => {
    let color = CB_PALETTE[i % CB_PALETTE.length]!;
    if (colorField) {
      registerMetadataColorForConfig(colorField, category);
      color = getMetadataColor(colorField, category) ?? color;
    }
    const colorOf = (p: DirectoryHexPoint): string =>
      colorField === 'fileName' ? (config.shared.neuronColors[p.fileName] ?? color) : color;
    const members = groups.get(category)!;
    const parts: [string, DirectoryHexPoint[], string][] = [];
    if (byCategory) {
      const symbol = getCategorySymbol(category) ?? FALLBACK_SYMBOLS[i % FALLBACK_SYMBOLS.length]!;
      parts.push([colorField ? category : 'Eigenvalue', members, symbol]);
    } else {
      const byCompartment = new Map<string, DirectoryHexPoint[]>();
      for (const p of members) {
        const key = p.compartment ?? 'unknown';
        const list = byCompartment.get(key);
        if (list) list.push(p);
        else byCompartment.set(key, [p]);
      }
      for (const [compartment, list] of byCompartment) {
        const label = colorField ? `${category} (${compartment})` : `Eigenvalue (${compartment})`;
        parts.push([label, list, getCompartmentSymbol(compartment)]);
      }
    }
    for (const [name, list, symbol] of parts) {
      const colors = list.map(colorOf);
      const trace = pointTrace(list, name, symbol, colors);
      const marker = trace.marker as { color: string | string[] };
      pointTraces.push({
        index: traces.length,
        colors: Array.isArray(marker.color) ? marker.color : list.map(() => marker.color as string),
      });
      legend.push({
        name,
        color: Array.isArray(marker.color) ? marker.color[0]! : marker.color,
        symbol,
        traces: [traces.length],
      });
      traces.push(trace);
    }
  });

  const showTitle = shouldShowTitle();
  // The legend is drawn beside the chart (and scrolls), never inside Plotly's layout, where every
  // entry took width from the hexagon; an exported image carries Plotly's legend at its right.
  const layout = {
    title: showTitle ? { text: titleLines(escapeHover(settings.title || DEFAULT_TITLE)) } : undefined,
    showlegend: false,
    xaxis: { visible: false, range: [-1.6, 1.6] },
    yaxis: { visible: false, range: [-1.6, 1.6], scaleanchor: 'x' },
    margin: { l: 20, r: 20, b: 20, t: showTitle ? 40 + 20 * (titleLines(settings.title || DEFAULT_TITLE).split('<br>').length - 1) : 20 },
    plot_bgcolor: vizPlotBg(),
    paper_bgcolor: vizBg(),
    hovermode: 'closest',
  };
  chart.style.display = 'block';
  if (shouldShowLegend()) showChartLegend(chart, legend);
  else hideChartLegend(chart);
  void drawChart(chart, traces, layout, hexplotExport).then(() => wireHighlight(chart));
}

/** A long generated title broken after its metric part, so that it fits above the hexagon. */
function titleLines(title: string): string {
  return title.length > 48 ? title.replace(' | ', '<br>') : title;
}

// ---- export ----

const DEFAULT_EXPORT_SIZE: ExportSize = { width: 1200, height: 600 };

function sizeInput(id: string, fallback: number): number {
  const input = byId<HTMLInputElement>(id);
  const value = input ? Number.parseInt(input.value, 10) : Number.NaN;
  if (!Number.isFinite(value)) return fallback;
  const min = Number(input?.min) || 1;
  const max = Number(input?.max) || 10000;
  return Math.min(max, Math.max(min, value));
}

/** The size of the exported image: the view's "Width (px)" and "Height (px)". */
export function hexplotExportSize(): ExportSize {
  return {
    width: sizeInput('plot-width', DEFAULT_EXPORT_SIZE.width),
    height: sizeInput('plot-height', DEFAULT_EXPORT_SIZE.height),
  };
}

const hexplotExport = {
  filename: 'hexplot.png',
  size: hexplotExportSize,
  module: 'hexplot',
  imageLayout: () => ({
    showlegend: shouldShowLegend(),
    legend: { x: 1.02, xanchor: 'left', y: 1, yanchor: 'top' },
  }),
};

function showExportSize(): void {
  const button = byId('export-btn');
  if (button) button.title = `Export PNG (${exportSizeText(hexplotExportSize())})`;
}

function sameTriple(a: unknown, b: Triple): boolean {
  if (!Array.isArray(a) || a.length !== 3) return false;
  return a.every((v, i) => typeof v === 'number' && Math.abs(v - b[i]!) <= HIGHLIGHT_TOLERANCE);
}

function resetHighlight(chart: ChartElement): void {
  highlighted = null;
  for (const info of pointTraces) {
    void Plotly.restyle(chart, { 'marker.size': 6, 'marker.color': [info.colors] }, info.index);
  }
}

function wireHighlight(chart: ChartElement): void {
  chart.removeAllListeners?.('plotly_click');
  chart.removeAllListeners?.('plotly_doubleclick');
  chart.on?.('plotly_click', (event) => {
    const point = event.points?.[0];
    if (!point || !pointTraces.some((t) => t.index === point.curveNumber)) return;
    const triple = point.customdata;
    if (!Array.isArray(triple) || triple.length !== 3) return;
    if (highlighted && sameTriple(triple, highlighted)) {
      resetHighlight(chart);
      return;
    }
    highlighted = triple.map(Number) as Triple;
    for (const info of pointTraces) {
      const data = (chart.data?.[info.index]?.customdata ?? []) as unknown[];
      const hit = data.map((c) => sameTriple(c, highlighted!));
      void Plotly.restyle(
        chart,
        {
          'marker.size': [hit.map((h) => (h ? 15 : 4))],
          'marker.color': [hit.map((h) => (h ? 'rgba(255,0,0,1.0)' : 'rgba(128,128,128,0.15)'))],
        },
        info.index,
      );
    }
  });
  chart.on?.('plotly_doubleclick', () => resetHighlight(chart));
}

export async function exportPlot(): Promise<void> {
  await exportChart(byId('plotly-plot'), hexplotExport.filename, hexplotExportSize(), 'hexplot', hexplotExport.imageLayout());
}

// The last drawing's input, drawn again whenever the figure settings change.
let lastDraw: Parameters<typeof renderHexplot> | null = null;
// Whether the drawn plot holds stored neurons, and whether a generation is reading them now.
let drawnFromDatabase = false;
let readingDatabase = false;
// The request that read the drawn plot of stored neurons; whether they changed during a reading.
let drawnRequest: DatabaseRequest | null = null;
let changedWhileReading = false;
// Counts generations and forgotten plots: an answer asked for before the last one is not drawn.
let drawEpoch = 0;

function renderAndRemember(...args: Parameters<typeof renderHexplot>): void {
  lastDraw = args;
  renderHexplot(...args);
}

/** The view's "Marker Opacity" slider is the figure settings' marker opacity, both ways. */
function wireViewControls(): void {
  const opacity = byId<HTMLInputElement>('marker-opacity');
  const shown = byId('opacity-value');
  const syncOpacity = (): void => {
    const value = getPlotConfig().hexplot.markerOpacity;
    if (opacity && Number(opacity.value) !== value) opacity.value = String(value);
    if (shown) shown.textContent = String(value);
  };
  opacity?.addEventListener('input', () => {
    const value = Number.parseFloat(opacity.value);
    if (Number.isFinite(value)) updatePlotConfig({ hexplot: { markerOpacity: value } });
  });
  window.addEventListener('plotConfigChanged', syncOpacity);
  syncOpacity();
  for (const id of ['plot-width', 'plot-height']) byId(id)?.addEventListener('input', showExportSize);
  showExportSize();
}

/**
 * Another database, or none: its plot goes (a plot being made is dropped when it arrives). Neurons
 * gone from the open database take the plot of stored neurons with them, since its points, IQR
 * region and box plots hold theirs; a plot of the loaded folder's files stays.
 */
function followDatabase(event: Event): void {
  const { removedNeuronIds } = databaseChangeOf(event);
  if (removedNeuronIds === null || drawnFromDatabase || readingDatabase) forgetPlot();
}

/**
 * A file of a drawn folder was rewritten (a vertex moved and saved): its points are the old tree's.
 * The points carry file names only, so a plot holding a file of the saved file's name goes.
 */
function followFile(event: Event): void {
  const change = storedDataChangeOf(event);
  if (change.kind !== 'file' || !change.path || drawnFromDatabase || !lastDraw) return;
  const saved = change.path;
  if (lastDraw[0].some((p) => mayBeRewrittenFile(p.fileName, saved))) forgetPlot();
}

/**
 * The stored neurons changed (an import, a metadata edit, a recompute...): a plot of stored neurons
 * shows their points, hover texts and colour groups as they were read. It is read again with the
 * settings it was drawn with (compartments, filters, colouring, title), so that it shows what is
 * stored now; a plot of the loaded folder's files does not hold stored neurons and stays.
 */
function followStoredNeurons(event: Event): void {
  if (storedDataChangeOf(event).kind !== 'neurons') return;
  if (readingDatabase) changedWhileReading = true;
  else if (drawnFromDatabase && lastDraw) void redoDatabasePlot();
}

async function redoDatabasePlot(): Promise<void> {
  const request = drawnRequest;
  const drawn = lastDraw;
  if (!request || !drawn) return;
  // A later reading (or generation) supersedes this one.
  const epoch = ++drawEpoch;
  let answer;
  try {
    answer = await invokeCommand('get_hexplot_from_db', request);
  } catch (error) {
    answer = null;
    log.warn('hexplot', 'The plot of stored neurons could not be read again', { error: errorText(error) });
  }
  if (epoch !== drawEpoch) return;
  if (!answer?.success) {
    // What is stored now cannot be drawn (no structure passes the filters): the old plot goes.
    forgetPlot();
    return;
  }
  if (answer.metadataOptions.length > 0) populateColorByDropdown(answer.metadataOptions);
  if (answer.availableCompartments.length > 0) updateCompartmentDropdown(answer.availableCompartments);
  const [, colorField, settings] = drawn;
  renderAndRemember(answer.points ?? [], colorField, settings, answer.intersection, answer.boxplotStats);
}

function forgetPlot(): void {
  generationCancelled = true;
  drawEpoch += 1;
  drawnFromDatabase = false;
  drawnRequest = null;
  lastDraw = null;
  setOverlay(false);
  resetProgress();
  show('plotly-plot', false);
  hideChartLegend(byId('plotly-plot'));
  show('error-message', false);
  show('plot-placeholder', true);
  const heading = byId('current-plot-title');
  if (heading) heading.textContent = 'Visualization';
  const exportBtn = byId<HTMLButtonElement>('export-btn');
  if (exportBtn) exportBtn.disabled = true;
}


if (typeof window !== 'undefined') {
  window.addEventListener(DATABASE_CHANGED, followDatabase);
  window.addEventListener(STORED_DATA_CHANGED, followFile);
  window.addEventListener(STORED_DATA_CHANGED, followStoredNeurons);
  window.addEventListener('plotConfigChanged', () => {
    if (lastDraw) renderHexplot(...lastDraw);
  });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wireViewControls);
  else wireViewControls();
  Object.assign(window, {
    generatePlot,
    cancelPlotGeneration,
    exportPlot,
    getGlobalMetric,
    setGlobalMetric,
  });
}
