// The single-neuron analysis tools: Sholl, L-measure, tortuosity, features, validation, dendrogram,
// path decomposition, the two-neuron comparison and the CSV export. One set of result sections serves
// both launch places: the Data Explorer's tool buttons and the Analysis view's tool panels. A section
// sits where it was last run from, so that each view shows its own results.
import { errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import {
  appState,
  isRunningInDesktop,
  saveFileDialog,
  selection,
  showAlert,
  STORED_DATA_CHANGED,
  storedDataChangeOf,
  vizBg,
  vizPlotBg,
  workspaceState,
} from '../state';
import { subjectText } from '../structures';
import { positionsOf, treeOf } from '../trees';
import type {
  DendriteData,
  DendrogramResult,
  LMeasureResult,
  MorphologyFeaturesResult,
  NeuronComparisonResult,
  PathDecompositionResult,
  ShollAnalysisResult,
  TortuosityAnalysisResult,
  ValidationReportData,
} from '../types/boundary';
import { ensurePlotly } from '../plotly-loader';
import { makeResponsiveSvg, mayBeRewrittenFile, showNotification } from '../utils';
import { CB_PALETTE } from '../viz-colors';
import { drawChart } from './chart-frame';
import { getPlotConfig } from './plot-config';
import {
  compareChoices,
  count,
  countOrDash,
  criterionOrLength,
  csvDefaultPath,
  degrees,
  fixed,
  fixedOrDash,
  parseWeight,
  shollStepSize,
} from './analysis-format';
import { currentCompartmentArgument } from './compartment-choice';

const MODULE = 'neuroscience';

export type ToolType = 'sholl' | 'lmeasure' | 'tortuosity' | 'features' | 'validation' | 'dendrogram';
export type Origin = 'explorer' | 'analysis';

export interface NeuroscienceState {
  shollData: ShollAnalysisResult | null;
  lmeasureData: LMeasureResult | null;
  tortuosityData: TortuosityAnalysisResult | null;
  featuresData: MorphologyFeaturesResult | null;
  validationData: ValidationReportData | null;
  dendrogramData: DendrogramResult | null;
  comparisonData: NeuronComparisonResult | null;
  /** The neuron the selected one was compared with. */
  comparisonWith: string | null;
  pathDecompData: PathDecompositionResult | null;
  /** The neuron and compartment argument the path decomposition was computed on. */
  pathDecompSubject: { path: string; compartment: string | null } | null;
}

export const neuroscienceState: NeuroscienceState = {
  shollData: null,
  lmeasureData: null,
  tortuosityData: null,
  featuresData: null,
  validationData: null,
  dendrogramData: null,
  comparisonData: null,
  comparisonWith: null,
  pathDecompData: null,
  pathDecompSubject: null,
};

/** Result sections in their order inside the Data Explorer's results area. */
const SECTION_ORDER = [
  'sholl-results',
  'lmeasure-results',
  'tortuosity-results',
  'features-results',
  'validation-results',
  'dendrogram-results',
  'path-decomposition-results',
  'comparison-results',
];

const FAILURE_PREFIX: Record<ToolType | 'paths' | 'comparison', string> = {
  sholl: 'Failed to run Sholl analysis: ',
  lmeasure: 'Failed to compute L-Measure metrics: ',
  tortuosity: 'Failed to compute tortuosity: ',
  features: 'Failed to extract morphology features: ',
  validation: 'Failed to validate morphology: ',
  dendrogram: 'Failed to generate dendrogram: ',
  paths: 'Failed to compute path decomposition: ',
  comparison: 'Failed to compare neurons: ',
};

function el(id: string): HTMLElement | null {
  return document.getElementById(id);
}

function setText(id: string, text: string): void {
  const node = el(id);
  if (node) node.textContent = text;
}

function isShown(node: HTMLElement | null): boolean {
  return !!node && node.style.display !== 'none';
}

function cell(text: string, className?: string): HTMLTableCellElement {
  const td = document.createElement('td');
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

// ---- sections and their place ----

/** Moves a result section into the Data Explorer's results area, in its fixed order. */
function placeInExplorer(section: HTMLElement): void {
  const area = el('neuroscience-results');
  if (!area || section.parentElement === area) return;
  const index = SECTION_ORDER.indexOf(section.id);
  const next = SECTION_ORDER.slice(index + 1)
    .map((id) => el(id))
    .find((node) => node?.parentElement === area);
  area.insertBefore(section, next ?? null);
}

/** Moves a result section into its Analysis view panel's result block. */
function placeInPanel(section: HTMLElement, tool: ToolType): void {
  const block = el(`single-${tool}-results`);
  if (block && section.parentElement !== block) block.appendChild(section);
}

function inExplorer(section: HTMLElement | null): boolean {
  return !!section && section.parentElement?.id === 'neuroscience-results';
}

export function showNeuroscienceTools(): void {
  const tools = el('neuroscience-tools-section');
  if (tools) tools.style.display = 'block';
  const results = el('neuroscience-results');
  if (results) results.style.display = 'block';
}

/**
 * Forgets every result: they were computed on a neuron or compartment that is no longer the one
 * chosen, and must not stand under the new one's name.
 */
export function clearNeuroscienceResults(): void {
  for (const key of Object.keys(neuroscienceState) as (keyof NeuroscienceState)[]) neuroscienceState[key] = null;
  hideNeuroscienceResults();
  const single = el('single-path-decomp-results');
  if (single) single.style.display = 'none';
}

/** Writes the line that names what a result section's figures were computed on. */
function nameSubject(sectionId: string, text: string): void {
  const section = el(sectionId);
  if (!section) return;
  let line = section.querySelector<HTMLElement>(':scope > .result-subject');
  if (!line) {
    line = document.createElement('p');
    line.className = 'result-subject';
    const header = section.querySelector(':scope > .section-header, :scope > h3, :scope > h4');
    if (header) header.after(line);
    else section.prepend(line);
  }
  line.textContent = text;
}

/** Hides every result section, wherever it is, and clears the explorer's active buttons. */
export function hideNeuroscienceResults(): void {
  for (const section of document.querySelectorAll<HTMLElement>('.analysis-results-section')) {
    section.style.display = 'none';
  }
  for (const btn of document.querySelectorAll<HTMLElement>('#neuroscience-tools-section .tool-btn.active')) {
    btn.classList.remove('active');
  }
}

export function initPathDecompWeightToggles(): void {
  const pairs: [string, string][] = [
    ['path-decomp-criterion', 'path-decomp-weights'],
    ['single-path-decomp-criterion', 'single-path-decomp-weights'],
  ];
  for (const [selectId, weightsId] of pairs) {
    const select = el(selectId) as HTMLSelectElement | null;
    const weights = el(weightsId);
    if (!select || !weights) continue;
    const apply = (): void => {
      weights.style.display = select.value === 'combined' ? 'grid' : 'none';
    };
    select.addEventListener('change', apply);
    apply();
  }
}

// ---- arguments ----

function explorerCompartment(): string | undefined {
  return currentCompartmentArgument() ?? undefined;
}

function weightsFor(prefix: string): { wLength: number; wStraightness: number; wCentrality: number; wRadius: number } {
  const value = (name: string): number => parseWeight((el(`${prefix}${name}`) as HTMLInputElement | null)?.value, 1);
  return {
    wLength: value('w-length'),
    wStraightness: value('w-straightness'),
    wCentrality: value('w-centrality'),
    wRadius: value('w-radius'),
  };
}

function criterionOf(selectId: string): string {
  return criterionOrLength((el(selectId) as HTMLSelectElement | null)?.value);
}

/**
 * The compartment argument of a run: the explorer's choice (left out when none) from the Data
 * Explorer; from the Analysis view always none, since that view shows the whole tree.
 */
function compartmentFor(origin: Origin): string | null | undefined {
  return origin === 'explorer' ? explorerCompartment() : null;
}

/** What the page has chosen, to drop an answer that arrives after the choice changed. */
function choiceKey(): string {
  return JSON.stringify([selection.path, selection.compartments]);
}

// ---- displays ----

async function drawShollPlot(result: ShollAnalysisResult, origin: Origin, subject: string): Promise<void> {
  const container = el('sholl-plot-container');
  if (!container) return;
  container.replaceChildren();
  const message = (text: string): void => {
    const p = document.createElement('p');
    p.className = 'muted';
    p.textContent = text;
    container.appendChild(p);
  };
  if (result.bins.length === 0) {
    message(origin === 'analysis' ? 'No data to plot' : 'No Sholl intersection data available');
    return;
  }
  try {
    await ensurePlotly();
  } catch {
    if (origin === 'analysis') {
      message('Plotly not available for visualization');
      return;
    }
    message('Plotly not loaded. Showing data as table:');
    const table = document.createElement('table');
    table.className = 'data-table';
    const head = document.createElement('tr');
    head.append(cell('Radius (um)'), cell('Intersections'));
    table.appendChild(head);
    for (const bin of result.bins.slice(0, 20)) {
      const tr = document.createElement('tr');
      tr.append(cell(bin.radius.toFixed(1)), cell(String(bin.intersections)));
      table.appendChild(tr);
    }
    if (result.bins.length > 20) {
      const tr = document.createElement('tr');
      const td = cell(`... and ${result.bins.length - 20} more rows`);
      td.colSpan = 2;
      tr.appendChild(td);
      table.appendChild(tr);
    }
    container.appendChild(table);
    return;
  }
  const x = result.bins.map((b) => b.radius);
  const y = result.bins.map((b) => b.intersections);
  const explorer = origin === 'explorer';
  const traces: Record<string, unknown>[] = [
    {
      type: 'scatter',
      mode: 'lines+markers',
      x,
      y,
      name: 'Intersections',
      marker: { size: 5, color: explorer ? '#2563eb' : CB_PALETTE[0] },
      line: { width: 2, color: explorer ? '#2563eb' : CB_PALETTE[0] },
    },
  ];
  if (explorer && result.criticalRadius !== 0 && result.maxIntersections !== 0) {
    traces.push({
      type: 'scatter',
      mode: 'markers',
      x: [result.criticalRadius],
      y: [result.maxIntersections],
      name: 'Critical Radius',
      marker: { symbol: 'star', size: 12, color: '#ef4444' },
    });
  }
  const layout = {
    title: `${explorer ? 'Sholl Analysis Profile' : 'Sholl Analysis'} - ${subject}`,
    xaxis: { title: explorer ? 'Radius from Soma (um)' : 'Radius (um)' },
    yaxis: { title: explorer ? 'Number of Intersections' : 'Intersections' },
    height: 300,
    margin: { t: 50, r: 30, b: 50, l: 60 },
    paper_bgcolor: vizBg(),
    plot_bgcolor: vizPlotBg(),
  };
  // Its camera button saves through the save dialog, as every chart of the page does.
  await drawChart(container, traces, layout, {
    filename: 'sholl-analysis.png',
    size: () => ({ width: getPlotConfig().shared.exportWidth, height: getPlotConfig().shared.exportHeight }),
    module: MODULE,
  }).catch((error: unknown) => {
    container.replaceChildren();
    message(`Plot error: ${errorText(error)}`);
  });
}

function displaySholl(result: ShollAnalysisResult, origin: Origin, compartment: string | null | undefined): void {
  setText('sholl-max-intersections', count(result.maxIntersections));
  setText('sholl-critical-radius', fixed(result.criticalRadius, 2));
  setText('sholl-enclosing-radius', fixed(result.enclosingRadius, 2));
  setText('sholl-regression', fixed(result.regressionCoefficient, 4));
  setText('sholl-auc', fixed(result.areaUnderCurve, 2));
  const subject = subjectText(selection.name, compartment);
  if (origin === 'explorer') {
    setText('sholl-results-title', compartment ? `Sholl Analysis (${compartment})` : 'Sholl Analysis');
    el('sholl-results')?.classList.remove('collapsed');
    setTimeout(() => void drawShollPlot(result, origin, subject), 150);
  } else {
    setText('sholl-results-title', 'Sholl Analysis');
    void drawShollPlot(result, origin, subject);
  }
}

function displayLMeasure(r: LMeasureResult, origin: Origin): void {
  const n = origin === 'explorer' ? countOrDash : count;
  const f = origin === 'explorer' ? fixedOrDash : fixed;
  const angle = (v: number): string => (origin === 'analysis' ? degrees(v) : fixedOrDash(v, 2));
  setText('lm-n-stems', n(r.nStems));
  setText('lm-n-bifurcations', n(r.nBifurcations));
  setText('lm-n-terminals', n(r.nTerminals));
  setText('lm-max-branch-order', n(r.maxBranchOrder));
  setText('lm-avg-branch-order', f(r.avgBranchOrder, 2));
  setText('lm-total-length', f(r.totalLength, 2));
  setText('lm-max-euclidean', f(r.maxEuclideanDistance, 2));
  setText('lm-max-path', f(r.maxPathDistance, 2));
  setText('lm-avg-contraction', f(r.avgContraction, 4));
  setText('lm-partition-asym', f(r.avgPartitionAsymmetry, 4));
  setText('lm-hausdorff', f(r.hausdorffDimension, 4));
  setText('lm-avg-bif-angle', angle(r.avgBifurcationAngle));
  setText('lm-avg-local-angle', angle(r.avgLocalBifurcationAngle));
  setText('lm-avg-remote-angle', angle(r.avgRemoteBifurcationAngle));
}

function displayTortuosity(r: TortuosityAnalysisResult, origin: Origin): void {
  const f = origin === 'explorer' ? fixedOrDash : fixed;
  setText('tort-average', f(r.averageTortuosity, 4));
  setText('tort-n-branches', origin === 'explorer' ? countOrDash(r.branches.length) : count(r.branches.length));
  const body = el('tortuosity-table-body');
  if (!body) return;
  const rows = document.createDocumentFragment();
  const branches = origin === 'analysis' ? r.branches.slice(0, 100) : r.branches;
  for (const b of branches) {
    const tr = document.createElement('tr');
    tr.append(
      cell(b.startId),
      cell(b.endId),
      cell(fixed(b.pathLength, 2), 'num'),
      cell(fixed(b.euclideanDistance, 2), 'num'),
      cell(fixed(b.tortuosity, 4), 'num'),
    );
    rows.appendChild(tr);
  }
  body.replaceChildren(rows);
}

function displayFeatures(r: MorphologyFeaturesResult, origin: Origin): void {
  const n = origin === 'explorer' ? countOrDash : count;
  const f = origin === 'explorer' ? fixedOrDash : fixed;
  setText('feat-n-vertices', n(r.nVertices));
  setText('feat-n-edges', n(r.nEdges));
  setText('feat-n-branch-points', n(r.nBranchPoints));
  setText('feat-n-terminals', n(r.nTerminals));
  setText('feat-n-stems', n(r.nStems));
  setText('feat-max-branch-order', n(r.maxBranchOrder));
  setText('feat-sholl-max', n(r.shollMaxIntersections));
  setText('feat-total-length', f(r.totalLength, 2));
  setText('feat-avg-branch-length', f(r.avgBranchLength, 2));
  setText('feat-max-branch-length', f(r.maxBranchLength, 2));
  setText('feat-max-euclidean', f(r.maxEuclideanDistance, 2));
  setText('feat-max-path', f(r.maxPathDistance, 2));
  setText('feat-avg-branch-order', f(r.avgBranchOrder, 2));
  setText('feat-sholl-critical', f(r.shollCriticalRadius, 2));
  setText('feat-sholl-enclosing', f(r.shollEnclosingRadius, 2));
  setText('feat-avg-tortuosity', f(r.avgTortuosity, 4));
  setText('feat-avg-bif-angle', origin === 'analysis' ? degrees(r.avgBifurcationAngle) : f(r.avgBifurcationAngle, 2));
}

function displayValidation(r: ValidationReportData, origin: Origin): void {
  const badge = el('validation-status-badge');
  if (badge) {
    let text: string;
    let background: string;
    let color: string;
    if (origin === 'analysis') {
      [text, background, color] = r.isValid ? ['VALID', '#dcfce7', '#166534'] : ['INVALID', '#fee2e2', '#991b1b'];
    } else if (r.nErrors > 0) {
      [text, background, color] = ['FAILED', '#fef2f2', '#ef4444'];
    } else if (r.nWarnings > 0) {
      [text, background, color] = ['WARNINGS', '#fffbeb', '#f59e0b'];
    } else {
      [text, background, color] = ['PASSED', '#f0fdf4', '#22c55e'];
    }
    badge.textContent = text;
    badge.style.background = background;
    badge.style.color = color;
  }
  const n = origin === 'explorer' ? countOrDash : count;
  setText('val-n-errors', count(r.nErrors));
  setText('val-n-warnings', count(r.nWarnings));
  setText('val-n-vertices', n(r.nVertices));
  setText('val-n-edges', n(r.nEdges));
  setText('val-n-roots', n(r.nRoots));
  setText('val-n-disconnected', n(r.nDisconnectedComponents));
  setText('val-n-duplicates', n(r.nDuplicatePoints));
  setText('val-n-zero-edges', n(r.nZeroLengthEdges));
  const container = el('validation-issues-container');
  if (container) container.style.display = r.issues.length > 0 ? 'block' : 'none';
  const body = el('validation-issues-body');
  if (!body) return;
  const rows = document.createDocumentFragment();
  const other = origin === 'analysis' ? '#64748b' : '#3b82f6';
  for (const issue of r.issues) {
    const tr = document.createElement('tr');
    const severity = cell(issue.severity);
    severity.style.color =
      issue.severity === 'Error' ? '#ef4444' : issue.severity === 'Warning' ? '#f59e0b' : other;
    severity.style.fontWeight = '600';
    tr.append(severity, cell(issue.category), cell(issue.message), cell(issue.vertexIds.join(', ')));
    rows.appendChild(tr);
  }
  body.replaceChildren(rows);
}

function displayDendrogram(r: DendrogramResult, origin: Origin): void {
  const n = origin === 'explorer' ? countOrDash : count;
  const f = origin === 'explorer' ? fixedOrDash : fixed;
  setText('dendro-max-depth', n(r.maxDepth));
  setText('dendro-max-path', f(r.maxPathDistance, 2));
  setText('dendro-width', n(r.width));
  setText('dendro-n-nodes', n(r.nodes.length));
  const container = el('dendrogram-svg-container');
  if (container) {
    insertSvg(container, r.svg);
    makeResponsiveSvg(container);
  }
}

/** Puts back-end SVG text into a container as a parsed SVG element, never through innerHTML. */
function insertSvg(container: HTMLElement, svgText: string): void {
  container.replaceChildren();
  const doc = new DOMParser().parseFromString(svgText, 'image/svg+xml');
  const svg = doc.documentElement;
  if (svg.nodeName.toLowerCase() !== 'svg' || doc.getElementsByTagName('parsererror').length > 0) return;
  for (const script of [...svg.getElementsByTagName('script')]) script.remove();
  container.appendChild(document.importNode(svg, true));
}

function pathRows(result: PathDecompositionResult, bodyId: string, full: boolean): void {
  const body = el(bodyId);
  if (!body) return;
  const rows = document.createDocumentFragment();
  result.paths.forEach((p, index) => {
    const tr = document.createElement('tr');
    if (p.isMaximal) tr.style.background = '#f0f9ff';
    const eig = cell(p.eigenvalues.map((v) => fixed(v, 3)).join(', '), 'mono');
    if (full) {
      tr.append(
        cell(String(index)),
        cell(p.isMaximal ? 'Maximal' : 'Side'),
        cell(String(p.nVertices), 'num'),
        cell(String(p.nEdges), 'num'),
        cell(fixed(p.pathLength, 2), 'num'),
        cell(p.parentPathIndex === null ? '-' : String(p.parentPathIndex), 'center'),
        eig,
        cell(fixed(p.anisotropy, 4), 'num'),
      );
    } else {
      tr.append(
        cell(String(index)),
        cell(p.isMaximal ? 'Maximal' : 'Side'),
        cell(String(p.nVertices), 'num'),
        cell(fixed(p.pathLength, 2), 'num'),
        eig,
        cell(fixed(p.anisotropy, 4), 'num'),
      );
    }
    rows.appendChild(tr);
  });
  body.replaceChildren(rows);
}

function displayPaths(result: PathDecompositionResult, origin: Origin): void {
  const prefix = origin === 'explorer' ? 'pd-' : 'single-pd-';
  setText(`${prefix}n-paths`, count(result.nPaths));
  setText(`${prefix}criterion`, result.criterion);
  setText(`${prefix}maximal-length`, fixed(result.maximalPathLength, 2));
  setText(`${prefix}total-length`, fixed(result.totalLength, 2));
  pathRows(result, origin === 'explorer' ? 'pd-paths-tbody' : 'single-pd-paths-tbody', origin === 'explorer');
}

function displayComparison(r: NeuronComparisonResult): void {
  setText('cmp-n-vertices-1', count(r.nVertices1));
  setText('cmp-n-vertices-2', count(r.nVertices2));
  setText('cmp-branch-points-1', count(r.nBranchPoints1));
  setText('cmp-branch-points-2', count(r.nBranchPoints2));
  setText('cmp-terminals-1', count(r.nTerminals1));
  setText('cmp-terminals-2', count(r.nTerminals2));
  setText('cmp-total-length-1', fixed(r.totalLength1, 2));
  setText('cmp-total-length-2', fixed(r.totalLength2, 2));
  setText('cmp-max-path-1', fixed(r.maxPathDistance1, 2));
  setText('cmp-max-path-2', fixed(r.maxPathDistance2, 2));
  setText('cmp-tortuosity-1', fixed(r.avgTortuosity1, 4));
  setText('cmp-tortuosity-2', fixed(r.avgTortuosity2, 4));
  const container = el('comparison-svg-container');
  if (container) {
    insertSvg(container, r.comparisonSvg);
    makeResponsiveSvg(container);
  }
}

// ---- running the tools ----

const SECTION_OF: Record<ToolType, string> = {
  sholl: 'sholl-results',
  lmeasure: 'lmeasure-results',
  tortuosity: 'tortuosity-results',
  features: 'features-results',
  validation: 'validation-results',
  dendrogram: 'dendrogram-results',
};

/**
 * Calls one tool's command and fills its section; rejects with the command's error text. `reveal`
 * scrolls the section into view (not when a shown result is only computed again).
 */
async function computeAndShow(type: ToolType, origin: Origin, swcPath: string, reveal = true): Promise<void> {
  const compartment = compartmentFor(origin);
  const key = choiceKey();
  const fresh = (): boolean => key === choiceKey();
  switch (type) {
    case 'sholl': {
      const args =
        origin === 'explorer'
          ? { swcPath, compartment, stepSize: 10.0 }
          : {
              swcPath,
              stepSize: shollStepSize((el('sholl-radius-step') as HTMLInputElement | null)?.value ?? ''),
              maxRadius: null,
              compartment,
            };
      const r = await invokeCommand('compute_sholl_analysis', args);
      if (!fresh()) return;
      neuroscienceState.shollData = r;
      placeSection(type, origin);
      displaySholl(r, origin, compartment);
      break;
    }
    case 'lmeasure': {
      const r = await invokeCommand('compute_lmeasure_metrics', { swcPath, compartment });
      if (!fresh()) return;
      neuroscienceState.lmeasureData = r;
      placeSection(type, origin);
      displayLMeasure(r, origin);
      break;
    }
    case 'tortuosity': {
      const r = await invokeCommand('compute_tortuosity', { swcPath, compartment });
      if (!fresh()) return;
      neuroscienceState.tortuosityData = r;
      placeSection(type, origin);
      displayTortuosity(r, origin);
      break;
    }
    case 'features': {
      const r = await invokeCommand('extract_morphology_features', { swcPath, compartment });
      if (!fresh()) return;
      neuroscienceState.featuresData = r;
      placeSection(type, origin);
      displayFeatures(r, origin);
      break;
    }
    case 'validation': {
      // The Analysis view's "Strict Mode" box is read; the Data Explorer has none.
      const strict = origin === 'analysis' && ((el('validation-strict') as HTMLInputElement | null)?.checked ?? false);
      const r = await invokeCommand('validate_morphology', { swcPath, strict, compartment });
      if (!fresh()) return;
      neuroscienceState.validationData = r;
      placeSection(type, origin);
      displayValidation(r, origin);
      break;
    }
    case 'dendrogram': {
      const r = await invokeCommand('generate_dendrogram', { swcPath, compartment });
      if (!fresh()) return;
      neuroscienceState.dendrogramData = r;
      placeSection(type, origin);
      displayDendrogram(r, origin);
      break;
    }
  }
  nameSubject(SECTION_OF[type], subjectText(selection.name, compartment));
  const section = el(SECTION_OF[type]);
  if (section) {
    section.style.display = 'block';
    if (reveal) section.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }
}

function placeSection(type: ToolType, origin: Origin): void {
  const section = el(SECTION_OF[type]);
  if (!section) return;
  if (origin === 'explorer') placeInExplorer(section);
  else placeInPanel(section, type);
}

function showExplorerResultsArea(): void {
  const content = el('data-content');
  if (content) content.style.display = 'block';
  const placeholder = el('data-placeholder');
  if (placeholder) placeholder.style.display = 'none';
  const results = el('neuroscience-results');
  if (results) results.style.display = 'block';
}

async function explorerPathDecomposition(swcPath: string): Promise<void> {
  const criterion = criterionOf('path-decomp-criterion');
  const args = {
    swcPath,
    compartment: compartmentFor('explorer'),
    criterion,
    ...(criterion === 'combined' ? weightsFor('pd-') : {}),
  };
  const key = choiceKey();
  const r = await invokeCommand('compute_path_decomposition', args);
  if (key !== choiceKey()) return;
  neuroscienceState.pathDecompData = r;
  neuroscienceState.pathDecompSubject = { path: swcPath, compartment: args.compartment ?? null };
  const section = el('path-decomposition-results');
  if (section) placeInExplorer(section);
  displayPaths(r, 'explorer');
  nameSubject('path-decomposition-results', subjectText(selection.name, args.compartment));
  if (section) section.style.display = 'block';
}

/** The Data Explorer's tool buttons: run the tool, or hide its showing section. */
export async function runBatchAnalysis(type: string): Promise<void> {
  const known = [...Object.keys(SECTION_OF), 'path-decomposition', 'export'];
  if (!known.includes(type)) {
    showNotification(`Unknown analysis type: ${type}`, 'error');
    return;
  }
  const button = el(`batch-run-${type}-btn`);
  const sectionId = type === 'path-decomposition' ? 'path-decomposition-results' : SECTION_OF[type as ToolType];
  const section = sectionId ? el(sectionId) : null;
  if (section && isShown(section) && inExplorer(section)) {
    const sameCriterion =
      type !== 'path-decomposition' ||
      neuroscienceState.pathDecompData?.criterion === criterionOf('path-decomp-criterion');
    if (sameCriterion) {
      section.style.display = 'none';
      button?.classList.remove('active');
      return;
    }
  }
  button?.classList.add('active');
  const swcPath = appState.selectedFilePath;
  if (!swcPath) {
    showNotification('Please select a file from the list first', 'error');
    return;
  }
  if (!isRunningInDesktop) {
    showNotification('This feature is only available in the desktop app', 'error');
    return;
  }
  showExplorerResultsArea();
  try {
    if (type === 'export') await exportCsv(swcPath);
    else if (type === 'path-decomposition') await explorerPathDecomposition(swcPath);
    else await computeAndShow(type as ToolType, 'explorer', swcPath);
  } catch (error) {
    const text = errorText(error);
    log.error(MODULE, 'Analysis failed', { type, error: text });
    showNotification(`Analysis failed: ${text}`, 'error');
  }
}

function currentOrigin(): Origin {
  return el('analysis-view')?.classList.contains('active') ? 'analysis' : 'explorer';
}

/**
 * One run of a tool from the Analysis view's panel (or, when another view is showing, a rerun of
 * the Data Explorer's section, as the compartment boxes ask for).
 */
async function runSingle(type: ToolType): Promise<void> {
  const origin = currentOrigin();
  const swcPath = appState.selectedFilePath;
  if (!swcPath) {
    showAlert('Please load a file first');
    return;
  }
  const loading = origin === 'analysis' ? el(`${type}-loading`) : null;
  if (loading) loading.style.display = 'flex';
  try {
    if (origin === 'explorer') showExplorerResultsArea();
    await computeAndShow(type, origin, swcPath);
  } catch (error) {
    const text = errorText(error);
    log.error(MODULE, 'Analysis failed', { type, error: text });
    if (origin === 'analysis') showAlert(`${FAILURE_PREFIX[type]}${text}`);
    else showNotification(`Analysis failed: ${text}`, 'error');
  } finally {
    if (loading) loading.style.display = 'none';
  }
}

export const runShollAnalysis = (): Promise<void> => runSingle('sholl');
export const runLMeasureMetrics = (): Promise<void> => runSingle('lmeasure');
export const runTortuosityAnalysis = (): Promise<void> => runSingle('tortuosity');
export const runMorphologyFeatures = (): Promise<void> => runSingle('features');
export const runValidation = (): Promise<void> => runSingle('validation');
export const runDendrogram = (): Promise<void> => runSingle('dendrogram');

/** The Analysis view's path decomposition, shown in its own panel. */
export async function runPathDecomposition(): Promise<void> {
  const swcPath = appState.selectedFilePath;
  if (!swcPath) {
    showAlert('Please load a file first');
    return;
  }
  const loading = el('path-decomp-loading');
  const results = el('single-path-decomp-results');
  if (loading) loading.style.display = 'flex';
  if (results) results.style.display = 'none';
  try {
    const criterion = criterionOf('single-path-decomp-criterion');
    const key = choiceKey();
    const r = await invokeCommand('compute_path_decomposition', {
      swcPath,
      criterion,
      compartment: compartmentFor('analysis'),
      ...(criterion === 'combined' ? weightsFor('single-pd-') : {}),
    });
    if (key !== choiceKey()) return;
    neuroscienceState.pathDecompData = r;
    neuroscienceState.pathDecompSubject = { path: swcPath, compartment: null };
    displayPaths(r, 'analysis');
    nameSubject('single-path-decomp-results', subjectText(selection.name, null));
    if (results) results.style.display = 'block';
  } catch (error) {
    showAlert(`${FAILURE_PREFIX.paths}${errorText(error)}`);
  } finally {
    if (loading) loading.style.display = 'none';
  }
}

/** The two-neuron comparison of the Data Explorer. */
export async function runNeuronComparison(): Promise<void> {
  const swcPath1 = appState.selectedFilePath;
  if (!swcPath1) {
    showAlert('Please load a file first');
    return;
  }
  const swcPath2 = ((el('compare-file-path') as HTMLSelectElement | null)?.value ?? '').trim();
  if (!swcPath2) {
    showAlert('Please select a file to compare with');
    return;
  }
  const other = (el('compare-file-path') as HTMLSelectElement | null)?.selectedOptions[0]?.textContent ?? swcPath2;
  try {
    await showComparison(swcPath1, swcPath2, other, true);
  } catch (error) {
    showAlert(`${FAILURE_PREFIX.comparison}${errorText(error)}`);
  }
}

/** Compares the selected neuron with another and shows it; rejects with the command's error text. */
async function showComparison(swcPath1: string, swcPath2: string, otherLabel: string, reveal: boolean): Promise<void> {
  const key = choiceKey();
  const r = await invokeCommand('compare_neurons', { swcPath1, swcPath2 });
  if (key !== choiceKey()) return;
  neuroscienceState.comparisonData = r;
  neuroscienceState.comparisonWith = swcPath2;
  showExplorerResultsArea();
  const section = el('comparison-results');
  if (section) placeInExplorer(section);
  displayComparison(r);
  nameSubject('comparison-results', `${subjectText(selection.name, null)} vs ${otherLabel}`);
  if (section) {
    section.style.display = 'block';
    if (reveal) section.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }
}

/** The stored neurons the page knows: the database panel's list, else the workspace's. */
function storedNeurons(): readonly { id: number; name: string }[] {
  return appState.dbNeurons.length > 0 ? appState.dbNeurons : workspaceState.neurons;
}

/** Refills the compare list from the loaded files and stored neurons, keeping a choice still listed. */
export function refreshCompareList(): void {
  const select = el('compare-file-path') as HTMLSelectElement | null;
  if (!select) return;
  const previous = select.value;
  const choices = compareChoices(appState.selectedFilePath, workspaceState.loadedFiles, appState.loadedFiles, storedNeurons());
  const first = document.createElement('option');
  first.value = '';
  first.textContent = '-- Select a file --';
  const groups: HTMLElement[] = [];
  for (const [label, list] of [
    ['Loaded files', choices.files],
    ['Stored neurons', choices.stored],
  ] as const) {
    if (list.length === 0) continue;
    const group = document.createElement('optgroup');
    group.label = label;
    for (const choice of list) {
      const option = document.createElement('option');
      option.value = choice.value;
      option.textContent = choice.label;
      group.append(option);
    }
    groups.push(group);
  }
  select.replaceChildren(first, ...groups);
  if ([...choices.files, ...choices.stored].some((c) => c.value === previous)) select.value = previous;
}

// ---- following changes of the stored neurons and of files ----

const DATA_OF: Record<ToolType, keyof NeuroscienceState> = {
  sholl: 'shollData',
  lmeasure: 'lmeasureData',
  tortuosity: 'tortuosityData',
  features: 'featuresData',
  validation: 'validationData',
  dendrogram: 'dendrogramData',
};

function dropSection(id: string, button: string | null): void {
  const section = el(id);
  if (section) section.style.display = 'none';
  if (button) el(button)?.classList.remove('active');
}

function dropComparison(): void {
  neuroscienceState.comparisonData = null;
  neuroscienceState.comparisonWith = null;
  dropSection('comparison-results', null);
}

/**
 * A file was rewritten on disk: every shown result of it is computed again (where it was shown,
 * with the same compartment), and one that cannot be is removed, so that no figure of the old tree
 * stands under the file's name. A path decomposition names vertex ids, which the rewrite renumbers:
 * it is removed. Results not shown are forgotten. The save may name the file by another path than
 * the selection or the compared file do.
 */
async function redoResultsOf(saved: string): Promise<void> {
  const key = choiceKey();
  const path = selection.path;
  const ofSelection = path !== null && mayBeRewrittenFile(path, saved);
  if (path && ofSelection) {
    neuroscienceState.pathDecompData = null;
    neuroscienceState.pathDecompSubject = null;
    dropSection('path-decomposition-results', 'batch-run-path-decomposition-btn');
    dropSection('single-path-decomp-results', null);
    for (const type of Object.keys(SECTION_OF) as ToolType[]) {
      const section = el(SECTION_OF[type]);
      const shown = isShown(section) && neuroscienceState[DATA_OF[type]] !== null;
      neuroscienceState[DATA_OF[type]] = null;
      if (!shown || !section) {
        dropSection(SECTION_OF[type], `batch-run-${type}-btn`);
        continue;
      }
      try {
        await computeAndShow(type, inExplorer(section) ? 'explorer' : 'analysis', path, false);
      } catch (error) {
        log.warn(MODULE, 'A result of the rewritten file could not be computed again', { type, error: errorText(error) });
        if (key === choiceKey()) dropSection(SECTION_OF[type], `batch-run-${type}-btn`);
      }
      if (key !== choiceKey()) return;
    }
  }
  const other = neuroscienceState.comparisonWith;
  if (!neuroscienceState.comparisonData || !other) return;
  if (!ofSelection && !mayBeRewrittenFile(other, saved)) return;
  const label =
    [...((el('compare-file-path') as HTMLSelectElement | null)?.options ?? [])].find((o) => o.value === other)
      ?.textContent ?? other;
  try {
    if (!selection.path) throw new Error('no selection');
    await showComparison(selection.path, other, label, false);
  } catch (error) {
    log.warn(MODULE, 'The comparison could not be computed again', { error: errorText(error) });
    if (key === choiceKey()) dropComparison();
  }
}

/**
 * The stored neurons changed: the compare list offers what is stored now, and a comparison with a
 * neuron that is gone (deleted, or of a database no longer open) is removed.
 */
function followStoredNeurons(kind: 'database' | 'neurons', removed: readonly number[] | null): void {
  refreshCompareList();
  const other = neuroscienceState.comparisonWith;
  if (!other?.startsWith('db:')) return;
  const id = parseInt(other.split(':')[1] ?? '', 10);
  if (kind === 'database' || removed?.includes(id)) dropComparison();
}

function onStoredDataChanged(event: Event): void {
  const change = storedDataChangeOf(event);
  if (change.kind === 'file') {
    if (change.path) {
      void redoResultsOf(change.path).catch((error: unknown) =>
        log.error(MODULE, 'Failed to follow the rewritten file', { error: errorText(error) }),
      );
    }
    return;
  }
  followStoredNeurons(change.kind, change.removedNeuronIds);
}

if (typeof window !== 'undefined') window.addEventListener(STORED_DATA_CHANGED, onStoredDataChanged);

async function exportCsv(swcPath: string): Promise<void> {
  const outputPath = await saveFileDialog({
    defaultPath: csvDefaultPath(swcPath, storedNeurons()),
    filters: [{ name: 'CSV', extensions: ['csv'] }],
  });
  if (!outputPath) return;
  try {
    await invokeCommand('export_to_csv', { swcPath, outputPath });
    showAlert(`CSV exported successfully to: ${outputPath}`);
  } catch (error) {
    showAlert(`Export failed: ${errorText(error)}`);
  }
}

// ---- the Analysis view's panels ----

export function toggleNeuroToolPanel(tool: string): void {
  const panel = el(`panel-${tool}`);
  const wasOpen = panel?.classList.contains('open') ?? false;
  for (const p of document.querySelectorAll<HTMLElement>('.neuro-tool-panel')) p.classList.remove('open');
  for (const b of document.querySelectorAll<HTMLElement>('.neuro-tool-btn')) b.classList.remove('active');
  if (wasOpen || !panel) return;
  panel.classList.add('open');
  el(`btn-${tool}`)?.classList.add('active');
}

export function closeNeuroToolPanel(tool: string): void {
  el(`panel-${tool}`)?.classList.remove('open');
  el(`btn-${tool}`)?.classList.remove('active');
}

// ---- hand-over to the 3-D viewer ----

/**
 * Colours the decomposition's paths in the 3-D view. Each path carries the positions of its vertices
 * in the tree it was computed on, so that it is drawn whichever part of the neuron the view shows
 * (a stored neuron's compartments carry other vertex ids than its whole tree).
 */
export async function visualizePathsIn3D(): Promise<void> {
  const decomposition = neuroscienceState.pathDecompData;
  const subject = neuroscienceState.pathDecompSubject;
  if (!decomposition || !subject) {
    showAlert('No path decomposition results available. Run a decomposition first.');
    return;
  }
  let tree: DendriteData;
  try {
    tree = await treeOf(subject.path, subject.compartment);
  } catch (error) {
    showAlert(`${FAILURE_PREFIX.paths}${errorText(error)}`);
    return;
  }
  if (neuroscienceState.pathDecompData !== decomposition) return;
  const result = {
    ...decomposition,
    paths: decomposition.paths.map((p) => ({ ...p, points: positionsOf(p.vertexIds, tree) })),
  };
  if (!document.getElementById('page-batch')?.classList.contains('active')) window.switchPage('batch');
  const reload = appState.selectedFilePath !== appState.displayed3DFilePath;
  const dispatch = (): void => {
    window.dispatchEvent(new CustomEvent('highlightPathDecomposition', { detail: result }));
  };
  window.switchView('3d');
  if (reload) {
    window.addEventListener('load3d', () => requestAnimationFrame(dispatch), { once: true });
  } else {
    dispatch();
  }
}

// ---- copy and download ----

async function copyText(text: string, success: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    showNotification(success, 'success');
  } catch (error) {
    showNotification(`Failed to copy: ${errorText(error)}`, 'error');
  }
}

export async function copyFeatureVector(): Promise<void> {
  const features = neuroscienceState.featuresData;
  if (!features) {
    showNotification('No feature vector available', 'warning');
    return;
  }
  await copyText(features.featureVector.map((v) => (v === null ? 'null' : String(v))).join(', '), 'Feature vector copied to clipboard');
}

export async function copyNewick(): Promise<void> {
  const dendrogram = neuroscienceState.dendrogramData;
  if (!dendrogram) {
    showNotification('No Newick data available', 'warning');
    return;
  }
  await copyText(dendrogram.newick, 'Newick format copied to clipboard');
}

function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/**
 * Saves a text as a file. In the desktop app the shell's save dialog chooses the place (the window's
 * web view has no download manager); in a plain browser it is an ordinary download.
 */
export async function downloadText(text: string, fileName: string, mimeType: string): Promise<void> {
  if (isRunningInDesktop) {
    try {
      await invokeCommand('save_image', { imageData: `data:${mimeType};base64,${base64Utf8(text)}`, defaultFilename: fileName });
    } catch (error) {
      const message = errorText(error);
      if (!message.includes('cancelled')) showNotification(`Failed to save ${fileName}: ${message}`, 'error');
    }
    return;
  }
  const url = URL.createObjectURL(new Blob([text], { type: mimeType }));
  const anchor = document.createElement('a');
  anchor.href = url;
  anchor.download = fileName;
  document.body.appendChild(anchor);
  anchor.click();
  anchor.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export async function saveDendrogramSvg(): Promise<void> {
  const dendrogram = neuroscienceState.dendrogramData;
  if (!dendrogram?.svg) {
    showNotification('No dendrogram SVG available', 'warning');
    return;
  }
  await downloadText(dendrogram.svg, 'dendrogram.svg', 'image/svg+xml');
}

export async function exportNewick(): Promise<void> {
  const dendrogram = neuroscienceState.dendrogramData;
  if (!dendrogram) {
    showNotification('No dendrogram data available', 'warning');
    return;
  }
  await downloadText(dendrogram.newick, 'dendrogram.newick', 'text/plain');
}

const published: Record<string, unknown> = {
  neuroscienceState,
  showNeuroscienceTools,
  hideNeuroscienceResults,
  initPathDecompWeightToggles,
  toggleNeuroToolPanel,
  closeNeuroToolPanel,
  runBatchAnalysis,
  runBatchCompare: runNeuronComparison,
  runShollAnalysis,
  runLMeasureMetrics,
  runTortuosityAnalysis,
  runMorphologyFeatures,
  runValidation,
  runDendrogram,
  runPathDecomposition,
  runNeuronComparison,
  refreshCompareList,
  visualizePathsIn3D,
  copyFeatureVector,
  copyNewick,
  saveDendrogramSvg,
  exportNewick,
};
Object.assign(window, published);
