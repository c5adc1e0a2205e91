// What every Plotly chart of the page shares: the camera button of the chart's tool bar saves
// through the save dialog like the views' Export buttons (Plotly's own button "downloads" into
// nothing inside the desktop window and still reports success), the chart follows its container's
// size also when it was drawn while hidden, and a legend beside the chart that scrolls instead of
// taking room from the plotting area.
import { errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import { ensurePlotly } from '../plotly-loader';
import { isRunningInDesktop, showAlert } from '../state';
import { showNotification } from '../utils';

export interface ExportSize {
  width: number;
  height: number;
}

type Layout = Record<string, unknown>;

interface PlotlyChart extends HTMLElement {
  data?: unknown[];
  layout?: Layout;
}

/** "1200 × 600 px": how a view states the size of the image its export writes. */
export function exportSizeText(size: ExportSize): string {
  return `${size.width} × ${size.height} px`;
}

/** Saves a PNG data URL through the save dialog; true when a file was written. */
export async function savePngThroughDialog(imageData: string, defaultFilename: string, module: string): Promise<boolean> {
  try {
    const saved = await invokeCommand('save_image', { imageData, defaultFilename });
    if (saved === true) {
      showNotification('Plot exported successfully', 'success');
      return true;
    }
  } catch (error) {
    const text = errorText(error);
    if (text.includes('cancelled')) return false;
    log.error(module, 'Failed to export plot', { error: text });
    showNotification(`Failed to export plot: ${text}`, 'error');
  }
  return false;
}

/**
 * Renders a drawn chart as a PNG of exactly `size` pixels and saves it through the dialog.
 * `imageLayout` changes the layout for the image only (a legend the screen shows beside the chart).
 */
export async function exportChart(
  chart: HTMLElement | null,
  defaultFilename: string,
  size: ExportSize,
  module: string,
  imageLayout: Layout = {},
): Promise<boolean> {
  const drawn = chart as PlotlyChart | null;
  if (!drawn || !drawn.classList.contains('js-plotly-plot') || typeof Plotly === 'undefined') {
    showAlert('No plot to export');
    return false;
  }
  if (!isRunningInDesktop) {
    showAlert('Export requires the desktop app');
    return false;
  }
  try {
    const figure = {
      data: drawn.data ?? [],
      layout: { ...(drawn.layout ?? {}), ...imageLayout, autosize: false, width: size.width, height: size.height },
    };
    const imageData = await Plotly.toImage(figure, { format: 'png', width: size.width, height: size.height, scale: 1 });
    return await savePngThroughDialog(imageData, defaultFilename, module);
  } catch (error) {
    const text = errorText(error);
    log.error(module, 'Failed to export plot', { error: text });
    showNotification(`Failed to export plot: ${text}`, 'error');
    return false;
  }
}

export interface ChartExport {
  filename: string;
  size: () => ExportSize;
  module: string;
  imageLayout?: () => Layout;
}

/** Plotly's configuration for a chart of the page, its camera button saving through the dialog. */
export function chartConfig(exporting: ChartExport): Record<string, unknown> {
  const size = exporting.size();
  return {
    responsive: true,
    displaylogo: false,
    modeBarButtonsToRemove: ['toImage'],
    modeBarButtonsToAdd: [
      {
        name: `Save as PNG (${exportSizeText(size)})`,
        icon: Plotly.Icons.camera,
        // The size the button states (the one of the chart's drawing).
        click: (chart: HTMLElement) =>
          void exportChart(chart, exporting.filename, size, exporting.module, exporting.imageLayout?.()),
      },
    ],
  };
}

const followed = new WeakSet<HTMLElement>();

/** Redraws a chart at its container's size whenever that changes: a chart drawn hidden fills its width when shown. */
export function followContainerSize(chart: HTMLElement): void {
  if (followed.has(chart) || typeof ResizeObserver === 'undefined') return;
  followed.add(chart);
  let width = chart.getBoundingClientRect().width;
  new ResizeObserver(() => {
    const now = chart.getBoundingClientRect().width;
    if (now <= 0 || Math.abs(now - width) < 1) return;
    width = now;
    if (typeof Plotly !== 'undefined' && chart.classList.contains('js-plotly-plot')) void Plotly.Plots.resize(chart);
  }).observe(chart);
}

/** Draws a chart with the page's configuration and keeps it at its container's size. */
export async function drawChart(
  container: HTMLElement,
  traces: unknown[],
  layout: Layout,
  exporting: ChartExport,
): Promise<HTMLElement> {
  await ensurePlotly();
  const chart = (await Plotly.newPlot(container, traces, layout, chartConfig(exporting))) as HTMLElement;
  followContainerSize(container);
  return chart ?? container;
}

// ---- a legend beside the chart ----

export interface LegendEntry {
  name: string;
  color: string;
  /** A Plotly marker symbol for point traces; absent for lines and areas. */
  symbol?: string;
  /** Indices of the chart's traces the entry stands for; a click hides or shows them. */
  traces: number[];
}

const SYMBOL_PATHS: Record<string, string> = {
  circle: 'M6,1A5,5 0 1,1 5.99,1Z',
  diamond: 'M6,0.5L11.5,6L6,11.5L0.5,6Z',
  square: 'M1.5,1.5H10.5V10.5H1.5Z',
  cross: 'M4,1H8V4H11V8H8V11H4V8H1V4H4Z',
  'triangle-up': 'M6,1L11.5,11H0.5Z',
  star: 'M6,0.5L7.5,4.5L11.7,4.6L8.4,7.2L9.6,11.3L6,8.9L2.4,11.3L3.6,7.2L0.3,4.6L4.5,4.5Z',
};

function swatch(entry: LegendEntry): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('width', '12');
  svg.setAttribute('height', '12');
  svg.setAttribute('viewBox', '0 0 12 12');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(ns, 'path');
  if (entry.symbol) {
    path.setAttribute('d', SYMBOL_PATHS[entry.symbol] ?? SYMBOL_PATHS.circle!);
    path.setAttribute('fill', entry.color);
  } else {
    path.setAttribute('d', 'M0,6H12');
    path.setAttribute('stroke', entry.color);
    path.setAttribute('stroke-width', '3');
  }
  svg.append(path);
  return svg;
}

/**
 * Puts the chart in a row with a legend box beside it (created once, id chart id + "-legend") and
 * fills that box. The box scrolls, so any number of entries leaves the chart its full size.
 */
export function showChartLegend(chart: HTMLElement, entries: LegendEntry[]): HTMLElement {
  let row = chart.parentElement;
  if (!row?.classList.contains('chart-row')) {
    const wrapper = document.createElement('div');
    wrapper.className = 'chart-row';
    chart.replaceWith(wrapper);
    wrapper.append(chart);
    row = wrapper;
  }
  let legend = row.querySelector<HTMLElement>(':scope > .chart-legend');
  if (!legend) {
    legend = document.createElement('div');
    legend.className = 'chart-legend';
    legend.id = `${chart.id}-legend`;
    legend.setAttribute('role', 'list');
    row.append(legend);
  }
  const list = document.createElement('div');
  list.className = 'chart-legend-list';
  for (const entry of entries) {
    const item = document.createElement('button');
    item.type = 'button';
    item.className = 'chart-legend-item';
    item.setAttribute('role', 'listitem');
    item.title = `${entry.name} (click to hide or show)`;
    const text = document.createElement('span');
    text.textContent = entry.name;
    item.append(swatch(entry), text);
    item.addEventListener('click', () => {
      const hidden = item.classList.toggle('off');
      if (typeof Plotly !== 'undefined') void Plotly.restyle(chart, { visible: hidden ? false : true }, entry.traces);
    });
    list.append(item);
  }
  legend.replaceChildren(list);
  legend.style.display = entries.length > 0 ? '' : 'none';
  return legend;
}

/** Hides the legend box of a chart (with the chart). */
export function hideChartLegend(chart: HTMLElement | null): void {
  const legend = chart ? document.getElementById(`${chart.id}-legend`) : null;
  if (legend) legend.style.display = 'none';
}
