// The typed command map: one entry per back-end command, with its argument record and result.
// The typed `invoke` of the bridge checks every call against it at build time.
import type * as B from './boundary';

type Opt<T> = T | null | undefined;
type NoArgs = Record<string, never>;

/** Arguments shared by the database hexplot and curve commands. */
interface DbFilterArgs {
  metric?: Opt<string>;
  compartment?: Opt<string>;
  compartments?: Opt<string[]>;
  compartmentMode?: Opt<string>;
  compartmentTypes?: Opt<string[]>;
  filterSpecies?: Opt<string[]>;
  filterBrainRegion?: Opt<string[]>;
  filterCellType?: Opt<string[]>;
  quadricMode?: Opt<string>;
}

interface PathWeights {
  wLength?: Opt<number>;
  wStraightness?: Opt<number>;
  wCentrality?: Opt<number>;
  wRadius?: Opt<number>;
}

interface PopulationArgs {
  compartmentMode?: Opt<string>;
  compartmentTypes?: Opt<string[]>;
}

interface MetadataFieldArgs {
  displayName: string;
  fieldType: string;
  isEnabled: boolean;
  isRequired: boolean;
  displayOrder: number;
  options?: Opt<string[]>;
  defaultValue?: Opt<string>;
  description?: Opt<string>;
}

interface Cmd<A, R> {
  args: A;
  result: R;
}

export interface CommandMap {
  // Logging
  export_logs: Cmd<{ customPath?: Opt<string> }, string>;
  get_log_level: Cmd<NoArgs, string>;
  get_log_path: Cmd<NoArgs, string>;
  get_log_retention: Cmd<NoArgs, number>;
  get_recent_logs: Cmd<{ count: number; levelFilter?: Opt<string> }, string[]>;
  log_from_frontend: Cmd<{ level: string; module: string; message: string }, null>;
  set_log_level: Cmd<{ level: string }, null>;
  set_log_retention: Cmd<{ days: number }, null>;

  // Morphology model and file formats
  check_self_intersections: Cmd<{ swcPath: string }, boolean>;
  compute_dendrite_eigenvalues: Cmd<
    { swcPath: string; compartment?: Opt<string>; quadricMode?: Opt<string> },
    B.EigenvalueData
  >;
  find_intersecting_edges: Cmd<{ swcPath: string }, B.IntersectionInfo[]>;
  load_compartment_structure: Cmd<{ swcPath: string; compartmentType: string }, B.DendriteData>;
  load_neuron_structure: Cmd<{ swcPath: string }, B.NeuronData>;
  load_swc_structure: Cmd<{ swcPath: string }, B.DendriteData>;
  process_swc_directory: Cmd<{ directoryPath: string }, B.DirectoryProcessResult>;
  save_image: Cmd<{ imageData: string; defaultFilename: string }, boolean>;
  update_vertex_position_and_save: Cmd<
    { filePath: string; vertexId: B.VertexId; newX: number; newY: number; newZ: number },
    boolean
  >;

  // Neuron database
  bulk_delete_neurons_from_db: Cmd<{ neuronIds: number[] }, number>;
  check_duplicate_neurons: Cmd<NoArgs, B.DuplicateCheckResult>;
  // `databasePath`: the database the page shows; nothing is read when another one is open.
  check_evolving_quadrics: Cmd<{ databasePath?: Opt<string> }, B.EvolvingQuadricCheck>;
  clear_database_changes: Cmd<NoArgs, null>;
  close_database: Cmd<NoArgs, null>;
  compute_eigenvalues_from_db: Cmd<{ structureId: number; quadricMode?: Opt<string> }, B.EigenvalueData>;
  create_database_file: Cmd<NoArgs, string | null>;
  create_metadata_field: Cmd<MetadataFieldArgs & { fieldName: string }, B.MetadataField>;
  delete_metadata_field: Cmd<{ id: number }, null>;
  delete_neuron_from_db: Cmd<{ neuronId: number }, boolean>;
  get_database_path: Cmd<NoArgs, string>;
  get_database_status: Cmd<NoArgs, B.DatabaseStatus>;
  get_metadata_fields: Cmd<NoArgs, B.MetadataField[]>;
  get_neuron_structures: Cmd<{ neuronId: number }, B.StructureInfo[]>;
  import_directory_to_db: Cmd<
    { directoryPath: string; includeSubdirectories?: Opt<boolean> },
    B.ImportDirectoryResult
  >;
  // `databasePath`: the database the page shows; nothing is stored when another one is open.
  import_swc_files_to_db: Cmd<{ filePaths: string[]; databasePath?: Opt<string> }, B.ImportDirectoryResult>;
  // `databasePath`: as for check_evolving_quadrics.
  list_neurons_db: Cmd<{ databasePath?: Opt<string> }, B.ListNeuronsResult>;
  load_directory_to_memory: Cmd<
    { directoryPath: string; includeSubdirectories?: Opt<boolean> },
    B.ImportDirectoryResult
  >;
  load_structure_from_db: Cmd<{ structureId: number }, B.DbStructureData>;
  merge_database_execute: Cmd<{ request: B.MergeRequest }, B.MergeResult>;
  merge_database_scan: Cmd<{ sourcePath: string }, B.MergeScanResult>;
  open_database: Cmd<{ dbPath: string }, null>;
  recompute_evolving_quadrics: Cmd<
    PathWeights & { criterion?: Opt<string>; force?: Opt<boolean>; quadricMode?: Opt<string> },
    B.RecomputeEvolvingResult
  >;
  relocate_source_files: Cmd<{ newBaseDirectory: string; recursive?: Opt<boolean> }, B.RelocateResult>;
  resolve_duplicate_neurons: Cmd<{ keepNeuronIds: number[]; deleteNeuronIds: number[] }, number>;
  save_database_as: Cmd<NoArgs, string | null>;
  select_database_file: Cmd<NoArgs, string | null>;
  toggle_metadata_field: Cmd<{ id: number; enable: boolean }, null>;
  update_metadata_field: Cmd<MetadataFieldArgs & { id: number }, B.MetadataField>;
  update_neuron_metadata: Cmd<{ neuronId: number; metadata: Record<string, string | null> }, boolean>;

  // Analysis commands
  analyse_subtree: Cmd<
    { swcPath: string; vertexId: B.VertexId; compartment?: Opt<string> },
    B.SubtreeAnalysisResult
  >;
  compare_neurons: Cmd<{ swcPath1: string; swcPath2: string }, B.NeuronComparisonResult>;
  compute_evolving_quadric: Cmd<
    { swcPath: string; compartment?: Opt<string>; reverse?: Opt<boolean>; quadricMode?: Opt<string> },
    B.EvolvingQuadricResult
  >;
  compute_lmeasure_metrics: Cmd<{ swcPath: string; compartment?: Opt<string> }, B.LMeasureResult>;
  compute_path_decomposition: Cmd<
    PathWeights & { swcPath: string; criterion?: Opt<string>; compartment?: Opt<string> },
    B.PathDecompositionResult
  >;
  compute_sholl_analysis: Cmd<
    { swcPath: string; stepSize?: Opt<number>; maxRadius?: Opt<number>; compartment?: Opt<string> },
    B.ShollAnalysisResult
  >;
  compute_tortuosity: Cmd<{ swcPath: string; compartment?: Opt<string> }, B.TortuosityAnalysisResult>;
  detect_file_format: Cmd<{ filePath: string }, 'Swc' | 'NeurolucidaAsc' | 'Json' | 'Unknown'>;
  export_to_csv: Cmd<{ swcPath: string; outputPath: string }, boolean>;
  extract_morphology_features: Cmd<
    { swcPath: string; compartment?: Opt<string> },
    B.MorphologyFeaturesResult
  >;
  get_colored_vertices: Cmd<{ swcPath: string; metric: string }, B.ColoredVertexData[]>;
  load_asc_structure: Cmd<{ ascPath: string }, B.DendriteData>;
  validate_morphology: Cmd<
    { swcPath: string; strict: boolean; compartment?: Opt<string> },
    B.ValidationReportData
  >;

  // Import and file access
  add_import_batch: Cmd<
    { directoryPath: string; recursive?: Opt<boolean>; defaultMetadata?: Opt<B.ExtractedMetadata> },
    B.AddBatchResult
  >;
  add_multiple_import_batches: Cmd<{ directories: string[]; recursive?: Opt<boolean> }, B.AddBatchResult[]>;
  analyse_swc_file: Cmd<{ filePath: string }, B.SwcAnalysisResult>;
  cancel_operation: Cmd<NoArgs, boolean>;
  clear_import_batches: Cmd<NoArgs, boolean>;
  get_import_batches: Cmd<NoArgs, B.ImportBatch[]>;
  get_loaded_files: Cmd<NoArgs, B.LoadedFile[]>;
  import_files: Cmd<{ request: B.ImportFilesRequest; databasePath?: Opt<string> }, B.ImportFilesResult>;
  list_swc_files: Cmd<{ directoryPath: string; includeSubdirectories?: Opt<boolean> }, string[]>;
  load_directory: Cmd<{ directoryPath: string; recursive?: Opt<boolean> }, B.LoadDirectoryResult>;
  load_preset_file: Cmd<NoArgs, string | null>;
  preview_metadata: Cmd<{ patterns: B.MetadataPattern[] }, B.MetadataPreview[]>;
  remove_import_batch: Cmd<{ batchId: string }, boolean>;
  save_preset_file: Cmd<{ content: string; defaultName?: Opt<string> }, string | null>;
  select_csv_file: Cmd<NoArgs, string | null>;
  select_directory: Cmd<NoArgs, string | null>;
  select_multiple_directories: Cmd<NoArgs, string[]>;
  select_swc_file: Cmd<NoArgs, string | null>;
  select_swc_files: Cmd<NoArgs, string[] | null>;
  unload_directory: Cmd<NoArgs, boolean>;
  update_batch_metadata: Cmd<{ batchId: string; metadata: B.ExtractedMetadata }, boolean>;

  // Plots
  generate_dendrogram: Cmd<{ swcPath: string; compartment?: Opt<string> }, B.DendrogramResult>;
  generate_plot: Cmd<{ config: B.PlotConfig }, B.PlotResult>;
  get_directory_hexplot: Cmd<
    {
      directory: string;
      metric?: Opt<string>;
      quadricType?: Opt<string>;
      recursive?: Opt<boolean>;
      showIntersection?: Opt<boolean>;
      quadricMode?: Opt<string>;
    },
    B.DirectoryHexplotResult
  >;
  get_hex_boxplot_from_db: Cmd<
    {
      metric?: Opt<string>;
      quadricType?: Opt<string>;
      filterSpecies?: Opt<string[]>;
      filterBrainRegion?: Opt<string[]>;
      filterCellType?: Opt<string[]>;
      compartments?: Opt<string[]>;
      compartmentMode?: Opt<string>;
    },
    B.HexBoxPlotResult
  >;
  get_hexplot_curves_from_db: Cmd<DbFilterArgs, B.PersistentCurvesResult>;
  get_hexplot_from_db: Cmd<
    DbFilterArgs & { quadricType?: Opt<string>; showIntersection?: Opt<boolean> },
    B.DbHexplotResult
  >;
  get_interactive_hexplot: Cmd<{ config: B.PlotConfig }, B.InteractivePlotResult>;
  get_path_curves_from_db: Cmd<DbFilterArgs & PathWeights & { criterion: string }, B.PathCurvesResult>;
  load_csv_info: Cmd<{ csvPath: string }, B.CsvInfo>;

  // Population comparison
  compare_ellipsoids_db: Cmd<
    { structureId1: number; structureId2: number; metric?: Opt<string>; quadricType?: Opt<string> },
    B.EllipsoidComparisonResultData
  >;
  compare_populations_db: Cmd<
    PopulationArgs & {
      population1Ids: number[];
      population1Name: string;
      population2Ids: number[];
      population2Name: string;
    },
    B.PopulationComparisonResultData
  >;
  compute_ellipsoid_dissimilarity_db: Cmd<
    { structureIds: number[]; metric?: Opt<string>; quadricType?: Opt<string> },
    B.DissimilarityMatrixResult
  >;
  compute_population_dissimilarity: Cmd<
    PopulationArgs & {
      neuronIds: number[];
      metric?: Opt<string>;
      featureSelection?: Opt<string>;
      normalize?: Opt<boolean>;
    },
    B.DissimilarityMatrixResult
  >;
  get_population_summary: Cmd<PopulationArgs & { neuronIds: number[]; name: string }, B.PopulationSummaryData>;
  perform_population_hca: Cmd<
    PopulationArgs & {
      neuronIds: number[];
      linkageMethod?: Opt<string>;
      metric?: Opt<string>;
      featureSelection?: Opt<string>;
    },
    B.HCAResultData
  >;
  perform_population_mds: Cmd<
    PopulationArgs & {
      neuronIds: number[];
      nDimensions?: Opt<number>;
      metric?: Opt<string>;
      featureSelection?: Opt<string>;
      useSmacof?: Opt<boolean>;
    },
    B.MDSResultData
  >;
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]['args'];
export type CommandResult<K extends CommandName> = CommandMap[K]['result'];

/** Every command name, for checks that walk the whole map. */
export const COMMAND_NAMES = [
  'export_logs', 'get_log_level', 'get_log_path', 'get_log_retention', 'get_recent_logs',
  'log_from_frontend', 'set_log_level', 'set_log_retention',
  'check_self_intersections', 'compute_dendrite_eigenvalues', 'find_intersecting_edges',
  'load_compartment_structure', 'load_neuron_structure', 'load_swc_structure',
  'process_swc_directory', 'save_image', 'update_vertex_position_and_save',
  'bulk_delete_neurons_from_db', 'check_duplicate_neurons', 'check_evolving_quadrics',
  'clear_database_changes', 'close_database', 'compute_eigenvalues_from_db', 'create_database_file',
  'create_metadata_field', 'delete_metadata_field', 'delete_neuron_from_db', 'get_database_path',
  'get_database_status', 'get_metadata_fields', 'get_neuron_structures', 'import_directory_to_db',
  'import_swc_files_to_db', 'list_neurons_db', 'load_directory_to_memory', 'load_structure_from_db',
  'merge_database_execute', 'merge_database_scan', 'open_database', 'recompute_evolving_quadrics',
  'relocate_source_files', 'resolve_duplicate_neurons', 'save_database_as', 'select_database_file',
  'toggle_metadata_field', 'update_metadata_field', 'update_neuron_metadata',
  'analyse_subtree', 'compare_neurons', 'compute_evolving_quadric', 'compute_lmeasure_metrics',
  'compute_path_decomposition', 'compute_sholl_analysis', 'compute_tortuosity', 'detect_file_format',
  'export_to_csv', 'extract_morphology_features', 'get_colored_vertices', 'load_asc_structure',
  'validate_morphology',
  'add_import_batch', 'add_multiple_import_batches', 'analyse_swc_file', 'cancel_operation',
  'clear_import_batches', 'get_import_batches', 'get_loaded_files', 'import_files', 'list_swc_files',
  'load_directory', 'load_preset_file', 'preview_metadata', 'remove_import_batch', 'save_preset_file',
  'select_csv_file', 'select_directory', 'select_multiple_directories', 'select_swc_file',
  'select_swc_files', 'unload_directory', 'update_batch_metadata',
  'generate_dendrogram', 'generate_plot', 'get_directory_hexplot', 'get_hex_boxplot_from_db',
  'get_hexplot_curves_from_db', 'get_hexplot_from_db', 'get_interactive_hexplot',
  'get_path_curves_from_db', 'load_csv_info',
  'compare_ellipsoids_db', 'compare_populations_db', 'compute_ellipsoid_dissimilarity_db',
  'compute_population_dissimilarity', 'get_population_summary', 'perform_population_hca',
  'perform_population_mds',
] as const satisfies readonly CommandName[];

// Build-time check that the list above names every command of the map and nothing else.
type Missing = Exclude<CommandName, (typeof COMMAND_NAMES)[number]>;
const everyCommandListed: [Missing] extends [never] ? true : Missing = true;
void everyCommandListed;
