// The population view: populations of stored neurons defined by metadata filters, the population
// commands run over them, and their summary, MDS map, dendrogram and dissimilarity heat map.
import { errorText, invokeCommand } from '../bridge';
import { otherSpelling, storedFieldValue } from '../field-values';
import { log } from '../logger';
import { showAlert, STORED_DATA_CHANGED, storedDataChangeOf, vizBg, vizPlotBg } from '../state';
import type { MetadataField, NeuronSummary } from '../types/boundary';
import { POPULATION_PALETTE, paletteColor } from '../viz-colors';
import { ensurePlotly } from '../plotly-loader';
import { redrawCanvasCharts } from '../view-shown';
import { drawChart, type ChartExport } from './chart-frame';
import { getPlotConfig } from './plot-config';
import { populationFigureSettings } from './plot-settings';

const MODULE = 'population';

export interface PopulationFilter {
  field: string;
  op: 'is' | 'is_not';
  value: string;
}

export interface PopulationEntry {
  name: string;
  filters: PopulationFilter[];
  neuronIds: number[];
  color: string;
  nameManuallyEdited: boolean;
}

export interface PopulationInfo {
  name: string;
  count: number;
  color: string;
  cumulativeStart: number;
}

export type CompartmentMode = 'whole' | 'per_compartment' | 'merged';

/** A command result after `normalizeKeys`: snake_case keys at every depth. */
type Normalized = Record<string, unknown>;

export interface PopulationResults {
  dissimilarity: Normalized | null;
  mds: Normalized | null;
  hca: Normalized | null;
  comparisons: { i: number; j: number; result: Normalized }[];
  populations: PopulationInfo[];
  /** The neuron ids of the run, population after population. */
  neuronIds: number[];
  populationIds: number[][];
  /** The filters each population was defined by for the run: its members are theirs. */
  populationFilters: PopulationFilter[][];
  /** Why a step gave no result: shown where that result would be. */
  errors?: StepErrors;
}

export interface StepErrors {
  dissimilarity: string | null;
  mds: string | null;
  hca: string | null;
  /** One line per failed pairwise comparison. */
  comparisons: string[];
}

interface FieldDefinition {
  name: string;
  displayName: string;
  enabled: boolean;
}

export interface PopulationState {
  metadataFields: FieldDefinition[];
  populations: PopulationEntry[];
  analysisResults: PopulationResults | null;
  cachedNeurons: NeuronSummary[] | null;
  compartmentMode: CompartmentMode;
  selectedCompartments: string[];
}

const ALL_COMPARTMENTS = ['soma', 'axon', 'basal_dendrite', 'apical_dendrite'];

const BUILT_IN_FIELDS: FieldDefinition[] = [
  { name: 'species', displayName: 'Species', enabled: true },
  { name: 'brain_region', displayName: 'Brain Region', enabled: true },
  { name: 'cell_type', displayName: 'Cell Type', enabled: true },
  { name: 'strain', displayName: 'Strain', enabled: true },
  { name: 'age', displayName: 'Age', enabled: true },
  { name: 'sex', displayName: 'Sex', enabled: true },
];

function newPopulation(index: number): PopulationEntry {
  return {
    name: `Population ${String.fromCharCode(65 + index)}`,
    filters: [],
    neuronIds: [],
    color: paletteColor(index, POPULATION_PALETTE),
    nameManuallyEdited: false,
  };
}

export const populationState: PopulationState = {
  metadataFields: [],
  populations: [newPopulation(0), newPopulation(1)],
  analysisResults: null,
  cachedNeurons: null,
  compartmentMode: 'whole',
  selectedCompartments: [...ALL_COMPARTMENTS],
};

/** Rewrites every key, at every depth, from camelCase to snake_case. */
export function normalizeKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(normalizeKeys);
  if (value === null || typeof value !== 'object') return value;
  const out: Record<string, unknown> = {};
  for (const [key, inner] of Object.entries(value as Record<string, unknown>)) {
    out[key.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`)] = normalizeKeys(inner);
  }
  return out;
}

/** The names of the fields the filters offer. */
function fieldNamesOffered(): Set<string> {
  return new Set(populationState.metadataFields.map((f) => f.name));
}

/**
 * A neuron's value of a metadata field: the list's own property for the fields it carries apart, else
 * the metadata entry under the field's name, else under its camelCase spelling (earlier Data Loaders
 * stored custom fields so) unless that spelling is the name of another field. A field named like
 * another property of the list (a custom "source_file") is never read from that property.
 */
export function neuronFieldValue(neuron: NeuronSummary, field: string, fieldNames: ReadonlySet<string> = fieldNamesOffered()): string {
  return storedFieldValue(neuron, field, otherSpelling({ fieldName: field, isBuiltin: false }, fieldNames));
}

/** Two values a filter cannot tell apart: filters compare without letter case. */
function sameFilterValue(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

/**
 * The distinct non-blank values of a field over the neurons, in locale order. Values that differ in
 * letter case only are one value, as the filters match them: the spelling most neurons have stands
 * for it (of equally many, the first in list order).
 */
export function distinctFieldValues(neurons: NeuronSummary[], field: string): string[] {
  const names = fieldNamesOffered();
  const spellings = new Map<string, Map<string, number>>();
  for (const neuron of neurons) {
    const value = neuronFieldValue(neuron, field, names);
    if (value.trim() === '') continue;
    const key = value.toLowerCase();
    const counts = spellings.get(key) ?? new Map<string, number>();
    counts.set(value, (counts.get(value) ?? 0) + 1);
    spellings.set(key, counts);
  }
  const values = [...spellings.values()].map((counts) => {
    let best = '';
    let most = 0;
    for (const [spelling, count] of counts) {
      if (count > most) [best, most] = [spelling, count];
    }
    return best;
  });
  return values.sort((a, b) => a.localeCompare(b));
}

/** Ids of the neurons (in list order) for which every filter holds, compared without letter case. */
export function matchingNeuronIds(neurons: NeuronSummary[], filters: PopulationFilter[]): number[] {
  if (filters.length === 0) return [];
  const names = fieldNamesOffered();
  return neurons
    .filter((neuron) =>
      filters.every((f) => {
        const equal = sameFilterValue(neuronFieldValue(neuron, f.field, names), f.value);
        return f.op === 'is_not' ? !equal : equal;
      }),
    )
    .map((neuron) => neuron.id);
}

/**
 * The filters that still have a value in the neurons, after a change of the stored neurons; each
 * with the value as the value list now spells it (a filter "rat" stays, as "Rat", when its neurons
 * now read Rat).
 */
export function filtersStillHeld(filters: readonly PopulationFilter[], neurons: NeuronSummary[]): PopulationFilter[] {
  const kept: PopulationFilter[] = [];
  for (const filter of filters) {
    const value = distinctFieldValues(neurons, filter.field).find((v) => sameFilterValue(v, filter.value));
    if (value !== undefined) kept.push({ ...filter, value });
  }
  return kept;
}

function sameMembers(a: readonly number[], b: readonly number[]): boolean {
  if (a.length !== b.length) return false;
  const held = new Set(a);
  return b.every((id) => held.has(id));
}

/**
 * Whether results were computed on other populations than the neurons now give: a population's
 * filters match other neurons (a metadata edit moved one, an import added one, ...).
 */
export function resultsOutdated(results: Pick<PopulationResults, 'populationIds' | 'populationFilters'>, neurons: NeuronSummary[]): boolean {
  return results.populationFilters.some((filters, p) => {
    const now = filters.length === 0 ? [] : matchingNeuronIds(neurons, filters);
    return !sameMembers(now, results.populationIds[p] ?? []);
  });
}

/**
 * The population of every result row. Each row carries the id of its neuron; the ids of the run
 * come population after population, and a neuron listed k times yields the same rows each time, so
 * the rows of one id are shared out evenly among its listings in order. Without ids the rows are
 * taken by position from each population's offset.
 */
export function attributeRows(
  rowIds: readonly number[] | null,
  rowCount: number,
  populations: readonly { ids: readonly number[]; cumulativeStart: number }[],
): number[] {
  const owner = new Array<number>(rowCount).fill(-1);
  if (!rowIds || rowIds.length !== rowCount) {
    populations.forEach((pop, p) => {
      const end = p + 1 < populations.length ? populations[p + 1]!.cumulativeStart : rowCount;
      for (let r = pop.cumulativeStart; r < Math.min(end, rowCount); r++) owner[r] = p;
    });
    return owner;
  }
  const listings = new Map<number, number>();
  for (const pop of populations) for (const id of pop.ids) listings.set(id, (listings.get(id) ?? 0) + 1);
  const rowsOfId = new Map<number, number>();
  for (const id of rowIds) rowsOfId.set(id, (rowsOfId.get(id) ?? 0) + 1);
  let r = 0;
  populations.forEach((pop, p) => {
    for (const id of pop.ids) {
      let take = Math.floor((rowsOfId.get(id) ?? 0) / (listings.get(id) ?? 1));
      while (take > 0 && r < rowCount && rowIds[r] === id) {
        owner[r++] = p;
        take--;
      }
    }
  });
  return owner;
}

/** The compartment of a label: the text inside its final parentheses, or "Unknown". */
export function labelCompartment(label: string): string {
  const match = /\(([^()]*)\)\s*$/.exec(label);
  return match ? match[1]! : 'Unknown';
}

function populationLetter(index: number): string {
  return String.fromCharCode(65 + index);
}

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  text?: string,
  className?: string,
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (className) node.className = className;
  return node;
}

function option(value: string, text: string): HTMLOptionElement {
  const node = document.createElement('option');
  node.value = value;
  node.textContent = text;
  return node;
}

// ---- Neuron list and metadata fields ----

/**
 * The open database's neurons. With no database open there are none: the back end would answer from
 * its default database file, which no other view shows and the user did not open. The read names the
 * database the status found open, as it may wait behind long work that a Close waits for too.
 */
async function neuronList(): Promise<NeuronSummary[]> {
  if (populationState.cachedNeurons) return populationState.cachedNeurons;
  try {
    const status = await invokeCommand('get_database_status');
    populationState.cachedNeurons =
      status.isOpen && status.path
        ? ((await invokeCommand('list_neurons_db', { databasePath: status.path })).neurons ?? [])
        : [];
  } catch (error) {
    log.warn(MODULE, 'Failed to list neurons', { error: errorText(error) });
    populationState.cachedNeurons = [];
  }
  return populationState.cachedNeurons;
}

function readField(raw: unknown): FieldDefinition | null {
  if (raw === null || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const name = (r.fieldName ?? r.field_name) as unknown;
  if (typeof name !== 'string' || name === '') return null;
  const display = (r.displayName ?? r.display_name ?? name) as unknown;
  const enabled = (r.isEnabled ?? r.is_enabled ?? true) as unknown;
  return { name, displayName: String(display), enabled: enabled !== false };
}

async function loadMetadataFields(): Promise<void> {
  try {
    const fields = (await invokeCommand('get_metadata_fields')) as MetadataField[];
    const read = (fields ?? []).map(readField).filter((f): f is FieldDefinition => f !== null);
    if (read.length > 0) populationState.metadataFields = read;
  } catch (error) {
    log.error(MODULE, 'Failed to load metadata fields', { error: errorText(error) });
  }
  if (populationState.metadataFields.length === 0) populationState.metadataFields = [...BUILT_IN_FIELDS];
}

// ---- Population panels ----

function filterRowsOf(index: number): HTMLElement[] {
  const container = document.getElementById(`pop-${index}-filters`);
  return container ? [...container.querySelectorAll<HTMLElement>('.pop-filter-row')] : [];
}

/** What the filter rows of a population show that have a field chosen; a value may not be chosen yet. */
function rowChoices(index: number): PopulationFilter[] {
  const rows: PopulationFilter[] = [];
  for (const row of filterRowsOf(index)) {
    const field = row.querySelector<HTMLSelectElement>('.pop-filter-field')?.value ?? '';
    const op = row.querySelector<HTMLSelectElement>('.pop-filter-op')?.value === 'is_not' ? 'is_not' : 'is';
    const value = row.querySelector<HTMLSelectElement>('.pop-filter-value')?.value ?? '';
    if (field !== '') rows.push({ field, op, value });
  }
  return rows;
}

function filtersFromRows(index: number): PopulationFilter[] {
  return rowChoices(index).filter((row) => row.value !== '');
}

/** Recounts one population from its filter rows and shows the count on its badge. */
export async function updatePopulationCount(index: number): Promise<void> {
  const pop = populationState.populations[index];
  if (!pop) return;
  pop.filters = filtersFromRows(index);
  try {
    pop.neuronIds = pop.filters.length === 0 ? [] : matchingNeuronIds(await neuronList(), pop.filters);
  } catch (error) {
    log.error(MODULE, 'Failed to get matching neurons', { error: errorText(error) });
    pop.neuronIds = [];
  }
  const badge = document.getElementById(`pop-${index}-count`);
  if (badge) badge.textContent = `${pop.neuronIds.length} neurons`;
}

/**
 * Lists the field's values in a value select. The value the select shows once they are read stays
 * chosen, as the list spells it, while the list offers it: a pick made while the neurons were read
 * is kept, and so is the value a redrawn row was given.
 */
async function fillValues(select: HTMLSelectElement, field: string): Promise<void> {
  const values = field === '' ? [] : distinctFieldValues(await neuronList(), field);
  const chosen = select.value;
  select.replaceChildren(option('', 'Select value...'), ...values.map((v) => option(v, v)));
  select.value = values.find((v) => v === chosen) ?? values.find((v) => sameFilterValue(v, chosen)) ?? '';
  select.title = select.value;
}

/**
 * Adds a filter row; given a filter, the row shows it (a redrawn panel keeps its filters), with or
 * without its value chosen.
 */
function addPopulationFilter(index: number, kept?: PopulationFilter): void {
  const container = document.getElementById(`pop-${index}-filters`);
  if (!container) return;
  const row = el('div', undefined, 'pop-filter-row');
  const field = el('select', undefined, 'pop-filter-field');
  field.append(option('', 'Select field...'));
  for (const f of populationState.metadataFields) if (f.enabled) field.append(option(f.name, f.displayName));
  const op = el('select', undefined, 'pop-filter-op');
  op.append(option('is', 'is'), option('is_not', 'is not'));
  const value = el('select', undefined, 'pop-filter-value');
  value.append(option('', 'Select value...'));
  const remove = el('button', 'x', 'btn btn-secondary btn-sm');
  remove.type = 'button';
  remove.title = 'Remove filter';

  field.addEventListener('change', async () => {
    // A value of the field chosen before is no value of this one.
    value.replaceChildren(option('', 'Select value...'));
    value.title = '';
    await fillValues(value, field.value);
    await updatePopulationCount(index);
  });
  // Long values are cut by the select's width; the full text shows on hover.
  value.addEventListener('change', () => (value.title = value.value));
  op.addEventListener('change', () => void updatePopulationCount(index));
  value.addEventListener('change', async () => {
    await updatePopulationCount(index);
    const pop = populationState.populations[index];
    if (pop && !pop.nameManuallyEdited && value.value !== '') {
      pop.name = value.value;
      const input = document.getElementById(`pop-${index}-name`) as HTMLInputElement | null;
      if (input) input.value = value.value;
    }
  });
  remove.addEventListener('click', () => {
    row.remove();
    void updatePopulationCount(index);
  });
  row.append(field, op, value, remove);
  container.append(row);
  if (kept) {
    field.value = kept.field;
    op.value = kept.op;
    // Shown at once, so that a count taken before the list is read finds the filter.
    if (kept.value !== '') {
      value.append(option(kept.value, kept.value));
      value.value = kept.value;
      value.title = kept.value;
    }
    void fillValues(value, kept.field);
  }
}

/**
 * Draws the population panels afresh from the state; `rows` names the filter rows each panel shows
 * (by default its filters).
 */
export function renderPopulations(
  rows: readonly (readonly PopulationFilter[])[] = populationState.populations.map((pop) => pop.filters),
): void {
  const container = document.getElementById('populations-container');
  if (!container) return;
  container.replaceChildren();
  const many = populationState.populations.length > 2;
  populationState.populations.forEach((pop, i) => {
    const panel = el('div', undefined, 'pop-panel');
    const header = el('div', undefined, 'pop-panel-header');
    const title = el('span', `Population ${i + 1}`, 'pop-panel-title');
    title.style.color = pop.color;
    header.append(title);
    if (many) {
      const remove = el('button', 'Remove', 'btn btn-danger btn-sm');
      remove.type = 'button';
      remove.addEventListener('click', () => {
        populationState.populations.splice(i, 1);
        renderPopulations();
      });
      header.append(remove);
    }
    const badge = el('span', `${pop.neuronIds.length} neurons`, 'file-count-badge');
    badge.id = `pop-${i}-count`;
    header.append(badge);

    const label = el('label', 'Name');
    label.htmlFor = `pop-${i}-name`;
    const name = el('input');
    name.type = 'text';
    name.id = `pop-${i}-name`;
    name.value = pop.name;
    name.addEventListener('input', () => {
      pop.name = name.value;
      pop.nameManuallyEdited = true;
    });

    const filters = el('div', undefined, 'pop-filters');
    filters.id = `pop-${i}-filters`;
    const add = el('button', '+ Add Filter', 'btn btn-secondary btn-sm');
    add.type = 'button';
    add.addEventListener('click', () => addPopulationFilter(i));

    panel.append(header, label, name, filters, add);
    container.append(panel);
    // Adding or removing a population redraws every panel: each keeps the filters it had.
    const shown = rows[i] ?? pop.filters;
    if (shown.length === 0) addPopulationFilter(i);
    for (const filter of shown) addPopulationFilter(i, filter);
  });
}

// ---- Running the analysis ----

function selectValue(id: string, fallback: string): string {
  const value = (document.getElementById(id) as HTMLSelectElement | null)?.value ?? '';
  return value === '' ? fallback : value;
}

function setRunStep(text: string): void {
  const step = document.getElementById('pop-run-step');
  if (step) step.textContent = text;
}

async function attempt<T>(
  what: string,
  fields: Record<string, unknown>,
  run: () => Promise<T>,
  failed: (error: string) => void,
): Promise<T | null> {
  try {
    return await run();
  } catch (error) {
    log.warn(MODULE, what, { ...fields, error: errorText(error) });
    failed(errorText(error));
    return null;
  }
}

// Counts the changes of the database; a run begun before the last one shows nothing.
let databaseEpoch = 0;

/** Runs the four population commands over the defined populations and shows their results. */
export async function runPopulationAnalysis(): Promise<void> {
  log.info(MODULE, 'Starting population analysis');
  const button = document.getElementById('run-population-analysis') as HTMLButtonElement | null;
  const epoch = databaseEpoch;
  try {
    const metric = selectValue('pop-distance-metric', 'euclidean');
    const featureSet = selectValue('pop-feature-set', 'all');
    const nDimensions = parseInt(selectValue('pop-mds-dims', '2'), 10) === 3 ? 3 : 2;
    const linkageMethod = selectValue('pop-linkage-method', 'average');
    const whole = populationState.compartmentMode === 'whole';
    const compartmentMode = whole ? null : populationState.compartmentMode;
    const compartmentTypes = whole ? null : [...populationState.selectedCompartments];
    const featureSelection = featureSet === 'all' ? null : featureSet;

    for (let i = 0; i < populationState.populations.length; i++) await updatePopulationCount(i);
    const pops = populationState.populations;
    const names = pops.map((pop, i) => {
      const text = (document.getElementById(`pop-${i}-name`) as HTMLInputElement | null)?.value ?? pop.name;
      return text === '' ? `Population ${populationLetter(i)}` : text;
    });
    if (pops.every((pop) => pop.neuronIds.length === 0)) {
      showAlert('Please define at least one population with matching neurons.');
      return;
    }

    if (button) {
      button.disabled = true;
      button.textContent = 'Running analysis...';
    }
    const runFilters = pops.map((pop) => pop.filters.map((f) => ({ ...f })));
    const neuronIds: number[] = [];
    const infos: PopulationInfo[] = pops.map((pop, i) => {
      const info = { name: names[i]!, count: pop.neuronIds.length, color: pop.color, cumulativeStart: neuronIds.length };
      neuronIds.push(...pop.neuronIds);
      return info;
    });
    const common = { compartmentMode, compartmentTypes };
    const errors: StepErrors = { dissimilarity: null, mds: null, hca: null, comparisons: [] };

    setRunStep('Computing dissimilarity...');
    const dissimilarity = await attempt(
      'Dissimilarity computation failed',
      {},
      () =>
        invokeCommand('compute_population_dissimilarity', {
          neuronIds,
          metric,
          featureSelection,
          normalize: true,
          ...common,
        }),
      (error) => (errors.dissimilarity = error),
    );
    setRunStep('Running MDS...');
    const mds = await attempt(
      'MDS computation failed',
      {},
      () => invokeCommand('perform_population_mds', { neuronIds, nDimensions, metric, featureSelection, ...common }),
      (error) => (errors.mds = error),
    );
    setRunStep('Running HCA...');
    const hca = await attempt(
      'HCA computation failed',
      {},
      () => invokeCommand('perform_population_hca', { neuronIds, linkageMethod, metric, featureSelection, ...common }),
      (error) => (errors.hca = error),
    );
    setRunStep('Comparing populations...');
    const comparisons: PopulationResults['comparisons'] = [];
    for (let i = 0; i < pops.length; i++) {
      for (let j = i + 1; j < pops.length; j++) {
        if (pops[i]!.neuronIds.length === 0 || pops[j]!.neuronIds.length === 0) continue;
        const result = await attempt(
          'Pairwise comparison failed',
          { population1: names[i], population2: names[j] },
          () =>
            invokeCommand('compare_populations_db', {
              population1Ids: pops[i]!.neuronIds,
              population1Name: names[i]!,
              population2Ids: pops[j]!.neuronIds,
              population2Name: names[j]!,
              ...common,
            }),
          (error) => errors.comparisons.push(`${names[i]} vs ${names[j]}: ${error}`),
        );
        if (result) comparisons.push({ i, j, result: normalizeKeys(result) as Normalized });
      }
    }

    if (epoch !== databaseEpoch) {
      log.info(MODULE, 'Population analysis dropped: the database changed while it ran');
      return;
    }
    populationState.analysisResults = {
      dissimilarity: dissimilarity ? (normalizeKeys(dissimilarity) as Normalized) : null,
      mds: mds ? (normalizeKeys(mds) as Normalized) : null,
      hca: hca ? (normalizeKeys(hca) as Normalized) : null,
      comparisons,
      populations: infos,
      neuronIds,
      populationIds: pops.map((pop) => [...pop.neuronIds]),
      populationFilters: runFilters,
      errors,
    };
    if (failedSteps(errors) === 0) log.info(MODULE, 'Population analysis complete');
    else log.error(MODULE, 'Population analysis failed in part', { failedSteps: failedSteps(errors) });
    void displayPopulationResults();
  } catch (error) {
    log.error(MODULE, 'Population analysis failed', { error: errorText(error) });
    showAlert(`Analysis failed: ${errorText(error)}`);
  } finally {
    setRunStep('');
    if (button) {
      button.disabled = false;
      button.textContent = 'Run Analysis';
    }
  }
}

// ---- Showing the results ----

export function failedSteps(errors: StepErrors | undefined): number {
  if (!errors) return 0;
  return [errors.dissimilarity, errors.mds, errors.hca].filter((e) => e !== null).length + errors.comparisons.length;
}

/** A failed step's error, in place of its result and of the line that describes a result. */
function showStepError(container: HTMLElement | null, step: string, error: string, infoId?: string): void {
  const info = infoId ? document.getElementById(infoId) : null;
  if (info) info.textContent = '';
  if (!container) return;
  container.replaceChildren(el('div', `${step} failed: ${error}`, 'pop-step-error'));
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.map((v) => String(v)) : [];
}

function numberOrNull(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function rowNeuronIds(result: Normalized): number[] | null {
  const ids = result.neuron_ids;
  return Array.isArray(ids) && ids.every((id) => typeof id === 'number') ? (ids as number[]) : null;
}

/** The distinct warnings of all results, in order of first appearance, joined by " | ". */
export function collectWarnings(results: PopulationResults): string {
  const seen: string[] = [];
  const sources = [results.dissimilarity, results.mds, results.hca, ...results.comparisons.map((c) => c.result)];
  for (const source of sources) {
    for (const warning of strings(source?.warnings)) if (!seen.includes(warning)) seen.push(warning);
  }
  return seen.join(' | ');
}

export interface WarningGroup {
  text: string;
  /** The warnings the group stands for, in order. */
  members: string[];
}

/**
 * Warnings "<name>: <what>" that say the same of several structures become one line
 * "<count> structures: <what>"; a warning said once, or without a name, stays as it is.
 */
export function groupWarnings(warnings: readonly string[]): WarningGroup[] {
  const byWhat = new Map<string, string[]>();
  for (const warning of warnings) {
    const cut = warning.indexOf(': ');
    const what = cut > 0 ? warning.slice(cut + 2) : warning;
    const list = byWhat.get(what);
    if (list) list.push(warning);
    else byWhat.set(what, [warning]);
  }
  return [...byWhat].map(([what, members]) => ({
    text: members.length > 1 ? `${members.length} structures: ${what}` : members[0]!,
    members,
  }));
}

function showWarnings(results: PopulationResults): void {
  const banner = document.getElementById('pop-warnings-banner');
  if (!banner) return;
  const text = collectWarnings(results);
  banner.replaceChildren();
  banner.style.display = text === '' ? 'none' : 'block';
  if (text === '') return;
  // One line per kind of warning, the names folded away, so the results stay in view.
  for (const group of groupWarnings(text.split(' | '))) {
    if (group.members.length === 1) {
      banner.append(el('div', group.text, 'pop-warning'));
      continue;
    }
    const details = el('details', undefined, 'pop-warning');
    details.append(el('summary', group.text), el('div', group.members.join('\n'), 'pop-warning-members'));
    banner.append(details);
  }
}

function showSummary(results: PopulationResults): void {
  const container = document.getElementById('population-summary-content');
  if (!container) return;
  container.replaceChildren();
  const cards = el('div', undefined, 'pop-cards');
  for (const pop of results.populations) {
    const card = el('div', undefined, 'pop-card');
    card.style.background = `${pop.color}15`;
    const name = el('div', pop.name, 'pop-card-name');
    name.style.color = pop.color;
    const count = el('div');
    count.append(el('strong', String(pop.count)), document.createTextNode(' structures'));
    card.append(name, count);
    cards.append(card);
  }
  container.append(cards);

  if (results.comparisons.length > 0) {
    const block = el('div', undefined, 'pop-metrics');
    block.append(el('h4', 'Pairwise Comparison Metrics'));
    for (const { i, j, result } of results.comparisons) {
      const line = el('p');
      const distance = numberOrNull(result.centroid_distance);
      line.append(
        el('strong', `${results.populations[i]!.name} vs ${results.populations[j]!.name}: `),
        document.createTextNode(`Centroid Distance = ${distance === null ? 'N/A' : distance.toFixed(4)}`),
      );
      block.append(line);
    }
    container.append(block);
  }

  const errors = results.errors;
  for (const line of errors?.comparisons ?? []) container.append(el('div', `Comparison failed: ${line}`, 'pop-step-error'));
  if (errors?.dissimilarity) container.append(el('div', `Dissimilarity failed: ${errors.dissimilarity}`, 'pop-step-error'));

  if (results.dissimilarity) {
    const block = el('div', undefined, 'pop-metrics');
    block.append(el('h4', 'Dissimilarity Statistics'));
    const n = results.dissimilarity.n_samples;
    const matrix = results.dissimilarity.matrix;
    const samples = typeof n === 'number' ? String(n) : Array.isArray(matrix) ? String(matrix.length) : '?';
    block.append(el('p', `Samples: ${samples}`));
    container.append(block);
  }
}

export function effectSizeColor(value: number): string {
  const size = Math.abs(value);
  if (size > 0.8) return '#ef4444';
  if (size > 0.5) return '#f59e0b';
  return '#64748b';
}

function showDiscriminatingFeatures(results: PopulationResults): void {
  const container = document.getElementById('discriminating-features-content');
  if (!container) return;
  container.replaceChildren();
  for (const { i, j, result } of results.comparisons) {
    const top = result.top_discriminating_features;
    if (!Array.isArray(top)) continue;
    container.append(el('h4', `${results.populations[i]!.name} vs ${results.populations[j]!.name}`));
    const table = el('table', undefined, 'pop-features-table');
    const head = el('tr');
    head.append(el('th', 'Feature'), el('th', 'Effect Size'));
    table.append(head);
    for (const pair of top) {
      if (!Array.isArray(pair)) continue;
      const value = typeof pair[1] === 'number' ? pair[1] : NaN;
      const row = el('tr');
      const cell = el('td', value.toFixed(3));
      cell.style.color = effectSizeColor(value);
      row.append(el('td', String(pair[0])), cell);
      table.append(row);
    }
    container.append(table);
  }
}

/** The population charts' camera button writes the figure settings' export size. */
function populationExport(filename: string): ChartExport {
  return {
    filename,
    size: () => ({ width: getPlotConfig().shared.exportWidth, height: getPlotConfig().shared.exportHeight }),
    module: MODULE,
  };
}

function canPlot(container: HTMLElement | null): container is HTMLElement {
  return container !== null && typeof Plotly !== 'undefined';
}

function chartBackground(): { paper_bgcolor: string; plot_bgcolor: string } {
  return { paper_bgcolor: vizBg(), plot_bgcolor: vizPlotBg() };
}

interface RowGroup {
  population: number;
  compartment: string | null;
  rows: number[];
}

/** Result rows grouped by population and, in per-compartment mode, by compartment, in row order. */
export function groupRows(owner: readonly number[], labels: readonly string[], perCompartment: boolean): RowGroup[] {
  const groups: RowGroup[] = [];
  owner.forEach((population, row) => {
    if (population < 0) return;
    const compartment = perCompartment ? labelCompartment(labels[row] ?? '') : null;
    let group = groups.find((g) => g.population === population && g.compartment === compartment);
    if (!group) {
      group = { population, compartment, rows: [] };
      groups.push(group);
    }
    group.rows.push(row);
  });
  return groups.sort((a, b) => a.population - b.population);
}

function traceName(results: PopulationResults, group: RowGroup): string {
  const name = results.populations[group.population]!.name;
  return group.compartment === null ? name : `${name} - ${group.compartment}`;
}

function compartmentSymbol(compartment: string): string {
  return populationFigureSettings().compartmentSymbols[compartment] ?? 'cross';
}

function rowOwners(results: PopulationResults, result: Normalized, rowCount: number, lastEnd: number): number[] {
  const pops = results.populations.map((pop, p) => ({
    ids: results.populationIds[p] ?? [],
    cumulativeStart: pop.cumulativeStart,
  }));
  const owner = attributeRows(rowNeuronIds(result), rowCount, pops);
  if (!rowNeuronIds(result)) for (let r = lastEnd; r < rowCount; r++) owner[r] = -1;
  return owner;
}

function drawMds(results: PopulationResults): Promise<unknown> | void {
  const mds = results.mds;
  const container = document.getElementById('mds-plot-container');
  if (results.errors?.mds) return showStepError(container, 'MDS', results.errors.mds, 'mds-stress-info');
  if (!mds || !canPlot(container)) return;
  const settings = populationFigureSettings();
  const labels = strings(mds.labels);
  const coordinates = Array.isArray(mds.coordinates) ? (mds.coordinates as unknown[][]) : [];
  const threeD = numberOrNull(mds.n_dimensions) === 3;
  const perCompartment = populationState.compartmentMode === 'per_compartment';
  const owner = rowOwners(results, mds, labels.length, labels.length);
  const axis = (row: number, k: number): number | null => numberOrNull(coordinates[row]?.[k]);
  const traces = groupRows(owner, labels, perCompartment).map((group) => {
    const pop = results.populations[group.population]!;
    const trace: Record<string, unknown> = {
      type: threeD ? 'scatter3d' : 'scatter',
      mode: 'markers',
      name: traceName(results, group),
      x: group.rows.map((r) => axis(r, 0)),
      y: group.rows.map((r) => axis(r, 1)),
      text: group.rows.map((r) => labels[r]),
      hoverinfo: 'text+name',
      marker: {
        color: pop.color,
        size: settings.mdsMarkerSize,
        opacity: settings.mdsMarkerOpacity,
        symbol: group.compartment === null ? 'circle' : compartmentSymbol(group.compartment),
      },
    };
    if (threeD) trace.z = group.rows.map((r) => axis(r, 2));
    return trace;
  });
  const layout: Record<string, unknown> = {
    title: 'MDS Projection',
    showlegend: true,
    hovermode: 'closest',
    autosize: true,
    ...chartBackground(),
  };
  if (threeD) {
    layout.scene = { xaxis: { title: 'MDS 1' }, yaxis: { title: 'MDS 2' }, zaxis: { title: 'MDS 3' } };
  } else {
    layout.xaxis = { title: 'MDS 1' };
    layout.yaxis = { title: 'MDS 2' };
  }
  container.replaceChildren();
  const drawn = drawChart(container, traces, layout, populationExport('mds-plot.png'));
  const info = document.getElementById('mds-stress-info');
  const stress = numberOrNull(mds.stress);
  if (info) {
    info.textContent = `Stress: ${stress === null ? 'N/A' : stress.toFixed(4)} (lower is better, < 0.1 is excellent)`;
  }
  return drawn;
}

export interface DendrogramLines {
  x: (number | null)[];
  y: (number | null)[];
  leafOrder: number[];
  maxDistance: number;
}

/** Branch lines of a dendrogram from linkage rows [left, right, distance, size] over n leaves. */
export function dendrogramLines(n: number, linkage: readonly (readonly unknown[])[]): DendrogramLines {
  const children = (node: number): [number, number] | null => {
    const row = linkage[node - n];
    return row ? [Number(row[0]), Number(row[1])] : null;
  };
  const leafOrder: number[] = [];
  const stack = [n + linkage.length - 1];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node < n) {
      leafOrder.push(node);
      continue;
    }
    const kids = children(node);
    if (kids) stack.push(kids[1], kids[0]);
  }
  const xOf = new Map<number, number>();
  leafOrder.forEach((leaf, i) => xOf.set(leaf, i));
  const heightOf = (node: number): number => (node < n ? 0 : Number(linkage[node - n]?.[2] ?? 0));
  const x: (number | null)[] = [];
  const y: (number | null)[] = [];
  let maxDistance = 0;
  linkage.forEach((row, k) => {
    const left = Number(row[0]);
    const right = Number(row[1]);
    const distance = Number(row[2] ?? 0);
    maxDistance = Math.max(maxDistance, distance);
    const lx = xOf.get(left) ?? 0;
    const rx = xOf.get(right) ?? 0;
    x.push(lx, lx, rx, rx, null);
    y.push(heightOf(left), distance, distance, heightOf(right), null);
    xOf.set(n + k, (lx + rx) / 2);
  });
  return { x, y, leafOrder, maxDistance };
}

function drawDendrogram(results: PopulationResults): Promise<unknown> | void {
  const hca = results.hca;
  const container = document.getElementById('dendrogram-container');
  if (results.errors?.hca) return showStepError(container, 'HCA', results.errors.hca, 'hca-info');
  if (!hca || !canPlot(container)) return;
  const labels = strings(hca.labels);
  const linkage = Array.isArray(hca.linkage) ? (hca.linkage as unknown[][]) : [];
  if (labels.length < 2 || linkage.length === 0) return;
  const settings = populationFigureSettings();
  const n = labels.length;
  const lines = dendrogramLines(n, linkage);
  const total = results.populations.reduce((sum, pop) => sum + pop.count, 0);
  const owner = rowOwners(results, hca, n, total);
  const position = new Map<number, number>();
  lines.leafOrder.forEach((leaf, i) => position.set(leaf, i));
  const perCompartment = populationState.compartmentMode === 'per_compartment';

  const traces: Record<string, unknown>[] = [
    {
      type: 'scatter',
      mode: 'lines',
      x: lines.x,
      y: lines.y,
      line: { color: settings.dendrogramLineColor, width: settings.dendrogramLineWidth },
      hoverinfo: 'skip',
      showlegend: false,
    },
  ];
  for (const group of groupRows(owner, labels, perCompartment)) {
    const pop = results.populations[group.population]!;
    const leaves = group.rows.sort((a, b) => (position.get(a) ?? 0) - (position.get(b) ?? 0));
    traces.push({
      type: 'scatter',
      mode: 'markers',
      name: traceName(results, group),
      x: leaves.map((leaf) => position.get(leaf)),
      y: leaves.map(() => 0),
      text: leaves.map((leaf) => labels[leaf]),
      hoverinfo: 'text+name',
      marker: {
        color: pop.color,
        size: settings.dendrogramLeafSize,
        symbol: group.compartment === null ? 'circle' : compartmentSymbol(group.compartment),
      },
    });
  }
  // Leaf labels are the x axis' tick labels, turned upright, one per leaf: Plotly makes room for
  // them below the axis. Centred text under each leaf ran into its neighbours beyond a few dozen
  // leaves; past the container's width the chart grows (the container scrolls sideways), and it
  // grows taller with the longest label.
  const spacing = settings.dendrogramLabelSize + 8;
  const longest = Math.max(...labels.map((label) => label.length));
  const labelRoom = Math.ceil(longest * settings.dendrogramLabelSize * 0.62) + 20;
  container.replaceChildren();
  // The leaves' width, the axis margins and the legend's column beside the plot.
  container.style.minWidth = `${n * spacing + 450}px`;
  container.style.height = `${420 + labelRoom}px`;
  container.parentElement?.classList.add('pop-scroll-x');
  const drawn = drawChart(
    container,
    traces,
    {
      title: 'Hierarchical Clustering Dendrogram',
      showlegend: true,
      hovermode: 'closest',
      xaxis: {
        showgrid: false,
        zeroline: false,
        range: [-0.5, n - 0.5],
        tickmode: 'array',
        tickvals: lines.leafOrder.map((_, i) => i),
        ticktext: lines.leafOrder.map((leaf) => labels[leaf]),
        tickangle: -90,
        tickfont: { size: settings.dendrogramLabelSize },
        automargin: true,
      },
      yaxis: { title: 'Distance', rangemode: 'tozero' },
      margin: { l: 50, r: 50, t: 50, b: 80 },
      ...chartBackground(),
    },
    populationExport('dendrogram.png'),
  );
  const info = document.getElementById('hca-info');
  const correlation = numberOrNull(hca.cophenetic_correlation);
  if (info) {
    info.textContent = `Cophenetic Correlation: ${
      correlation === null ? 'N/A' : correlation.toFixed(4)
    } (closer to 1 means better tree representation)`;
  }
  return drawn;
}

function drawHeatmap(results: PopulationResults): Promise<unknown> | void {
  const dissimilarity = results.dissimilarity;
  const container = document.getElementById('dissimilarity-heatmap-container');
  if (results.errors?.dissimilarity) return showStepError(container, 'Dissimilarity', results.errors.dissimilarity);
  if (!dissimilarity || !canPlot(container)) return;
  const labels = strings(dissimilarity.labels);
  container.replaceChildren();
  return drawChart(
    container,
    [
      {
        type: 'heatmap',
        z: dissimilarity.matrix,
        x: labels,
        y: labels,
        colorscale: populationFigureSettings().heatmapColorscale,
        hoverongaps: false,
      },
    ],
    {
      title: 'Dissimilarity Matrix',
      // Margins grow to the labels (a fixed margin cut them).
      xaxis: { side: 'bottom', tickangle: 45, automargin: true },
      yaxis: { autorange: 'reversed', automargin: true },
      ...chartBackground(),
    },
    populationExport('dissimilarity-matrix.png'),
  );
}

/** Shows the kept results of the last run in the four tabs. */
export async function displayPopulationResults(): Promise<void> {
  const results = populationState.analysisResults;
  if (!results) return;
  showWarnings(results);
  showSummary(results);
  showDiscriminatingFeatures(results);
  await ensurePlotly();
  drawing = Promise.all([drawMds(results), drawDendrogram(results), drawHeatmap(results)]).then(
    () => undefined,
    () => undefined,
  );
  await drawing;
}

// The charts being drawn: the charting library finishes a chart after its call returns, so the
// results are cleared only once they are drawn, lest a late chart come back after the clearing.
let drawing: Promise<void> = Promise.resolve();

// ---- Following the database ----

const RESULT_PLACEHOLDERS: readonly (readonly [string, string])[] = [
  ['population-summary-content', 'Define populations and run analysis to see results.'],
  ['discriminating-features-content', 'Features with largest effect sizes will appear here.'],
  ['mds-plot-container', 'Run analysis to generate MDS plot.'],
  ['dendrogram-container', 'Run analysis to generate dendrogram.'],
  ['dissimilarity-heatmap-container', 'Run analysis to generate heatmap.'],
];

/** The results panel as before the first run. */
function clearPopulationResults(): void {
  populationState.analysisResults = null;
  for (const [id, text] of RESULT_PLACEHOLDERS) {
    const container = document.getElementById(id);
    if (!container) continue;
    if (typeof Plotly !== 'undefined' && container.classList.contains('js-plotly-plot')) Plotly.purge(container);
    container.replaceChildren(el('p', text, 'hint'));
  }
  for (const id of ['mds-stress-info', 'hca-info']) {
    const line = document.getElementById(id);
    if (line) line.textContent = '';
  }
  const banner = document.getElementById('pop-warnings-banner');
  if (banner) {
    banner.replaceChildren();
    banner.style.display = 'none';
  }
}

let followTurn = 0;

/**
 * The stored neurons changed (another database, an import, a metadata edit, a deletion...): results
 * of another database, or naming neurons that are gone, are cleared, and a run under way then is
 * dropped. The populations keep the filters whose values the database still holds; their value lists and
 * counts are the database's now.
 */
async function followDatabase(event: Event): Promise<void> {
  const { kind, removedNeuronIds } = storedDataChangeOf(event);
  if (kind === 'file') return;
  const removed = new Set(removedNeuronIds ?? []);
  if (removedNeuronIds === null || removed.size > 0) databaseEpoch += 1;
  const results = populationState.analysisResults;
  if (removedNeuronIds === null || results?.neuronIds.some((id) => removed.has(id))) await dropResults();
  populationState.cachedNeurons = null;
  if (!initialised) return;
  const turn = ++followTurn;
  const neurons = await neuronList();
  if (turn !== followTurn) return;
  // The rows are read once the neurons are, and the panels drawn before anything else is awaited:
  // what the user picked while the list was read is what the panels keep. A row with its field
  // chosen and no value yet stays so; one with a value stays while that value is stored.
  let moved = false;
  const rows = populationState.populations.map((pop, i) => {
    const kept = rowChoices(i).flatMap((row) => (row.value === '' ? [row] : filtersStillHeld([row], neurons)));
    pop.filters = kept.filter((row) => row.value !== '');
    const members = pop.filters.length === 0 ? [] : matchingNeuronIds(neurons, pop.filters);
    moved ||= !sameMembers(members, pop.neuronIds);
    pop.neuronIds = members;
    return kept;
  });
  renderPopulations(rows);
  // A run under way computes on the members it started with: it shows nothing.
  if (moved) databaseEpoch += 1;
  // Shown results of populations whose members changed are cleared, as after a deletion.
  const shown = populationState.analysisResults;
  if (shown && resultsOutdated(shown, neurons)) await dropResults();
}

/** Clears the shown results once their charts are drawn (a chart finished later would come back). */
async function dropResults(): Promise<void> {
  populationState.analysisResults = null;
  await drawing;
  if (populationState.analysisResults === null) clearPopulationResults();
}

// ---- Opening the view ----

function activateTab(tab: string): void {
  for (const button of document.querySelectorAll<HTMLElement>('#population-view .analysis-tab')) {
    button.classList.toggle('active', button.dataset.tab === tab);
  }
  for (const content of document.querySelectorAll<HTMLElement>('#population-view .tab-content')) {
    content.classList.toggle('active', content.id === `tab-content-${tab}`);
  }
  // A chart drawn while its tab was hidden takes its size now.
  const chart = document.querySelector<HTMLElement>(`#tab-content-${tab} .js-plotly-plot`);
  if (chart && typeof Plotly !== 'undefined') void Plotly.Plots.resize(chart);
  // A tab shown again is drawn again, as a view is: its canvas lost its picture while hidden.
  redrawCanvasCharts(document.getElementById(`tab-content-${tab}`));
}

function wireCompartmentControls(): void {
  const group = document.getElementById('pop-compartment-types-group');
  for (const radio of document.querySelectorAll<HTMLInputElement>('input[name="pop-compartment-mode"]')) {
    radio.addEventListener('change', () => {
      if (!radio.checked) return;
      const mode = radio.value;
      populationState.compartmentMode = mode === 'per_compartment' || mode === 'merged' ? mode : 'whole';
      if (group) group.style.display = populationState.compartmentMode === 'whole' ? 'none' : 'block';
    });
  }
  for (const box of document.querySelectorAll<HTMLInputElement>('input[name="pop-compartment-type"]')) {
    box.addEventListener('change', () => {
      populationState.selectedCompartments = [
        ...document.querySelectorAll<HTMLInputElement>('input[name="pop-compartment-type"]'),
      ]
        .filter((b) => b.checked)
        .map((b) => b.value);
    });
  }
}

let initialised = false;

/** Opens the view; the work is done only the first time after the page has loaded. */
export async function initPopulationComparison(): Promise<void> {
  if (initialised) return;
  initialised = true;
  await loadMetadataFields();
  document.getElementById('run-population-analysis')?.addEventListener('click', () => void runPopulationAnalysis());
  document.getElementById('add-population-btn')?.addEventListener('click', () => {
    populationState.populations.push(newPopulation(populationState.populations.length));
    renderPopulations();
  });
  for (const tab of document.querySelectorAll<HTMLElement>('#population-view .analysis-tab')) {
    tab.addEventListener('click', () => activateTab(tab.dataset.tab ?? 'summary'));
  }
  renderPopulations();
  wireCompartmentControls();
}

if (typeof window !== 'undefined') {
  window.addEventListener(STORED_DATA_CHANGED, (event) => void followDatabase(event));
  window.initPopulationComparison = initPopulationComparison;
  window.populationState = populationState;
}
