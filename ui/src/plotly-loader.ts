// The charting library is 3.6 MB of script that takes seconds to parse on a slow machine; the first
// screen draws no chart, so the library is fetched only when a view that plots is shown or draws.
// Every chart goes through ensurePlotly() first.
import { log } from './logger';
import { addScript } from './script-loader';
import { showNotification } from './utils';

const PLOTLY_SCRIPT = 'js/plotly.min.js';

let loading: Promise<PlotlyStatic> | null = null;

function loadedLibrary(): PlotlyStatic | undefined {
  return (window as unknown as { Plotly?: PlotlyStatic }).Plotly;
}

/**
 * Resolves with the charting library, adding its script to the page on the first call. A failed
 * load is reported once and the next call tries again.
 */
export function ensurePlotly(): Promise<PlotlyStatic> {
  if (loading) return loading;
  const present = loadedLibrary();
  if (present) {
    loading = Promise.resolve(present);
    return loading;
  }
  const fail = (reason: string, script: HTMLScriptElement): never => {
    script.remove();
    loading = null;
    log.error('plotly', 'The charting library could not be loaded', { reason });
    showNotification('The charting library could not be loaded; charts cannot be drawn', 'error');
    throw new Error(`the charting library could not be loaded (${reason})`);
  };
  loading = addScript(PLOTLY_SCRIPT).then(
    (script) => loadedLibrary() ?? fail('the script defined no library', script),
    (script: HTMLScriptElement) => fail(`${PLOTLY_SCRIPT} did not load`, script),
  );
  return loading;
}
