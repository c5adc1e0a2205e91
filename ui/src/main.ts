// The page's entry module: publishes the page-wide window functions, then wires the whole page
// once the document has been parsed.
import { errorText, invokeCommand } from './bridge';
import { initCompartmentGroups, initializeMasterCheckbox } from './compartment-groups';
import { initIntersectionModal } from './intersection-modal';
import { log } from './logger';
import { initializeWorkspace, switchPage, switchView } from './navigation';
import { initNeuroscienceHelper } from './neuroscience-helper';
import { deferScene, ensureScene, loadSceneWhenIdle } from './scene-loader';
import { initializeSettingsEventListeners } from './settings';
import { appState, isRunningInDesktop, VIZ_BG_MODE_KEY, vizSettings, workspaceState, type BgMode } from './state';
import { resolveFilePath, showNotification } from './utils';
import './views/plot-config';
import './views/hexplot';
import './views/data-loader';
import './views/data-explorer';
import './views/neuroscience';
import './views/eq-viewer';
import './views/analysis-view';
import './views/viewer-3d';
import './views/hex-boxplot';
import './views/population';

// The shared state, for end-to-end tests that set a selection the way the Data Loader does.
export { appState } from './state';
import { installDatabaseMaintenance } from './views/database-maintenance';
import { installMetadataFieldEditor } from './views/metadata-field-editor';
import { installRunningWork } from './views/running-work';
import { installStoredNeurons } from './views/stored-neurons';
import { followDatabaseChange, installWorkspaceDatabase } from './views/workspace-database';
import { installDatabaseFollow } from './views/database-follow';
import { followSavedFile } from './views/viewer-3d';

type WindowFn = (...args: unknown[]) => unknown;

deferScene();
window.switchView = switchView;
window.switchPage = switchPage;
window.resolveFilePath = resolveFilePath;
window.initializeMasterCheckbox = initializeMasterCheckbox;
installStoredNeurons();
installWorkspaceDatabase();
installDatabaseMaintenance();
installMetadataFieldEditor();
installRunningWork();
installDatabaseFollow(
  followDatabaseChange,
  () => ({ path: workspaceState.databasePath, isInMemory: appState.isInMemoryDb }),
  followSavedFile,
);
window.toggleSection ??= (sectionId: string): void => {
  document.getElementById(sectionId)?.classList.toggle('collapsed');
};

console.log('%cSelvane Desktop', 'color: #2563eb; font-size: 24px; font-weight: bold');
console.log('%cDendritic Analysis Platform v0.2.0', 'color: #64748b; font-size: 14px');

const RESIZE_DELAY_MS = 150;
const READY_MARK = 'page-ready';

/** Calls a function that another module publishes on the window, when it is there. */
function callWindow(name: string, ...args: unknown[]): unknown {
  const fn = (window as unknown as Record<string, WindowFn | undefined>)[name];
  if (typeof fn !== 'function') return undefined;
  const result = fn(...args);
  if (result instanceof Promise) {
    result.catch((error: unknown) => log.error('main', `${name} failed`, { error: errorText(error) }));
  }
  return result;
}

function on(id: string, event: string, handler: (e: Event) => void): void {
  document.getElementById(id)?.addEventListener(event, handler);
}

function installClickTracer(): void {
  document.addEventListener(
    'click',
    (e) => {
      const target = e.target as Element | null;
      if (!(target instanceof Element)) return;
      const classes = typeof target.className === 'string' ? target.className : '';
      const tag = target.tagName.toLowerCase();
      if (tag === 'button' || tag === 'a' || classes.includes('btn') || classes.includes('nav-item')) {
        log.trace('ui', 'Element clicked', {
          tag,
          id: target.id || target.getAttribute('data-tooltip') || '',
          classes,
        });
      }
    },
    true,
  );
}

function wireNavigation(): void {
  for (const item of document.querySelectorAll<HTMLButtonElement>('.nav-item')) {
    item.addEventListener('click', () => {
      const view = item.dataset.view ?? '';
      log.trace('main', 'Nav item clicked', { view });
      if (!item.disabled) switchView(view);
    });
  }
}

/**
 * Controls whose actions live in the views' own modules, which publish them on the window. Exported
 * so that the page tests can hold every entry to a control of the markup and a published function.
 */
export const WINDOW_WIRING: [id: string, event: string, fn: string, ...args: unknown[]][] = [
  ['generate-btn', 'click', 'generatePlot'],
  ['cancel-plot-btn', 'click', 'cancelPlotGeneration'],
  ['export-btn', 'click', 'exportPlot'],
  ['generate-hexboxplot-btn', 'click', 'generateHexBoxPlot'],
  ['export-hexboxplot-btn', 'click', 'exportHexBoxPlotCanvas'],
  ['hexboxplot-eq-file', 'change', 'handleHexplotPQFileSelection'],
  ['hexboxplot-add-eq-curve-btn', 'click', 'addEvolvingQuadricCurveToHexplot'],
  ['hexboxplot-clear-eq-curves-btn', 'click', 'clearEvolvingQuadricCurves'],
  ['hexboxplot-pan-reset', 'click', 'resetHexBoxPlotPan'],
  ['eq-recompute-btn', 'click', 'handleRecomputeEvolvingQuadrics'],
  ['eq-force-recompute-btn', 'click', 'handleForceRecomputeEvolvingQuadrics'],
  ['eq-select-all-btn', 'click', 'eqSelectAllNeurons'],
  ['eq-select-none-btn', 'click', 'eqClearSelection'],
  ['eq-generate-btn', 'click', 'eqGeneratePlot'],
  ['eq-export-btn', 'click', 'eqExportPlot'],
  ['eq-criterion', 'change', 'eqHandleCriterionChange'],
  ['eq-view-mode', 'change', 'eqHandleViewModeChange'],
  ['eq-depth-slider', 'input', 'eqHandleDepthChange'],
  ['eq-path-select-all', 'click', 'eqSelectAllPaths'],
  ['eq-path-select-none', 'click', 'eqDeselectAllPaths'],
  ['eq-path-clear-highlight', 'click', 'eqClearPathHighlight'],
  ['swc-file-select', 'change', 'handle3DFileSelection'],
  ['load-3d-btn', 'click', 'load3DStructure'],
  ['clear-3d-btn', 'click', 'clear3DStructure'],
  ['show-connections', 'change', 'updateDendriteVisualization'],
  ['show-branch-points', 'change', 'updateDendriteVisualization'],
  ['scale-by-radius', 'change', 'updateDendriteVisualization'],
  ['focus-intersection-btn', 'click', 'focusOnIntersection'],
  ['reset-view-btn', 'click', 'resetCameraView'],
  ['analyse-subtree-btn', 'click', 'analyseSubtree'],
  ['clear-selection-btn', 'click', 'clearVertexSelection'],
  ['highlight-subtree-checkbox', 'change', 'toggleSubtreeHighlight'],
  ['swc-file-select-data', 'change', 'handleDataFileSelection'],
  ['batch-run-sholl-btn', 'click', 'runBatchAnalysis', 'sholl'],
  ['batch-run-lmeasure-btn', 'click', 'runBatchAnalysis', 'lmeasure'],
  ['batch-run-tortuosity-btn', 'click', 'runBatchAnalysis', 'tortuosity'],
  ['batch-run-features-btn', 'click', 'runBatchAnalysis', 'features'],
  ['batch-run-validation-btn', 'click', 'runBatchAnalysis', 'validation'],
  ['batch-run-dendrogram-btn', 'click', 'runBatchAnalysis', 'dendrogram'],
  ['batch-run-path-decomposition-btn', 'click', 'runBatchAnalysis', 'path-decomposition'],
  ['batch-export-csv-btn', 'click', 'runBatchAnalysis', 'export'],
  ['batch-run-compare-btn', 'click', 'runBatchCompare'],
  // Files and neurons may have been loaded or imported since the list was last filled.
  ['compare-file-path', 'focus', 'refreshCompareList'],
  ['visualize-paths-3d-btn', 'click', 'visualizePathsIn3D'],
  ['copy-feature-vector-btn', 'click', 'copyFeatureVector'],
  ['copy-newick-btn', 'click', 'copyNewick'],
  ['save-dendrogram-svg-btn', 'click', 'saveDendrogramSvg'],
  ['analysis-browse-btn', 'click', 'browseAnalysisFile'],
  ['single-view-3d-btn', 'click', 'viewAnalysisFileIn3D'],
  ['analysis-file-path', 'change', 'confirmTypedPath'],
  ['run-sholl-btn', 'click', 'runShollAnalysis'],
  ['run-lmeasure-btn', 'click', 'runLMeasureMetrics'],
  ['run-tortuosity-btn', 'click', 'runTortuosityAnalysis'],
  ['run-features-btn', 'click', 'runMorphologyFeatures'],
  ['run-validation-btn', 'click', 'runValidation'],
  ['run-dendrogram-btn', 'click', 'runDendrogram'],
  ['run-path-decomposition-btn', 'click', 'runPathDecomposition'],
  ['single-visualize-paths-3d-btn', 'click', 'visualizePathsIn3D'],
  ['export-newick-btn', 'click', 'exportNewick'],
];

const BACK_TO_MAIN = ['plot-back-btn', 'hexboxplot-back-btn', 'eq-back-btn', '3d-back-btn', 'data-back-btn'];

function setZoom(value: number): void {
  const range = document.getElementById('hexboxplot-zoom') as HTMLInputElement | null;
  if (range) range.value = String(value);
  const label = document.getElementById('hexboxplot-zoom-value');
  if (label) label.textContent = `${value.toFixed(1)}x`;
  window.renderHexBoxPlot?.(null, null);
}

async function export3dView(): Promise<void> {
  // A scene that could not be loaded has nothing to export.
  await ensureScene().catch(() => undefined);
  const url = window.export3DView?.();
  if (!url) {
    showNotification('No 3D view to export', 'error');
    return;
  }
  if (!isRunningInDesktop) {
    showNotification('Export requires the desktop app', 'error');
    return;
  }
  try {
    const saved = await invokeCommand('save_image', { imageData: url, defaultFilename: '3d-viewer.png' });
    if (saved) showNotification('3D view exported successfully', 'success');
  } catch (error) {
    const text = errorText(error);
    if (!text.includes('cancelled') && !text.includes('User cancelled')) {
      showNotification(`Failed to export 3D view: ${text}`, 'error');
    }
  }
}

async function onHighlightIntersections(box: HTMLInputElement): Promise<void> {
  const controls = document.getElementById('intersection-visualization-controls');
  if (box.checked && appState.dendriteData && appState.selectedFilePath) {
    if (controls) controls.style.display = 'block';
    try {
      const list = await invokeCommand('find_intersecting_edges', { swcPath: appState.selectedFilePath });
      appState.intersectionPoints = list.map((info, index) => ({
        x: info.intersectionX ?? NaN,
        y: info.intersectionY ?? NaN,
        z: info.intersectionZ ?? NaN,
        index,
      }));
      window.updateIntersectionSelector?.(list);
    } catch (error) {
      console.error('Failed to find intersecting edges:', errorText(error));
    }
  } else if (controls) {
    controls.style.display = 'none';
  }
  await window.updateDendriteVisualization?.();
}

function wireViews(): void {
  on('hexplot-goto-eq', 'click', (e) => {
    e.preventDefault();
    switchView('evolving-quadric');
  });
  for (const id of BACK_TO_MAIN) on(id, 'click', () => switchView('main'));
  on('subtree-back-btn', 'click', () => switchView('3d'));
  on('subtree-clear-btn', 'click', () => {
    callWindow('clearVertexSelection');
    switchView('3d');
  });
  on('subtree-page-highlight', 'change', (e) => {
    const checked = (e.target as HTMLInputElement).checked;
    window.dispatchEvent(new CustomEvent('subtreeHighlightToggle', { detail: checked }));
  });
  on('subtree-goto-3d-btn', 'click', () => {
    window.dispatchEvent(new CustomEvent('subtreeHighlightToggle', { detail: true }));
    switchView('3d');
  });

  on('point-size', 'input', (e) => {
    const out = document.getElementById('point-size-value');
    if (out) out.textContent = (e.target as HTMLInputElement).value;
    callWindow('updateDendriteVisualization');
  });

  callWindow('ensureHexBoxPlotConfigSubscription');
  callWindow('setupHexBoxPlotPanHandlers');
  on('hexboxplot-zoom', 'input', (e) => setZoom(parseFloat((e.target as HTMLInputElement).value)));
  on('hexboxplot-zoom-reset', 'click', () => setZoom(1.0));
  on('hexboxplot-zoom-fit', 'click', () => setZoom(2.5));

  on('export-3d-btn', 'click', () => void export3dView());
  on('highlight-intersections', 'change', (e) => void onHighlightIntersections(e.target as HTMLInputElement));
  window.addEventListener('vertexSelected', (e) => callWindow('handleVertexSelected', (e as CustomEvent).detail));

  for (const [id, event, fn, ...args] of WINDOW_WIRING) on(id, event, () => callWindow(fn, ...args));
  on('vertex-filter', 'change', (e) => callWindow('filterVertexTable', (e.target as HTMLSelectElement).value));

  for (const btn of document.querySelectorAll<HTMLElement>('.neuro-tool-btn')) {
    btn.addEventListener('click', () => {
      log.trace('main', 'Neuro tool button clicked', { tool: btn.dataset.tool ?? '' });
      callWindow('toggleNeuroToolPanel', btn.dataset.tool);
    });
  }
  for (const btn of document.querySelectorAll<HTMLElement>('.panel-close-btn')) {
    btn.addEventListener('click', () => {
      log.trace('main', 'Panel close button clicked', { panel: btn.dataset.panel ?? '' });
      callWindow('closeNeuroToolPanel', btn.dataset.panel);
    });
  }

  initIntersectionModal();
  initCompartmentGroups();
}

function wireVisualisationPreferences(): void {
  const bg = document.getElementById('viz-bg-mode') as HTMLSelectElement | null;
  if (bg) {
    bg.value = vizSettings.bgMode;
    bg.addEventListener('change', () => {
      const mode: BgMode = bg.value === 'transparent' ? 'transparent' : 'white';
      vizSettings.bgMode = mode;
      try {
        localStorage.setItem(VIZ_BG_MODE_KEY, mode);
      } catch {
        // The setting still applies to this page life.
      }
      window.dispatchEvent(new CustomEvent('vizBgChanged'));
    });
  }
  const metric = document.getElementById('global-metric-select') as HTMLSelectElement | null;
  if (metric) {
    if (window.getGlobalMetric) metric.value = window.getGlobalMetric();
    metric.addEventListener('change', () => window.setGlobalMetric?.(metric.value === 'L1' ? 'L1' : 'L2'));
  }
}

function toggleFigureSettings(): void {
  const drawer = document.getElementById('figure-settings-drawer');
  if (!drawer) return;
  if (drawer.style.display !== 'none') {
    drawer.style.display = 'none';
  } else {
    drawer.style.display = 'block';
    callWindow('renderFigureSettingsPanel');
  }
}

function wireFigureSettings(): void {
  on('figure-settings-btn', 'click', toggleFigureSettings);
  for (const btn of document.querySelectorAll('.fig-settings-open')) btn.addEventListener('click', toggleFigureSettings);
  on('figure-settings-close-btn', 'click', () => {
    const drawer = document.getElementById('figure-settings-drawer');
    if (drawer) drawer.style.display = 'none';
  });
}

function wireResize(): void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  window.addEventListener('resize', () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const box = window.hexBoxPlotState;
      if (box?.data) window.renderHexBoxPlot?.(box.data, box.metric);
      if (typeof Plotly === 'undefined') return;
      for (const chart of document.querySelectorAll<HTMLElement>('.js-plotly-plot')) {
        if (chart.getBoundingClientRect().width > 0) void Plotly.Plots.resize(chart);
      }
    }, RESIZE_DELAY_MS);
  });
}

/** Lets the user drag the sidebar's edge to resize it between 180 and 400 px. */
function wireSidebarResize(): void {
  const handle = document.getElementById('sidebar-resizer');
  const sidebar = document.querySelector<HTMLElement>('.sidebar');
  if (!handle || !sidebar) return;
  handle.addEventListener('pointerdown', (down) => {
    down.preventDefault();
    const startX = down.clientX;
    const startWidth = sidebar.getBoundingClientRect().width;
    handle.setPointerCapture(down.pointerId);
    const move = (e: PointerEvent): void => {
      const width = Math.min(400, Math.max(180, startWidth + e.clientX - startX));
      sidebar.style.width = `${width}px`;
    };
    const up = (): void => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
  });
}

async function start(): Promise<void> {
  await log.syncLevel();
  try {
    await log.setLevel('trace');
  } catch (error) {
    console.warn('Could not set the back end log level:', errorText(error));
  }
  log.trace('main', 'Trace logging enabled');
  installClickTracer();
  callWindow('initPlotConfig');
  log.info('main', 'Selvane Desktop initializing');
  callWindow('initHexplotCompartmentMode');
  callWindow('initDeCompartmentMode');
  wireNavigation();
  initializeWorkspace();
  callWindow('initDataLoader');
  callWindow('initPathDecompWeightToggles');
  wireViews();
  await initializeSettingsEventListeners();
  initNeuroscienceHelper();
  wireVisualisationPreferences();
  wireFigureSettings();
  wireResize();
  wireSidebarResize();
  if (window.populateHexBoxplotPQFileDropdown) {
    window.populateHexplotPQFileDropdown = window.populateHexBoxplotPQFileDropdown;
  }
  document.body.dataset.ready = 'true';
  // On the page's own clock, for anyone timing the start (the benchmarks read it).
  performance.mark(READY_MARK);
  loadSceneWhenIdle();
}

function run(): void {
  start().catch((error: unknown) => console.error('Page start-up failed:', error));
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
else run();
