// Switching views and top-level pages, and the database-information lines of the view headers.
import { log } from './logger';
import { ensurePlotly } from './plotly-loader';
import { ensureScene } from './scene-loader';
import { appState, workspaceState } from './state';
import { notifyViewShown } from './view-shown';

/** The shown top-level page: "batch" (main) or "hexplot" (CSV page). */
export let currentPage = 'batch';

const VIEWS_WITH_DATABASE_LINE = new Set(['evolving-quadric', 'hexboxplot', 'plot', '3d', 'data', 'population']);
// Views that draw charts: the charting library starts loading as soon as one is shown.
const VIEWS_WITH_CHARTS = new Set(['plot', 'evolving-quadric', 'data', 'population', 'analysis']);

/** Shows one view; entry actions of the views run here too. */
export function switchView(viewName: string): void {
  if (viewName === 'settings') void window.loadMetadataFields?.()?.catch(reportFailure('loadMetadataFields'));

  log.debug('navigation', 'Switching view', { viewName });
  for (const item of document.querySelectorAll<HTMLElement>('.nav-item')) {
    item.classList.toggle('active', item.dataset.view === viewName);
  }
  const targetId = `${viewName}-view`;
  for (const view of document.querySelectorAll<HTMLElement>('.view')) {
    view.classList.toggle('active', view.id === targetId);
  }
  notifyViewShown(viewName);

  if (VIEWS_WITH_DATABASE_LINE.has(viewName)) updateSubpageDirectoryInfo(viewName);
  if (VIEWS_WITH_CHARTS.has(viewName)) ensurePlotly().catch(reportFailure('ensurePlotly'));
  if (viewName === '3d') ensureScene().catch(reportFailure('ensureScene'));

  const selected = appState.selectedFilePath;
  try {
    if (viewName === '3d' && selected && selected !== appState.displayed3DFilePath) {
      void Promise.resolve(window.load3DStructure?.()).catch(reportFailure('load3DStructure'));
    } else if (viewName === 'data' && selected && selected !== appState.displayedDataFilePath) {
      void Promise.resolve(window.loadDataStructure?.()).catch(reportFailure('loadDataStructure'));
    } else if (viewName === 'evolving-quadric') {
      if (window.initEvolvingQuadricView) {
        void Promise.resolve(window.initEvolvingQuadricView()).catch(reportFailure('initEvolvingQuadricView'));
      } else {
        console.warn('initEvolvingQuadricView is not available');
      }
    } else if (viewName === 'analysis') {
      void window.loadAnalysisView?.()?.catch(reportFailure('loadAnalysisView'));
    } else if (viewName === 'main') {
      window.restoreWorkspaceView?.();
    }
  } catch (error) {
    console.error(`Entering view ${viewName} failed:`, error);
  }

  if (viewName === 'population') {
    // The population view fetches its neuron list again on every visit.
    if (window.populationState) window.populationState.cachedNeurons = null;
    void window.initPopulationComparison?.()?.catch(reportFailure('initPopulationComparison'));
  }
}

function reportFailure(what: string): (error: unknown) => void {
  return (error) => console.error(`${what} failed:`, error);
}

/** Shows one top-level page ("batch" or "hexplot"). */
export function switchPage(pageName: string): void {
  log.debug('navigation', 'Switching page', { pageName });
  currentPage = pageName;
  const targetId = `page-${pageName}`;
  for (const page of document.querySelectorAll<HTMLElement>('.page')) {
    page.classList.toggle('active', page.id === targetId);
  }
  if (pageName === 'batch') {
    window.restoreWorkspaceView?.();
    // The page's shown view is shown again with it.
    const shown = document.querySelector<HTMLElement>(`#${targetId} .view.active`);
    if (shown?.id.endsWith('-view')) notifyViewShown(shown.id.slice(0, -'-view'.length));
  }
}

/** The text of a view's database badge for a neuron count. */
export function neuronCountBadge(count: number): string {
  return count > 0 ? `${count} neuron(s)` : 'No neurons';
}

/** Refreshes the database-information line of one view header and the file drop-downs. */
export function updateSubpageDirectoryInfo(viewName: string): void {
  const prefix = viewName === 'evolving-quadric' ? 'eq' : viewName;
  const nameSpan = document.getElementById(`${prefix}-database-name`);
  const badge = document.getElementById(`${prefix}-file-count-badge`);
  if (nameSpan) nameSpan.textContent = workspaceState.databasePath ?? appState.loadedDirectory ?? 'Database';
  const count = workspaceState.neurons.length > 0 ? workspaceState.neurons.length : appState.dbNeurons.length;
  if (badge) badge.textContent = neuronCountBadge(count);

  if (viewName === 'hexboxplot') void Promise.resolve(window.populateHexplotPQFileDropdown?.());
  if (workspaceState.databasePath || appState.dbNeurons.length > 0) window.syncDatabaseDropdowns?.();
  else window.syncFileDropdowns?.();
}

export function initializeWorkspace(): void {
  void window.initWorkspacePanel?.()?.catch(reportFailure('initWorkspacePanel'));
}

/** Every navigation item stays enabled; the database panel calls these after loading. */
export function enableNavigation(): void {}
export function disableNavigation(): void {}
