// What the box-plot and population views read of the figure settings.
import { getPlotConfig, type PopulationConfig } from './plot-config';

export function populationFigureSettings(): PopulationConfig {
  return getPlotConfig().population;
}

/** The size of exported plot images, in pixels. */
export function boxPlotExportSize(): { width: number; height: number } {
  const shared = getPlotConfig().shared;
  return { width: shared.exportWidth, height: shared.exportHeight };
}
