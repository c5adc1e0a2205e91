// Texts of helper mode: help entries for controls, the glossary and the mascot's tips.

export interface HelpEntry {
  /** An element id, or a navigation item's view name when `nav` is set. */
  key: string;
  nav?: true;
  label: string;
  text: string;
}

const LMEASURE_CITATION = 'Scorcioni, Polavaram & Ascoli, 2008';

export const HELP_ENTRIES: readonly HelpEntry[] = [
  {
    key: 'main',
    nav: true,
    label: 'Data Loader',
    text: 'Open or create a SQLite database of neurons, import SWC morphology files, and manage your dataset before analysis.',
  },
  {
    key: 'plot',
    nav: true,
    label: 'Hexplot',
    text: 'Visualise the three normalised eigenvalues of the edge quadric on a hexagonal (ternary) plot. Each point represents the shape signature of one neuron: corner positions indicate linear, planar, or isotropic morphologies.',
  },
  {
    key: 'evolving-quadric',
    nav: true,
    label: 'Evolving Quadric',
    text: 'Plot persistent quadric trajectories that track how the shape signature of the neuron changes as you move from the soma outward along the dendritic tree. Useful for comparing branching geometry at different path distances.',
  },
  {
    key: '3d',
    nav: true,
    label: '3D Viewer',
    text: 'Interactive 3D rendering of the selected neuron morphology. You can rotate, zoom, click on vertices for subtree analysis, and overlay self-intersection markers.',
  },
  {
    key: 'data',
    nav: true,
    label: 'Data Explorer',
    text: 'Tabular view of every vertex and edge in the loaded SWC structure. Inspect coordinates, radii, compartment types (soma, axon, dendrite, apical dendrite), and per-vertex eigenvalues.',
  },
  {
    key: 'population',
    nav: true,
    label: 'Population Comparison',
    text: 'Compare groups of neurons using morphological features. Define populations by metadata filters, then run multi-dimensional scaling (MDS) and hierarchical cluster analysis (HCA) to see how groups relate.',
  },
  {
    key: 'settings',
    nav: true,
    label: 'Settings',
    text: 'Manage metadata fields (species, brain region, cell type, etc.) that are stored alongside each neuron in the database. You can add custom fields and configure which ones are required.',
  },
  {
    key: 'analysis',
    nav: true,
    label: 'File Analysis',
    text: 'Detailed analysis of the currently selected SWC file. Shows structure statistics, quadric eigenvalues, compartments, and gives access to neuroscience analysis tools (Sholl, L-Measure, tortuosity, etc.).',
  },
  {
    key: 'ws-back-btn',
    label: 'Back',
    text: 'Return to the database loading page where you can open a different database or create a new one.',
  },
  {
    key: 'ws-change-db-btn',
    label: 'Change Database',
    text: 'Open a different SQLite database file. Your current work is preserved in the previous database.',
  },
  {
    key: 'ws-import-btn',
    label: 'Import Selected',
    text: 'Import selected SWC files from the directory panel into the database. Each file becomes a neuron record with computed morphological data.',
  },
  {
    key: 'ws-save-db-btn',
    label: 'Save Database',
    text: 'Save the current database to a new file location (Save As). The original database remains unchanged.',
  },
  {
    key: 'ws-merge-db-btn',
    label: 'Merge Database',
    text: 'Merge another database into the current one. Useful for combining datasets collected by different lab members or from different experiments.',
  },
  {
    key: 'ws-relocate-files-btn',
    label: 'Relocate Files',
    text: 'Update the stored source file paths when SWC files or the database have been moved to a new location. This fixes broken file references without re-importing.',
  },
  {
    key: 'ws-recompute-eq-btn',
    label: 'Recompute EQ',
    text: 'Recompute evolving quadric trajectories for all neurons. Needed after importing new neurons or if the computation was skipped during import.',
  },
  {
    key: 'ws-import-file-to-db-btn',
    label: 'Import File',
    text: 'Import a single SWC file into the current database.',
  },
  {
    key: 'ws-import-files-to-db-btn',
    label: 'Import Files',
    text: 'Import multiple SWC files at once into the current database. A metadata preview lets you assign species, brain region, etc. before confirming.',
  },
  {
    key: 'ws-workflow-database',
    label: 'Open Existing Database',
    text: 'Load a previously saved Selvane SQLite database. The database stores neuron morphologies, metadata, and pre-computed analyses so you can resume work instantly.',
  },
  {
    key: 'ws-workflow-new-db',
    label: 'Create New Database',
    text: 'Create a new empty SQLite database file. After creation you can import SWC morphology files into it.',
  },
  {
    key: 'btn-sholl',
    label: 'Sholl Analysis',
    text: 'Sholl analysis counts how many dendritic branches cross concentric spheres centred on the soma at increasing radii. The resulting profile reveals branching complexity: a high peak indicates dense branching at that distance, and the critical radius (peak location) is a widely used morphometric.',
  },
  {
    key: 'btn-lmeasure',
    label: 'L-Measure Metrics',
    text: `Computes a standard suite of morphological metrics as defined by the L-Measure tool (${LMEASURE_CITATION}). Includes total length, surface area, volume, branch order statistics, bifurcation angles, path distances, and more. These metrics are commonly used for neuron classification.`,
  },
  {
    key: 'btn-tortuosity',
    label: 'Tortuosity Analysis',
    text: 'Tortuosity measures how much a dendritic branch deviates from a straight line. A tortuosity of 1.0 means perfectly straight; higher values indicate more winding paths. Computed as path length divided by Euclidean distance between endpoints for each branch segment.',
  },
  {
    key: 'btn-features',
    label: 'Feature Extraction',
    text: 'Extracts a comprehensive feature vector suitable for machine learning. Combines morphological measurements (lengths, angles, branch orders), Sholl profile statistics, and quadric shape descriptors into a single numeric vector per neuron.',
  },
  {
    key: 'btn-validation',
    label: 'Morphology Validation',
    text: 'Checks the SWC reconstruction for common errors: disconnected components, zero-length edges, self-intersecting branches, incorrect parent references, and compartment type inconsistencies. Useful for quality control before analysis.',
  },
  {
    key: 'btn-dendrogram',
    label: 'Dendrogram',
    text: 'Generates a 2D tree diagram (dendrogram) of the neuron, showing the branching topology. Branch lengths represent path distance. Useful for comparing the tree structure of different neurons side by side.',
  },
  {
    key: 'btn-path-decomposition',
    label: 'Path Decomposition',
    text: 'Decomposes the dendritic tree into individual root-to-leaf paths. Each path is characterised by its length, tortuosity, and branch order. The decomposition can be visualised in the 3D viewer with colour-coded paths.',
  },
  {
    key: 'analysis-browse-btn',
    label: 'Browse SWC File',
    text: 'Open a file browser to select a single SWC morphology file for analysis.',
  },
  {
    key: 'single-view-3d-btn',
    label: 'View in 3D',
    text: 'Switch to the 3D Viewer sidebar tab to see the loaded neuron.',
  },
  {
    key: 'hexplot-select-file-btn',
    label: 'Select CSV File',
    text: 'Browse for a CSV file containing eigenvalue data. The file should have columns for the three normalised eigenvalues (lambda1, lambda2, lambda3).',
  },
  {
    key: 'pop-distance-metric',
    label: 'Distance Metric',
    text: 'Choose how to measure dissimilarity between neuron feature vectors. Euclidean is the standard geometric distance. Cosine ignores magnitude and compares shape only. Fisher-Rao uses the geometry of the ellipsoid space for quadric-based features.',
  },
  {
    key: 'pop-feature-set',
    label: 'Feature Set',
    text: 'Select which features to include in the comparison. "All" uses every available metric. "Morphological" uses lengths, angles, and branch statistics. "Sholl" uses the Sholl profile. "Quadric" uses the eigenvalue-based shape descriptors.',
  },
  {
    key: 'pop-mds-dims',
    label: 'MDS Dimensions',
    text: 'Multi-dimensional scaling (MDS) projects high-dimensional feature distances into 2D or 3D for visualisation. 2D is easier to interpret; 3D can reveal additional structure.',
  },
  {
    key: 'pop-linkage-method',
    label: 'HCA Linkage',
    text: 'Hierarchical cluster analysis (HCA) groups neurons into a tree of clusters. Linkage method determines how cluster distance is computed: Average (UPGMA) is balanced, Single finds elongated clusters, Complete finds compact clusters, Ward minimises within-cluster variance.',
  },
];

export interface GlossaryConcept {
  term: string;
  definition: string;
}

export const GLOSSARY: readonly GlossaryConcept[] = [
  {
    term: 'SWC Format',
    definition:
      'A standard text file format for representing neuronal morphology. Each line describes one sample point with an ID, compartment type, x/y/z coordinates, radius, and parent ID. Named after the initials of Stockley, Wheal, and Cole.',
  },
  {
    term: 'Compartment Types',
    definition:
      'SWC files label each point with a type: 1 = soma, 2 = axon, 3 = basal dendrite, 4 = apical dendrite. Selvane uses these labels to colour-code structures and filter analyses.',
  },
  {
    term: 'Quadric / Edge Quadric',
    definition:
      'A 3x3 symmetric matrix that summarises the spatial distribution of edges (branches) in the neuron. Its three eigenvalues describe the shape: equal eigenvalues mean isotropic (spherical) branching, one dominant eigenvalue means linear extension, two equal large eigenvalues mean planar spread.',
  },
  {
    term: 'Eigenvalues (lambda 1, 2, 3)',
    definition:
      'The three eigenvalues of the normalised edge quadric, ordered largest to smallest. They always sum to 1. Their ratios encode the shape: lambda1 >> lambda2,3 means linear; lambda1 ~ lambda2 >> lambda3 means planar; lambda1 ~ lambda2 ~ lambda3 means isotropic.',
  },
  {
    term: 'Hexagonal (Ternary) Plot',
    definition:
      'A triangular coordinate system that maps three values summing to 1 onto a 2D plane. In Selvane, each corner represents a pure shape: linear, planar, or isotropic. Each neuron appears as a point whose position reveals its branching geometry at a glance.',
  },
  {
    term: 'Evolving Quadric',
    definition:
      'A family of edge quadrics computed at increasing path distances from the soma. The resulting persistent quadric trajectories show how the neuron shape changes from proximal to distal regions, capturing information that a single global quadric would average away.',
  },
  {
    term: 'Sholl Analysis',
    definition:
      'A classical method for quantifying dendritic complexity. Concentric spheres of increasing radius are drawn around the soma, and the number of branch crossings at each radius is counted. The peak (critical value) and its location (critical radius) are key morphometrics.',
  },
  {
    term: 'L-Measure',
    definition: `A suite of standard morphological metrics (${LMEASURE_CITATION}) including total length, surface area, volume, branch order, bifurcation angles, path distances, and many more. Widely used for neuron classification and comparison.`,
  },
  {
    term: 'Tortuosity',
    definition:
      'The ratio of actual path length to the straight-line (Euclidean) distance between two points along a dendrite. A tortuosity of 1.0 means perfectly straight; higher values indicate a more winding path.',
  },
  {
    term: 'Branch Order',
    definition:
      'The number of bifurcation points between a given branch and the soma. The primary dendrite leaving the soma is order 0 (or 1, depending on convention); each split increments the order for child branches.',
  },
  {
    term: 'Bifurcation',
    definition:
      'A point where a dendrite splits into two (or more) child branches. The angle between the child branches (bifurcation angle) and the ratio of their diameters (Rall ratio) are important morphological descriptors.',
  },
  {
    term: 'Anisotropy',
    definition:
      'A measure of how directionally biased the branching is. Computed from eigenvalues as 1 - (lambda3 / lambda1). A value near 0 means isotropic (equal in all directions); near 1 means strongly directional.',
  },
  {
    term: 'Planarity',
    definition:
      'A measure of how flat (2D) the branching pattern is. Computed from eigenvalues as (lambda2 - lambda3) / lambda1. High planarity means the neuron branches mostly within a plane.',
  },
  {
    term: 'Linearity',
    definition:
      'A measure of how elongated (1D) the branching pattern is. Computed from eigenvalues as (lambda1 - lambda2) / lambda1. High linearity means the neuron extends primarily along one axis.',
  },
  {
    term: 'MDS (Multi-Dimensional Scaling)',
    definition:
      'A dimensionality reduction technique that finds a low-dimensional layout (2D or 3D) preserving the pairwise distances between neurons as well as possible. Used in population comparison to visualise clustering.',
  },
  {
    term: 'HCA (Hierarchical Cluster Analysis)',
    definition:
      'An unsupervised clustering method that builds a tree (dendrogram) of neuron groups. At each step, the two most similar clusters are merged. The linkage method determines how "similarity" between clusters is defined.',
  },
  {
    term: 'Fisher-Rao Distance',
    definition:
      'A distance metric on the space of ellipsoids (quadric shapes). Unlike Euclidean distance on eigenvalues, it respects the curved geometry of the shape space, giving more meaningful distances between neuron morphologies.',
  },
  {
    term: 'Self-Intersection',
    definition:
      'A location where two branches of the same neuron cross or overlap in 3D space. While biologically possible, frequent self-intersections often indicate reconstruction errors in the SWC file.',
  },
];

export const MASCOT_TIPS: readonly string[] = [
  'Hover over any highlighted button to learn what it does!',
  'SWC files store neuron morphologies as connected sample points with x, y, z, radius, and parent ID.',
  'The hexplot maps three eigenvalues onto a triangle - corners mean linear, planar, or isotropic shape.',
  'Sholl analysis counts how many dendrites cross spheres at increasing distances from the soma.',
  'Tortuosity = path length / straight-line distance. A value of 1.0 means perfectly straight.',
  'Try the 3D viewer - you can click on vertices to analyse subtrees!',
  'Persistent quadric curves show how shape changes from soma to distal tips.',
  'L-Measure metrics are a standard set of morphological measurements used across neuroscience.',
  'Use Population Comparison to see if neuron groups cluster differently in feature space.',
  'Branch order counts bifurcations between a segment and the soma.',
  'Fisher-Rao distance respects the curved geometry of ellipsoid shape space.',
  'Self-intersections often indicate reconstruction errors in the SWC file.',
  'Open the glossary below for searchable definitions of all key concepts.',
  'You can import multiple SWC files at once and assign metadata like species and brain region.',
];
