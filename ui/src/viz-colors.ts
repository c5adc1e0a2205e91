// Colour palettes of every chart and of the 3-D viewer (Okabe–Ito colours, safe for colour-blind
// readers). Series take colours by index modulo the palette's length.

export const CB_PALETTE: readonly string[] = Object.freeze([
  '#0072B2',
  '#E69F00',
  '#009E73',
  '#CC79A7',
  '#56B4E9',
  '#D55E00',
  '#F0E442',
  '#000000',
]);

export const EV_COLORS = Object.freeze({ e1: '#D55E00', e2: '#0072B2', e3: '#009E73' } as const);

export const POPULATION_PALETTE: readonly string[] = Object.freeze([...CB_PALETTE]);

/** The series colour for an index; negative indices use their absolute value. */
export function paletteColor(index: number, palette: readonly string[] = CB_PALETTE): string {
  const i = Math.abs(Math.trunc(index)) % palette.length;
  return palette[i]!;
}
