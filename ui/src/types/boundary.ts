// Records that cross the command boundary, mirroring the back end's JSON (camelCase keys).
// Optional members that the back end writes as null are `T | null`; members that it leaves out
// when absent are optional (`?`). 128-bit vertex ids are decimal text and are never parsed.

export type Triple = [number, number, number];
export type Matrix3 = [Triple, Triple, Triple];
/** A 128-bit vertex id as decimal text. */
export type VertexId = string;

// ---- Trees and quadrics ----

export interface VertexData {
  x: number;
  y: number;
  z: number;
  id: VertexId;
  parentId: VertexId | null;
  isRoot: boolean;
  isLeaf: boolean;
  isBranchPoint: boolean;
  nChildren: number;
  pathDistance: number | null;
  degree: number | null;
  radius: number | null;
}

export interface EdgeData {
  vertex1Id: VertexId;
  vertex2Id: VertexId;
}

export interface DendriteData {
  vertices: VertexData[];
  edges: EdgeData[];
}

export interface QuadricInfoData {
  matrix: Matrix3;
  eigenvalues: Triple;
  trace: number;
  frobeniusNorm: number;
  anisotropy: number;
  planarity: number;
  linearity: number;
}

export interface QuadricEigenvalueInfo {
  eigenvalues: Triple;
  normalizedEigenvalues: Triple;
  anisotropy: number;
  planarity: number;
  linearity: number;
  trace: number;
}

export interface EigenvalueData {
  eigenvalues: Triple;
  anisotropy: number;
  planarity: number;
  linearity: number;
  trace: number;
  nodeQuadric: QuadricEigenvalueInfo;
  edgeQuadric: QuadricEigenvalueInfo;
}

export interface SubtreeVertexData {
  id: VertexId;
  x: number;
  y: number;
  z: number;
  isRoot: boolean;
  isLeaf: boolean;
  isBranchPoint: boolean;
  pathDistance: number | null;
}

export interface SubtreeEdgeData {
  vertex1Id: VertexId;
  vertex2Id: VertexId;
  length: number;
}

export type CompartmentDisplayName = 'Soma' | 'Axon' | 'Basal Dendrite' | 'Apical Dendrite';
export type CompartmentShortName = 'Soma' | 'Axon' | 'Basal' | 'Apical';

export interface CompartmentData {
  dendriteType: CompartmentDisplayName;
  numVertices: number;
  numEdges: number;
  numLeaves: number;
  numBranchPoints: number;
  totalLength: number;
  nodeQuadric: QuadricInfoData | null;
  edgeQuadric: QuadricInfoData | null;
}

export interface NeuronData {
  availableTypes: CompartmentShortName[];
  compartments: CompartmentData[];
}

export interface DendriteSummary {
  fileName: string;
  numVertices: number;
  numEdges: number;
  numLeaves: number;
  numBranchPoints: number;
  totalLength: number;
}

export interface DirectoryProcessResult {
  totalFiles: number;
  successful: number;
  failed: number;
  dendriteSummaries: DendriteSummary[];
  errors: string[];
}

export interface IntersectionInfo {
  edge1Index: number;
  edge2Index: number;
  edge1Vertex1: VertexId;
  edge1Vertex2: VertexId;
  edge2Vertex1: VertexId;
  edge2Vertex2: VertexId;
  intersectionX: number | null;
  intersectionY: number | null;
  intersectionZ: number | null;
}

// ---- Neuron database ----

export interface NeuronSummary {
  id: number;
  name: string;
  sourceFile: string | null;
  sourceFileExists: boolean;
  dateImported: string | null;
  species: string | null;
  brainRegion: string | null;
  cellType: string | null;
  strain: string | null;
  age: string | null;
  numStructures: number;
  totalVertices: number;
  totalEdges: number;
  /** Vertices of the whole tree alone (0 without one); totalVertices also counts the compartments. */
  wholeTreeVertices: number;
  /** The stored metadata JSON text; left out when the column is NULL. */
  metadata?: string;
}

export interface ListNeuronsResult {
  success: boolean;
  neurons: NeuronSummary[];
  totalNeurons: number;
  totalStructures: number;
  error: string | null;
}

export interface ImportDirectoryResult {
  success: boolean;
  importedCount: number;
  skippedCount: number;
  skipped: string[];
  failedCount: number;
  errors: string[];
  error: string | null;
  isInMemory: boolean;
}

export interface DuplicateNeuronInfo {
  id: number;
  isActive: boolean;
  dateImported: string | null;
  sourceFile: string | null;
  species: string | null;
  brainRegion: string | null;
}

export interface DuplicateGroup {
  name: string;
  neurons: DuplicateNeuronInfo[];
}

export interface DuplicateCheckResult {
  success: boolean;
  duplicateGroups: DuplicateGroup[];
  totalDuplicates: number;
}

export interface RecomputeEvolvingResult {
  success: boolean;
  structuresProcessed: number;
  structuresWithData: number;
  error: string | null;
  neuronsFound: number;
  totalStructures: number;
  skippedExisting: number;
}

export interface EvolvingQuadricCheck {
  hasMissingData: boolean;
  missingCount: number;
}

export interface PqProgress {
  current: number;
  total: number;
  currentNeuron: string;
  phase: 'skipping' | 'computing' | 'decomposing paths';
}

/**
 * Event "database-changed": another database replaced the open one, or it was closed (`path` null).
 * Sent to every open page, before any answer read from the new database.
 */
export interface DatabaseChanged {
  change: 'open' | 'create' | 'save_as' | 'close' | 'load_directory';
  path: string | null;
  isInMemory: boolean;
}

/** Event "file-saved": a file was rewritten (a vertex moved and saved), named as the save was given it. */
export interface FileSaved {
  path: string;
}

export interface RelocateResult {
  success: boolean;
  resolvedCount: number;
  /** Of the resolved, those re-pointed by this call (the others were in place). */
  relocatedCount?: number;
  unresolvedCount: number;
  totalCount: number;
  unresolvedNames: string[];
  error: string | null;
}

export interface DatabaseStatus {
  isOpen: boolean;
  path: string | null;
  isInMemory: boolean;
  hasUnsavedChanges: boolean;
  neuronCount: number | null;
}

export interface StructureInfo {
  id: number;
  name: string;
  structureType: string | null;
  numVertices: number;
  numEdges: number;
}

export interface DbStructureData {
  vertices: VertexData[];
  edges: EdgeData[];
  structureName: string;
  neuronName: string;
  sourceFile: string | null;
}

export interface MetadataField {
  id: number;
  fieldName: string;
  displayName: string;
  fieldType: string;
  isEnabled: boolean;
  isRequired: boolean;
  isBuiltin: boolean;
  displayOrder: number;
  options?: string[] | null;
  defaultValue?: string | null;
  description?: string | null;
}

export interface MergeConflict {
  neuronName: string;
  sourceId: number;
  targetId: number;
}

export interface MergeScanResult {
  conflicts: MergeConflict[];
  nonConflictingCount: number;
}

export type MergeResolution = 'keepExisting' | 'replace' | 'keepBoth';

export interface ConflictResolution {
  neuronName: string;
  resolution: MergeResolution;
}

export interface MergeRequest {
  sourcePath: string;
  resolutions: ConflictResolution[];
}

export interface MergeResult {
  success: boolean;
  importedCount: number;
  replacedCount: number;
  skippedCount: number;
  errors: string[];
}

// ---- Analysis commands ----

export interface ShollBinData {
  radius: number;
  intersections: number;
  cumulativeLength: number;
}

export interface ShollAnalysisResult {
  center: Triple;
  stepSize: number;
  bins: ShollBinData[];
  maxIntersections: number;
  criticalRadius: number;
  enclosingRadius: number;
  regressionCoefficient: number;
  areaUnderCurve: number;
}

export interface LMeasureResult {
  nStems: number;
  nBifurcations: number;
  nTerminals: number;
  totalLength: number;
  maxEuclideanDistance: number;
  maxPathDistance: number;
  maxBranchOrder: number;
  avgBranchOrder: number;
  avgBifurcationAngle: number;
  avgLocalBifurcationAngle: number;
  avgRemoteBifurcationAngle: number;
  avgPartitionAsymmetry: number;
  avgContraction: number;
  hausdorffDimension: number;
}

export interface EvolvingQuadricResult {
  timeSteps: number[];
  eigenvalues: Triple[];
  eigenvectors: [Triple, Triple, Triple][];
  maxPathDistance: number;
  numVertices: number;
  numEdges: number;
}

export interface TortuosityResultData {
  startId: VertexId;
  endId: VertexId;
  pathLength: number;
  euclideanDistance: number;
  tortuosity: number;
}

export interface TortuosityAnalysisResult {
  branches: TortuosityResultData[];
  averageTortuosity: number;
}

export interface MorphologyFeaturesResult {
  nVertices: number;
  nEdges: number;
  nBranchPoints: number;
  nTerminals: number;
  nStems: number;
  totalLength: number | null;
  avgBranchLength: number | null;
  maxBranchLength: number | null;
  maxEuclideanDistance: number | null;
  maxPathDistance: number | null;
  maxBranchOrder: number;
  avgBranchOrder: number | null;
  avgBifurcationAngle: number | null;
  avgTortuosity: number | null;
  shollMaxIntersections: number;
  shollCriticalRadius: number | null;
  shollEnclosingRadius: number | null;
  persistenceNFeatures: number;
  persistenceTotal: number | null;
  persistenceMax: number | null;
  featureVector: (number | null)[];
  featureNames: string[];
}

export interface SubtreeAnalysisResult {
  rootId: VertexId;
  nVertices: number;
  nEdges: number;
  nLeaves: number;
  nBranchPoints: number;
  totalLength: number;
  avgEdgeLength: number;
  maxPathDistance: number;
  depth: number;
  partitionAsymmetry: number | null;
  strahlerNumber: number | null;
  nodeQuadricEigenvalues: Triple | null;
  edgeQuadricEigenvalues: Triple | null;
  vertices: SubtreeVertexData[];
  edges: SubtreeEdgeData[];
}

export type ValidationSeverity = 'Info' | 'Warning' | 'Error' | 'Critical';

export interface ValidationIssueData {
  category: string;
  severity: ValidationSeverity;
  message: string;
  vertexIds: VertexId[];
  location: [number | null, number | null, number | null] | null;
}

export interface ValidationReportData {
  isValid: boolean;
  nErrors: number;
  nWarnings: number;
  nVertices: number;
  nEdges: number;
  nRoots: number;
  nDisconnectedComponents: number;
  nDuplicatePoints: number;
  nZeroLengthEdges: number;
  issues: ValidationIssueData[];
}

export interface NeuronComparisonResult {
  nVertices1: number;
  nVertices2: number;
  totalLength1: number;
  totalLength2: number;
  nBranchPoints1: number;
  nBranchPoints2: number;
  nTerminals1: number;
  nTerminals2: number;
  maxPathDistance1: number;
  maxPathDistance2: number;
  avgTortuosity1: number;
  avgTortuosity2: number;
  comparisonSvg: string;
}

export interface DecompositionPathData {
  vertexIds: VertexId[];
  nVertices: number;
  nEdges: number;
  pathLength: number;
  isMaximal: boolean;
  parentPathIndex: number | null;
  eigenvalues: Triple;
  anisotropy: number;
  linearity: number;
  planarity: number;
}

export interface PathDecompositionResult {
  paths: DecompositionPathData[];
  nPaths: number;
  criterion: string;
  maximalPathLength: number;
  totalLength: number;
}

export interface ColoredVertexData {
  vertexId: VertexId;
  x: number;
  y: number;
  z: number;
  color: string;
  metricValue: number;
}

// ---- Import and file access ----

export interface ExtractedMetadata {
  species?: string | null;
  brainRegion?: string | null;
  cellType?: string | null;
  strain?: string | null;
  age?: string | null;
  filename?: string | null;
  extra: Record<string, string>;
}

export interface LoadedFile {
  id: string;
  path: string;
  relativePath: string;
  name: string;
  parsed: boolean;
  parseError?: string | null;
  vertexCount?: number | null;
  edgeCount?: number | null;
  batchId?: string | null;
}

export interface ImportBatch {
  id: string;
  directoryPath: string;
  name: string;
  recursive: boolean;
  fileCount: number;
  parsedCount: number;
  defaultMetadata: ExtractedMetadata;
}

export interface AddBatchResult {
  success: boolean;
  batch: ImportBatch | null;
  files: LoadedFile[];
  error: string | null;
  /** Files of the folder that are not in `files` (ASC files), each with the reason. */
  leftOut?: { relativePath: string; reason: string }[];
}

export interface MetadataPattern {
  id: string;
  name: string;
  pattern: string;
  priority: number;
}

export interface MetadataPreview {
  fileId: string;
  filePath: string;
  matchedPattern: string | null;
  metadata: ExtractedMetadata;
}

export interface ImportFilesRequest {
  fileIds: string[];
  metadataOverrides?: Record<string, ExtractedMetadata>;
  globalMetadata?: ExtractedMetadata;
}

export interface ImportFilesResult {
  success: boolean;
  importedCount: number;
  skippedCount: number;
  errorCount: number;
  errors: string[];
}

export interface ImportProgress {
  current: number;
  total: number;
  currentFile: string;
  status: 'importing' | 'complete' | 'cancelled';
  phase: 'computing_quadrics' | 'storing' | 'complete' | 'cancelled';
}

export interface LoadProgress {
  current: number;
  total: number;
  phase: 'scanning' | 'parsing' | 'complete' | 'cancelled';
  currentFile: string;
}

export interface LoadDirectoryResult {
  success: boolean;
  rootPath: string | null;
  files: LoadedFile[];
  totalCount: number;
  parsedCount: number;
  errorCount: number;
  error: string | null;
}

export interface BoundsData {
  minX: number;
  maxX: number;
  minY: number;
  maxY: number;
  minZ: number;
  maxZ: number;
}

export interface EdgeStatsData {
  min: number;
  max: number;
  mean: number;
  total: number;
}

export interface QuadricData {
  ev1: number;
  ev2: number;
  ev3: number;
  anisotropy: number;
  planarity: number;
  linearity: number;
}

export interface CompartmentInfo {
  name: CompartmentDisplayName;
  vertices: number;
  edges: number;
}

export interface SwcAnalysisResult {
  rootNodes: number;
  branchPoints: number;
  leafNodes: number;
  selfIntersections: number;
  bounds: BoundsData | null;
  boundingDiagonal: number | null;
  edgeStats: EdgeStatsData | null;
  nodeQuadric: QuadricData | null;
  edgeQuadric: QuadricData | null;
  compartments: CompartmentInfo[];
}

// ---- Plots ----

/** The `config` argument of the eigenvalue-table commands. */
export interface PlotConfig {
  csvPath: string;
  title: string;
  width: number;
  height: number;
  colorBy?: string | null;
  metric?: string | null;
}

export interface PlotResult {
  success: boolean;
  imagePath: string | null;
  error: string | null;
}

export interface HexPoint {
  x: number;
  y: number;
  metric: string;
  eigenvalue1: number;
  eigenvalue2: number;
  eigenvalue3: number;
  category: string | null;
}

export interface InteractivePlotResult {
  success: boolean;
  points: HexPoint[] | null;
  error: string | null;
}

export interface CsvInfo {
  success: boolean;
  numRows: number;
  metadataColumns: string[];
  error: string | null;
}

export interface DirectoryHexPoint {
  x: number | null;
  y: number | null;
  metric: string;
  eigenvalue1: number | null;
  eigenvalue2: number | null;
  eigenvalue3: number | null;
  fileName: string;
  quadricType: 'edge' | 'y_edge';
  species?: string;
  brainRegion?: string;
  cellType?: string;
  strain?: string;
  age?: string;
  compartment?: string;
}

export interface IntersectionVertex {
  x: number;
  y: number;
}

export interface BoxPlotFiveNumber {
  min: number;
  q1: number;
  median: number;
  q3: number;
  max: number;
}

export interface BoxPlotStats {
  e1: BoxPlotFiveNumber;
  e2: BoxPlotFiveNumber;
  e3: BoxPlotFiveNumber;
}

export interface DirectoryHexplotResult {
  success: boolean;
  points: DirectoryHexPoint[] | null;
  totalFiles: number;
  successfulFiles: number;
  failedFiles: number;
  errors: string[];
  error: string | null;
  intersection: IntersectionVertex[] | null;
  boxplotStats?: BoxPlotStats;
}

export interface DbHexplotResult {
  success: boolean;
  points: DirectoryHexPoint[] | null;
  totalStructures: number;
  error: string | null;
  intersection: IntersectionVertex[] | null;
  boxplotStats?: BoxPlotStats;
  metadataOptions: string[];
  availableCompartments: string[];
}

export interface PersistentCurvePoint {
  x: number;
  y: number;
  filtration: number;
  eigenvalue1: number;
  eigenvalue2: number;
  eigenvalue3: number;
}

export interface PersistentCurve {
  structureId: number;
  neuronId: number;
  neuronName: string;
  structureType: string;
  points: PersistentCurvePoint[];
  species: string | null;
  brainRegion: string | null;
  cellType: string | null;
}

export interface PersistentCurvesResult {
  success: boolean;
  curves: PersistentCurve[];
  totalStructures: number;
  error: string | null;
  availableCompartments: string[];
}

export interface PathPersistentCurve extends PersistentCurve {
  pathIndex: number;
  pathDepth: number;
  parentPathIndex: number | null;
}

export interface PathCurvesResult {
  success: boolean;
  curves: PathPersistentCurve[];
  totalStructures: number;
  maxDepth: number;
  error: string | null;
}

export interface HexBoxAxisStats {
  min: number;
  q1: number;
  median: number;
  q3: number;
  max: number;
  iqr: number;
}

export interface HexBoxPlotResult {
  success: boolean;
  e1Boxplot: HexBoxAxisStats | null;
  e2Boxplot: HexBoxAxisStats | null;
  e3Boxplot: HexBoxAxisStats | null;
  intersectionVertices: IntersectionVertex[] | null;
  sixfoldVertices: IntersectionVertex[][] | null;
  numPoints: number;
  error: string | null;
}

export interface DendrogramNodeData {
  vertexId: VertexId;
  depth: number;
  xPosition: number;
  yPosition: number;
  pathDistance: number;
  isTerminal: boolean;
  isBranchPoint: boolean;
  nDescendants: number;
}

export interface DendrogramEdgeData {
  sourceIdx: number;
  targetIdx: number;
  length: number;
}

export interface DendrogramResult {
  nodes: DendrogramNodeData[];
  edges: DendrogramEdgeData[];
  maxDepth: number;
  maxPathDistance: number;
  width: number;
  svg: string;
  newick: string;
}

// ---- Population comparison ----

export type DistanceMetricName =
  | 'Euclidean'
  | 'Manhattan'
  | 'Chebyshev'
  | 'Cosine'
  | 'Correlation'
  | 'Canberra'
  | 'BrayCurtis'
  | 'FisherRao'
  | 'LogEuclidean'
  | 'AffineInvariant';
export type EllipsoidMetricName = 'FisherRao' | 'LogEuclidean' | 'AffineInvariant' | 'Frobenius' | 'LogDet';
export type LinkageMethodName = 'Single' | 'Complete' | 'Average' | 'Ward' | 'Weighted';

export interface DissimilarityMatrixResult {
  matrix: (number | null)[][];
  labels: string[];
  nSamples: number;
  metric: DistanceMetricName;
  featureSelection: string | null;
  warnings: string[];
}

export interface MDSResultData {
  coordinates: (number | null)[][];
  labels: string[];
  nDimensions: number;
  stress: number | null;
  nIterations: number;
  warnings: string[];
}

export interface HCANodeData {
  id: number;
  left: number | null;
  right: number | null;
  distance: number | null;
  count: number;
  members: string[];
}

export interface HCAResultData {
  nodes: HCANodeData[];
  /** Rows [a, b, height, size]. */
  linkage: [number, number, number | null, number][];
  labels: string[];
  method: LinkageMethodName;
  copheneticCorrelation: number | null;
  warnings: string[];
}

export interface PopulationSummaryData {
  name: string;
  nSamples: number;
  meanFeatures: (number | null)[];
  stdFeatures: (number | null)[];
  featureNames: string[];
  warnings: string[];
}

export interface PopulationComparisonResultData {
  population1: PopulationSummaryData;
  population2: PopulationSummaryData;
  centroidDistance: number | null;
  effectSizes: (number | null)[];
  featureNames: string[];
  topDiscriminatingFeatures: [string, number | null][];
  warnings: string[];
}

export interface EllipsoidComparisonResultData {
  distance: number | null;
  metric: EllipsoidMetricName;
  eigenvalues1: Triple;
  eigenvalues2: Triple;
  generalizedEigenvalues: Triple | null;
}

// ---- Events ----

export interface EventPayloads {
  'load-progress': LoadProgress;
  'import-progress': ImportProgress;
  'pq-progress': PqProgress;
  'database-changed': DatabaseChanged;
  'file-saved': FileSaved;
}
export type EventName = keyof EventPayloads;
