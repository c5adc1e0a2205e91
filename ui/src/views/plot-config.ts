// Figure settings of every chart: defaults, the live copy kept in local storage, stable default
// colours and symbols handed out as the views meet neurons, values and categories, preset files
// and the "Figure Settings" drawer.
import { errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import { isRunningInDesktop, vizSettings, type BgMode } from '../state';
import { showNotification } from '../utils';
import { CB_PALETTE } from '../viz-colors';

export const PLOT_CONFIG_STORAGE_KEY = 'selvane-plot-config';
export const PRESET_FILE_NAME = 'selvane-preset.json';

export interface SharedConfig {
  neuronColors: Record<string, string>;
  metadataColors: Record<string, Record<string, string>>;
  backgroundMode: BgMode;
  exportWidth: number;
  exportHeight: number;
  showTitle: boolean;
  showLegend: boolean;
}

export interface Viewer3dConfig {
  somaSize: number;
  branchPointSize: number;
  regularVertexSize: number;
  edgeRadius: number;
  somaColor: string;
  branchPointColor: string;
  regularVertexColor: string;
  leafColor: string;
  edgeColor: string;
  ambientLightIntensity: number;
  directionalLightIntensity: number;
}

export type SymbolMode = 'by_compartment' | 'by_category';

export interface HexplotConfig {
  markerSize: number;
  markerOpacity: number;
  markerBorderWidth: number;
  hexOutlineWidth: number;
  hexOutlineColor: string;
  symbolMode: SymbolMode;
  compartmentSymbols: Record<string, string>;
  categorySymbols: Record<string, string>;
}

export interface EqViewerConfig {
  curveWidth: number;
  curveOpacity: number;
  startMarkerSize: number;
  endMarkerSize: number;
}

export interface PopulationConfig {
  mdsMarkerSize: number;
  mdsMarkerOpacity: number;
  dendrogramLineWidth: number;
  dendrogramLineColor: string;
  dendrogramLeafSize: number;
  dendrogramLabelSize: number;
  heatmapColorscale: string;
  compartmentSymbols: Record<string, string>;
}

export interface PlotConfig {
  shared: SharedConfig;
  viewer3d: Viewer3dConfig;
  hexplot: HexplotConfig;
  eqViewer: EqViewerConfig;
  population: PopulationConfig;
}

export type PlotConfigPatch = { [S in keyof PlotConfig]?: Partial<PlotConfig[S]> };

export const SECTION_NAMES: readonly (keyof PlotConfig)[] = ['shared', 'viewer3d', 'hexplot', 'eqViewer', 'population'];

export function defaultPlotConfig(): PlotConfig {
  return {
    shared: {
      neuronColors: {},
      metadataColors: {},
      backgroundMode: 'white',
      exportWidth: 1200,
      exportHeight: 900,
      showTitle: true,
      showLegend: true,
    },
    viewer3d: {
      somaSize: 1.0,
      branchPointSize: 2.0,
      regularVertexSize: 0.5,
      edgeRadius: 0.3,
      somaColor: '#D55E00',
      branchPointColor: '#E69F00',
      regularVertexColor: '#808080',
      leafColor: '#56B4E9',
      edgeColor: '#0072B2',
      ambientLightIntensity: 0.6,
      directionalLightIntensity: 0.5,
    },
    hexplot: {
      markerSize: 8,
      markerOpacity: 0.6,
      markerBorderWidth: 1,
      hexOutlineWidth: 1.5,
      hexOutlineColor: '#000000',
      symbolMode: 'by_category',
      compartmentSymbols: { full: 'circle', apical: 'diamond', basal: 'square', axon: 'cross', merged: 'star' },
      categorySymbols: {},
    },
    eqViewer: { curveWidth: 2, curveOpacity: 0.8, startMarkerSize: 10, endMarkerSize: 10 },
    population: {
      mdsMarkerSize: 10,
      mdsMarkerOpacity: 0.8,
      dendrogramLineWidth: 2,
      dendrogramLineColor: '#94a3b8',
      dendrogramLeafSize: 8,
      dendrogramLabelSize: 9,
      heatmapColorscale: 'Viridis',
      compartmentSymbols: { Soma: 'circle', Axon: 'square', Basal: 'diamond', Apical: 'triangle-up' },
    },
  };
}

export const CATEGORY_SYMBOL_CYCLE: readonly string[] = ['circle', 'diamond', 'square', 'cross', 'triangle-up', 'star'];

let config: PlotConfig = defaultPlotConfig();

export function getPlotConfig(): PlotConfig {
  return config;
}

export function shouldShowTitle(): boolean {
  return Boolean(config.shared.showTitle);
}

export function shouldShowLegend(): boolean {
  return Boolean(config.shared.showLegend);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function applyBackgroundMode(): void {
  const mode: BgMode = config.shared.backgroundMode === 'transparent' ? 'transparent' : 'white';
  vizSettings.bgMode = mode;
  if (typeof document === 'undefined') return;
  const select = document.getElementById('viz-bg-mode') as HTMLSelectElement | null;
  if (select) select.value = mode;
}

function persist(): void {
  try {
    localStorage.setItem(PLOT_CONFIG_STORAGE_KEY, JSON.stringify(config));
  } catch (error) {
    log.warn('plot-config', 'Failed to persist config to localStorage', { error: errorText(error) });
  }
}

function announce(): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent('plotConfigChanged', { detail: config }));
}

/** Copies each present section's keys over the live ones (one level deep) without persisting. */
function mergeSections(partial: Record<string, unknown>): boolean {
  let sharedPresent = false;
  for (const name of SECTION_NAMES) {
    const section = partial[name];
    if (!isObject(section)) continue;
    Object.assign(config[name] as unknown as Record<string, unknown>, section);
    if (name === 'shared') sharedPresent = true;
  }
  return sharedPresent;
}

/** Merges a partial settings object, persists it and announces the change. */
export function updatePlotConfig(partial: PlotConfigPatch | Record<string, unknown>): void {
  if (mergeSections(partial as Record<string, unknown>)) applyBackgroundMode();
  persist();
  announce();
}

export function resetPlotConfig(): void {
  config = defaultPlotConfig();
  applyBackgroundMode();
  persist();
  announce();
  log.info('plot-config', 'Plot config reset to defaults');
}

/** Start-up: the stored settings over the defaults, and the page's background mode from them. */
export function initPlotConfig(): void {
  try {
    const text = localStorage.getItem(PLOT_CONFIG_STORAGE_KEY);
    if (text !== null) {
      const parsed: unknown = JSON.parse(text);
      if (isObject(parsed)) mergeSections(parsed);
    }
  } catch (error) {
    log.warn('plot-config', 'Failed to load config from localStorage', { error: errorText(error) });
  }
  applyBackgroundMode();
}

// ---- default colours and symbols ----

export function shortCompartmentName(structureType: string | null | undefined): string {
  if (!structureType) return 'full';
  if (structureType === 'basal_dendrite') return 'basal';
  if (structureType === 'apical_dendrite') return 'apical';
  return structureType;
}

export function compartmentColorKey(neuronName: string, structureType: string | null | undefined): string {
  return `${neuronName} - ${shortCompartmentName(structureType)}`;
}

export function registerNeuronForConfig(key: string): void {
  const colors = config.shared.neuronColors;
  const cut = key.indexOf(' - ');
  const neuron = cut >= 0 ? key.slice(0, cut) : key;
  let changed = false;
  if (!(neuron in colors)) {
    colors[neuron] = CB_PALETTE[Object.keys(colors).length % CB_PALETTE.length]!;
    changed = true;
  }
  if (key !== neuron && !(key in colors)) {
    colors[key] = colors[neuron]!;
    changed = true;
  }
  if (changed) persist();
}

export function registerMetadataColorForConfig(field: string, value: string): void {
  if (!value) return;
  const all = config.shared.metadataColors;
  const values = (all[field] ??= {});
  if (value in values) return;
  values[value] = CB_PALETTE[Object.keys(values).length % CB_PALETTE.length]!;
  persist();
}

export function getMetadataColor(field: string, value: string): string | null {
  return config.shared.metadataColors[field]?.[value] ?? null;
}

export function registerCategorySymbolForConfig(category: string): void {
  if (!category) return;
  const symbols = config.hexplot.categorySymbols;
  if (category in symbols) return;
  symbols[category] = CATEGORY_SYMBOL_CYCLE[Object.keys(symbols).length % CATEGORY_SYMBOL_CYCLE.length]!;
  persist();
}

export function getCategorySymbol(category: string): string | null {
  return config.hexplot.categorySymbols[category] ?? null;
}

// Points carry stored structure types ("full_tree", "apical_dendrite", "Merged", ...); the symbol
// table is keyed by the short names. Soma has no entry of its own and must not look like "full".
const COMPARTMENT_SYMBOL_KEYS: Record<string, string> = {
  full_tree: 'full',
  apical_dendrite: 'apical',
  basal_dendrite: 'basal',
  Merged: 'merged',
};
const UNLISTED_COMPARTMENT_SYMBOLS: Record<string, string> = { soma: 'triangle-up' };

/** The hexplot symbol of a compartment, by its short name or the structure type the points carry. */
export function getCompartmentSymbol(key: string): string {
  const short = COMPARTMENT_SYMBOL_KEYS[key] ?? key.toLowerCase();
  return config.hexplot.compartmentSymbols[short] ?? UNLISTED_COMPARTMENT_SYMBOLS[short] ?? 'circle';
}

export function clearCategorySymbols(): void {
  config.hexplot.categorySymbols = {};
  persist();
}

export function clearDynamicColors(): void {
  config.shared.neuronColors = {};
  config.shared.metadataColors = {};
  persist();
}

// ---- presets ----

export function presetText(): string {
  const ordered: Record<string, unknown> = {};
  for (const name of SECTION_NAMES) ordered[name] = config[name];
  return JSON.stringify(ordered, null, 2);
}

export function lastPathComponent(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

function downloadPreset(text: string): void {
  const blob = new Blob([text], { type: 'application/json' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = PRESET_FILE_NAME;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

export async function savePlotConfigToFile(): Promise<void> {
  const text = presetText();
  if (!isRunningInDesktop) {
    downloadPreset(text);
    return;
  }
  try {
    const path = await invokeCommand('save_preset_file', { content: text, defaultName: PRESET_FILE_NAME });
    if (path) {
      log.info('plot-config', 'Preset saved', { path });
      showNotification(`Preset saved to ${lastPathComponent(path)}`, 'success');
    }
  } catch (error) {
    const message = errorText(error);
    log.error('plot-config', 'Failed to save preset', { error: message });
    showNotification(`Failed to save preset: ${message}`, 'error');
  }
}

/** Parses a preset text and merges it; throws when it is not a JSON object. */
export function applyPresetText(text: string): void {
  const parsed: unknown = JSON.parse(text);
  if (!isObject(parsed)) throw new Error('preset is not a JSON object');
  updatePlotConfig(parsed);
}

function pickPresetInBrowser(): void {
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = '.json';
  input.addEventListener('change', () => {
    const file = input.files?.[0];
    if (!file) return;
    void file.text().then((text) => {
      try {
        applyPresetText(text);
        renderFigureSettingsPanel();
      } catch (error) {
        log.error('plot-config', 'Failed to load preset', { error: errorText(error) });
      }
    });
  });
  input.click();
}

export async function loadPlotConfigFromFile(): Promise<void> {
  if (!isRunningInDesktop) {
    pickPresetInBrowser();
    return;
  }
  try {
    const text = await invokeCommand('load_preset_file');
    if (text) {
      applyPresetText(text);
      showNotification('Preset loaded', 'success');
    }
  } catch (error) {
    const message = errorText(error);
    log.error('plot-config', 'Failed to load preset', { error: message });
    showNotification(`Failed to load preset: ${message}`, 'error');
  }
  renderFigureSettingsPanel();
}

// ---- the drawer ----

type SectionName = keyof PlotConfig;

interface SliderSpec {
  kind: 'slider';
  key: string;
  label: string;
  min: number;
  max: number;
  step: number;
}
interface ColorSpec {
  kind: 'color';
  key: string;
  label: string;
}
type ControlSpec = SliderSpec | ColorSpec;

const HEXPLOT_SYMBOLS: [string, string][] = [
  ['circle', 'Circle'],
  ['diamond', 'Diamond'],
  ['square', 'Square'],
  ['cross', 'Cross'],
  ['triangle-up', 'Triangle'],
  ['star', 'Star'],
];
const POPULATION_SYMBOLS = [
  'circle',
  'square',
  'diamond',
  'cross',
  'x',
  'triangle-up',
  'triangle-down',
  'triangle-left',
  'triangle-right',
  'pentagon',
  'hexagon',
  'star',
  'bowtie',
  'hourglass',
];
const COLOR_SCALES = ['Viridis', 'Cividis', 'Inferno', 'Magma', 'Plasma', 'Hot', 'YlGnBu', 'YlOrRd', 'Blues', 'Greys'];
const HEXPLOT_COMPARTMENTS: [string, string][] = [
  ['full', 'Full Neuron'],
  ['apical', 'Apical Dendrite'],
  ['basal', 'Basal Dendrite'],
  ['axon', 'Axon'],
  ['merged', 'Merged'],
];
const POPULATION_COMPARTMENTS = ['Soma', 'Axon', 'Basal', 'Apical'];

const VIEWER3D_CONTROLS: ControlSpec[] = [
  { kind: 'slider', key: 'somaSize', label: 'Soma size', min: 0.5, max: 10, step: 0.5 },
  { kind: 'slider', key: 'branchPointSize', label: 'Branch point size', min: 0.5, max: 5, step: 0.5 },
  { kind: 'slider', key: 'regularVertexSize', label: 'Vertex size', min: 0.1, max: 3, step: 0.1 },
  { kind: 'slider', key: 'edgeRadius', label: 'Edge radius', min: 0.1, max: 1.5, step: 0.1 },
  { kind: 'color', key: 'somaColor', label: 'Soma' },
  { kind: 'color', key: 'branchPointColor', label: 'Branch point' },
  { kind: 'color', key: 'regularVertexColor', label: 'Regular vertex' },
  { kind: 'color', key: 'leafColor', label: 'Leaf' },
  { kind: 'color', key: 'edgeColor', label: 'Edge' },
  { kind: 'slider', key: 'ambientLightIntensity', label: 'Ambient light', min: 0, max: 1, step: 0.1 },
  { kind: 'slider', key: 'directionalLightIntensity', label: 'Directional light', min: 0, max: 1, step: 0.1 },
];
const HEXPLOT_CONTROLS: ControlSpec[] = [
  { kind: 'slider', key: 'markerSize', label: 'Marker size', min: 2, max: 20, step: 1 },
  { kind: 'slider', key: 'markerOpacity', label: 'Marker opacity', min: 0.1, max: 1.0, step: 0.1 },
  { kind: 'slider', key: 'markerBorderWidth', label: 'Border width', min: 0, max: 3, step: 0.5 },
  { kind: 'slider', key: 'hexOutlineWidth', label: 'Outline width', min: 0.5, max: 5, step: 0.5 },
  { kind: 'color', key: 'hexOutlineColor', label: 'Outline color' },
];
const EQ_CONTROLS: ControlSpec[] = [
  { kind: 'slider', key: 'curveWidth', label: 'Curve width', min: 0.5, max: 5, step: 0.5 },
  { kind: 'slider', key: 'curveOpacity', label: 'Curve opacity', min: 0.1, max: 1.0, step: 0.1 },
  { kind: 'slider', key: 'startMarkerSize', label: 'Start marker size', min: 2, max: 20, step: 1 },
  { kind: 'slider', key: 'endMarkerSize', label: 'End marker size', min: 2, max: 20, step: 1 },
];
const POPULATION_CONTROLS: ControlSpec[] = [
  { kind: 'slider', key: 'mdsMarkerSize', label: 'MDS marker size', min: 2, max: 20, step: 1 },
  { kind: 'slider', key: 'mdsMarkerOpacity', label: 'MDS marker opacity', min: 0.1, max: 1.0, step: 0.1 },
  { kind: 'slider', key: 'dendrogramLineWidth', label: 'Dendrogram line width', min: 0.5, max: 5, step: 0.5 },
  { kind: 'color', key: 'dendrogramLineColor', label: 'Dendrogram line color' },
  { kind: 'slider', key: 'dendrogramLeafSize', label: 'Dendrogram leaf size', min: 2, max: 20, step: 1 },
  { kind: 'slider', key: 'dendrogramLabelSize', label: 'Dendrogram label size', min: 6, max: 16, step: 1 },
];

function el<K extends keyof HTMLElementTagNameMap>(tag: K, className?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function setKey(section: SectionName, key: string, value: unknown): void {
  updatePlotConfig({ [section]: { [key]: value } });
}

function sectionValue(section: SectionName, key: string): unknown {
  return (config[section] as unknown as Record<string, unknown>)[key];
}

function colorValue(value: unknown): string {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : '#000000';
}

function row(label: string, control: HTMLElement, trailing?: HTMLElement): HTMLElement {
  const line = el('div', 'fs-row');
  const text = el('label', 'fs-label', label);
  line.append(text, control);
  if (trailing) line.append(trailing);
  return line;
}

function sliderControl(section: SectionName, spec: SliderSpec): HTMLElement {
  const input = el('input');
  input.type = 'range';
  input.min = String(spec.min);
  input.max = String(spec.max);
  input.step = String(spec.step);
  input.value = String(sectionValue(section, spec.key));
  input.dataset.section = section;
  input.dataset.key = spec.key;
  const shown = el('span', 'fs-value', String(sectionValue(section, spec.key)));
  input.addEventListener('input', () => {
    shown.textContent = input.value;
  });
  input.addEventListener('change', () => setKey(section, spec.key, parseFloat(input.value)));
  return row(spec.label, input, shown);
}

function colorControl(label: string, value: unknown, onChange: (color: string) => void, dataKey?: string): HTMLElement {
  const input = el('input');
  input.type = 'color';
  input.value = colorValue(value);
  if (dataKey) input.dataset.key = dataKey;
  input.addEventListener('change', () => onChange(input.value));
  return row(label, input);
}

function selectControl(
  label: string,
  options: [value: string, text: string][],
  value: unknown,
  onChange: (value: string) => void,
  id?: string,
): HTMLElement {
  const select = el('select');
  if (id) select.id = id;
  for (const [v, t] of options) {
    const option = el('option', undefined, t);
    option.value = v;
    select.append(option);
  }
  select.value = String(value);
  select.addEventListener('change', () => onChange(select.value));
  return row(label, select);
}

function controls(section: SectionName, specs: ControlSpec[]): HTMLElement[] {
  return specs.map((spec) =>
    spec.kind === 'slider'
      ? sliderControl(section, spec)
      : colorControl(spec.label, sectionValue(section, spec.key), (c) => setKey(section, spec.key, c), spec.key),
  );
}

function collapsible(title: string, body: HTMLElement[]): HTMLElement {
  const box = el('div', 'fs-section');
  const head = el('button', 'fs-section-title', title);
  head.type = 'button';
  const content = el('div', 'fs-section-body');
  content.append(...body);
  head.addEventListener('click', () => box.classList.toggle('collapsed'));
  box.append(head, content);
  return box;
}

function checkbox(label: string, value: boolean, onChange: (checked: boolean) => void, id: string): HTMLElement {
  const box = el('label', 'fs-check');
  const input = el('input');
  input.type = 'checkbox';
  input.id = id;
  input.checked = value;
  input.addEventListener('change', () => onChange(input.checked));
  box.append(input, document.createTextNode(` ${label}`));
  return box;
}

function numberBox(label: string, key: 'exportWidth' | 'exportHeight', id: string): HTMLElement {
  const input = el('input');
  input.type = 'number';
  input.id = id;
  input.value = String(config.shared[key]);
  input.addEventListener('change', () => {
    const value = parseFloat(input.value);
    if (Number.isFinite(value)) setKey('shared', key, value);
  });
  return row(label, input);
}

/** The field chosen for colouring in the hexplot view, or '' when none. */
function currentColorField(): string {
  const select = document.getElementById('color-by') as HTMLSelectElement | null;
  return select?.value ?? '';
}

function metadataColorLists(): HTMLElement[] {
  const out: HTMLElement[] = [];
  const all = config.shared.metadataColors;
  const field = currentColorField();
  const fields = Object.keys(all);
  const listFor = (name: string): HTMLElement[] =>
    Object.entries(all[name] ?? {}).map(([value, color]) =>
      colorControl(value, color, (c) => {
        const next = { ...config.shared.metadataColors, [name]: { ...(config.shared.metadataColors[name] ?? {}), [value]: c } };
        setKey('shared', 'metadataColors', next);
      }),
    );
  if (field) {
    out.push(el('h5', 'fs-subheading', `Colors for: ${field}`));
    if (fields.some((f) => f !== field)) {
      out.push(el('p', 'fs-hint', 'Showing colors for current field. Clear "Color By" to see all.'));
    }
    out.push(...listFor(field));
  } else if (fields.length > 0) {
    out.push(el('h5', 'fs-subheading', 'Metadata category colors'));
    for (const name of fields) {
      out.push(el('div', 'fs-field-name', name));
      out.push(...listFor(name));
    }
  }
  return out;
}

function sharedSection(): HTMLElement {
  const s = config.shared;
  const body: HTMLElement[] = [];
  const neuronEntries = Object.entries(s.neuronColors);
  if (neuronEntries.length > 0) {
    body.push(el('h5', 'fs-subheading', 'Neuron colors'));
    for (const [key, color] of neuronEntries) {
      body.push(
        colorControl(key, color, (c) => setKey('shared', 'neuronColors', { ...config.shared.neuronColors, [key]: c })),
      );
    }
  }
  body.push(...metadataColorLists());
  body.push(
    selectControl(
      'Background mode',
      [
        ['white', 'White'],
        ['transparent', 'Transparent'],
      ],
      s.backgroundMode,
      (value) => {
        setKey('shared', 'backgroundMode', value);
        window.dispatchEvent(new CustomEvent('vizBgChanged'));
      },
      'fs-background-mode',
    ),
  );
  body.push(numberBox('Export width (px)', 'exportWidth', 'fs-export-width'));
  body.push(numberBox('Export height (px)', 'exportHeight', 'fs-export-height'));
  body.push(checkbox('Show chart title', s.showTitle, (v) => setKey('shared', 'showTitle', v), 'fs-show-title'));
  body.push(checkbox('Show chart legend', s.showLegend, (v) => setKey('shared', 'showLegend', v), 'fs-show-legend'));
  return collapsible('Shared', body);
}

function hexplotSection(): HTMLElement {
  const h = config.hexplot;
  const body = controls('hexplot', HEXPLOT_CONTROLS);
  const modes = el('div', 'fs-row fs-radios');
  const compartmentBox = el('div', 'fs-symbols');
  compartmentBox.dataset.mode = 'by_compartment';
  const categoryBox = el('div', 'fs-symbols');
  categoryBox.dataset.mode = 'by_category';
  const showMode = (mode: string): void => {
    compartmentBox.style.display = mode === 'by_compartment' ? '' : 'none';
    categoryBox.style.display = mode === 'by_compartment' ? 'none' : '';
  };
  for (const [value, label] of [
    ['by_compartment', 'By Compartment'],
    ['by_category', 'By Category'],
  ] as const) {
    const wrap = el('label', 'fs-check');
    const radio = el('input');
    radio.type = 'radio';
    radio.name = 'fs-symbol-mode';
    radio.value = value;
    radio.checked = h.symbolMode === value;
    radio.addEventListener('change', () => {
      if (!radio.checked) return;
      setKey('hexplot', 'symbolMode', value);
      showMode(value);
    });
    wrap.append(radio, document.createTextNode(` ${label}`));
    modes.append(wrap);
  }
  body.push(modes);
  for (const [key, label] of HEXPLOT_COMPARTMENTS) {
    compartmentBox.append(
      selectControl(label, HEXPLOT_SYMBOLS, h.compartmentSymbols[key] ?? 'circle', (v) =>
        setKey('hexplot', 'compartmentSymbols', { ...config.hexplot.compartmentSymbols, [key]: v }),
      ),
    );
  }
  const categories = Object.entries(h.categorySymbols);
  if (categories.length === 0) {
    categoryBox.append(el('p', 'fs-hint', 'Generate a plot to see category symbols'));
  }
  for (const [category, symbol] of categories) {
    categoryBox.append(
      selectControl(category, HEXPLOT_SYMBOLS, symbol, (v) =>
        setKey('hexplot', 'categorySymbols', { ...config.hexplot.categorySymbols, [category]: v }),
      ),
    );
  }
  showMode(h.symbolMode);
  body.push(compartmentBox, categoryBox);
  return collapsible('Hexplot', body);
}

function populationSection(): HTMLElement {
  const p = config.population;
  const body = controls('population', POPULATION_CONTROLS);
  body.push(
    selectControl(
      'Heatmap colorscale',
      COLOR_SCALES.map((c) => [c, c]),
      p.heatmapColorscale,
      (v) => setKey('population', 'heatmapColorscale', v),
    ),
  );
  body.push(el('h5', 'fs-subheading', 'Compartment marker symbols'));
  for (const name of POPULATION_COMPARTMENTS) {
    body.push(
      selectControl(
        `${name} symbol`,
        POPULATION_SYMBOLS.map((s) => [s, s]),
        p.compartmentSymbols[name] ?? 'circle',
        (v) => setKey('population', 'compartmentSymbols', { ...config.population.compartmentSymbols, [name]: v }),
      ),
    );
  }
  return collapsible('Population', body);
}

function footer(): HTMLElement {
  const bar = el('div', 'fs-footer');
  const save = el('button', 'btn btn-secondary btn-sm', 'Save Preset');
  save.id = 'fs-save-preset-btn';
  save.type = 'button';
  save.addEventListener('click', () => void savePlotConfigToFile());
  const load = el('button', 'btn btn-secondary btn-sm', 'Load Preset');
  load.id = 'fs-load-preset-btn';
  load.type = 'button';
  load.addEventListener('click', () => void loadPlotConfigFromFile());
  const reset = el('button', 'btn btn-secondary btn-sm', 'Reset');
  reset.id = 'fs-reset-btn';
  reset.type = 'button';
  reset.addEventListener('click', () => {
    resetPlotConfig();
    renderFigureSettingsPanel();
  });
  bar.append(save, load, reset);
  return bar;
}

/** Builds the drawer's content anew from the live settings. */
export function renderFigureSettingsPanel(): void {
  const content = document.getElementById('figure-settings-content');
  if (!content) return;
  content.replaceChildren(
    sharedSection(),
    collapsible('3D Viewer', controls('viewer3d', VIEWER3D_CONTROLS)),
    hexplotSection(),
    collapsible('EQ Viewer', controls('eqViewer', EQ_CONTROLS)),
    populationSection(),
    footer(),
  );
}

if (typeof window !== 'undefined') {
  window.initPlotConfig = initPlotConfig;
  window.renderFigureSettingsPanel = renderFigureSettingsPanel;
}
