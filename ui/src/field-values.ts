// A stored neuron's value of a metadata field, as every view that shows or filters by one reads it:
// the metadata editor of stored neurons and the population filters.
import type { MetadataField, NeuronSummary } from './types/boundary';

/** "brain_region" -> "brainRegion". */
export function camelCase(fieldName: string): string {
  return fieldName.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
}

/**
 * The fields whose value the neuron list carries as a property of its own: the name and species
 * columns, the brain region column, and the entries it lifts out of the metadata object. Every other
 * field is read from the metadata object under its own key, also one named like another property of
 * the list (a custom "source_file", "date_imported" or "metadata" is not the file path, the import
 * time or the metadata text).
 */
const LISTED: Readonly<Record<string, keyof NeuronSummary>> = {
  name: 'name',
  species: 'species',
  brain_region: 'brainRegion',
  cell_type: 'cellType',
  strain: 'strain',
  age: 'age',
};

/**
 * The other key under which a custom field's value may be stored: its camelCase spelling, under
 * which earlier Data Loaders stored what was typed there ("experimentId" for experiment_id). None for
 * built-in fields, which have always had one key, for a name without another spelling, and for a
 * spelling that is itself the name of a shown field (it is that field's own key).
 */
export function otherSpelling(field: Pick<MetadataField, 'fieldName' | 'isBuiltin'>, shownNames: ReadonlySet<string>): string | null {
  if (field.isBuiltin) return null;
  const camel = camelCase(field.fieldName);
  return camel !== field.fieldName && !shownNames.has(camel) ? camel : null;
}

/**
 * Sets an entry under a field's own name. A field may have any name the back end accepts, and plain
 * assignment does not store every one of them: `entries["__proto__"] = value` changes (or leaves)
 * the object's prototype instead, and the entry never reaches the JSON sent to the back end.
 */
export function putEntry<T>(entries: Record<string, T>, key: string, value: T): void {
  Object.defineProperty(entries, key, { value, enumerable: true, writable: true, configurable: true });
}

/**
 * The entry an object holds under a field's own name, never one it inherits (a field named
 * "constructor" or "__proto__" that has no entry has no value).
 */
export function ownEntry<T>(entries: Readonly<Record<string, T>> | null | undefined, key: string): T | undefined {
  return entries && Object.hasOwn(entries, key) ? entries[key] : undefined;
}

function metadataObject(text: string | undefined): Record<string, unknown> {
  if (!text) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    // Metadata that is not JSON counts as empty.
    return {};
  }
}

/**
 * A neuron's current value of a field: the list's own property for the fields it carries apart
 * (LISTED), else the metadata entry under the field's name, else under `other` (the field's other
 * spelling, see otherSpelling), else "". An entry that is not a text shows as its JSON text.
 */
export function storedFieldValue(neuron: NeuronSummary, fieldName: string, other: string | null = null): string {
  const listed = Object.hasOwn(LISTED, fieldName) ? LISTED[fieldName] : undefined;
  if (listed) {
    const own = neuron[listed];
    if (typeof own === 'string' && own !== '') return own;
  }
  const entries = metadataObject(neuron.metadata);
  for (const key of other ? [fieldName, other] : [fieldName]) {
    if (!Object.hasOwn(entries, key)) continue;
    const value = entries[key];
    if (value === undefined || value === null || value === '') continue;
    return typeof value === 'string' ? value : JSON.stringify(value);
  }
  return '';
}
