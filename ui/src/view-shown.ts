// What draws into a canvas draws again each time its view is shown. WebKitGTK drops the picture of a
// canvas whose view was hidden, and a view that draws only when something changes stayed blank when
// the user came back to it (only a resize of the window painted it). Shown views are announced here
// once their layout holds; a view that keeps a canvas of its own says how to draw it again, and the
// charting library's canvas charts (WebGL traces) of the shown part are drawn again for every view.

type Redraw = () => void;

const redraws = new Map<string, Set<Redraw>>();

/** Runs `redraw` every time the view `view` (its element "<view>-view") is shown. */
export function onViewShown(view: string, redraw: Redraw): void {
  let set = redraws.get(view);
  if (!set) redraws.set(view, (set = new Set()));
  set.add(redraw);
}

/** The charts of the charting library inside `root` that draw into a canvas, drawn again. */
export function redrawCanvasCharts(root: ParentNode | null): void {
  if (!root || typeof Plotly === 'undefined') return;
  for (const chart of root.querySelectorAll<HTMLElement>('.js-plotly-plot')) {
    if (!chart.querySelector('canvas') || chart.getBoundingClientRect().width === 0) continue;
    Promise.resolve(Plotly.redraw(chart)).catch((error: unknown) => console.error('Redrawing a chart failed:', error));
  }
}

/**
 * Announces that the view `view` is shown: on the next frame, when it has its size, its canvases are
 * drawn again.
 */
export function notifyViewShown(view: string): void {
  requestAnimationFrame(() => {
    const element = document.getElementById(`${view}-view`);
    if (!element?.classList.contains('active')) return;
    for (const redraw of redraws.get(view) ?? []) {
      try {
        redraw();
      } catch (error) {
        console.error(`Redrawing the view ${view} failed:`, error);
      }
    }
    redrawCanvasCharts(element);
  });
}
