// Functions that page modules publish on the window object for one another, for the markup and for
// the 3-D scene bundle, and the charting library's global object.
import type { DendriteData, NeuronSummary, StructureInfo } from './boundary';

declare global {
  interface PlotlyStatic {
    newPlot(root: HTMLElement | string, data: unknown[], layout?: unknown, config?: unknown): Promise<HTMLElement>;
    restyle(root: HTMLElement | string, update: unknown, traces?: number | number[]): Promise<HTMLElement>;
    toImage(root: HTMLElement | string | { data: unknown[]; layout: unknown }, options: unknown): Promise<string>;
    addTraces(root: HTMLElement | string, traces: unknown | unknown[], indices?: number | number[]): Promise<HTMLElement>;
    purge(root: HTMLElement | string): void;
    redraw(root: HTMLElement | string): Promise<HTMLElement>;
    Plots: { resize(root: HTMLElement | string): Promise<void> | void };
    Icons: Record<string, unknown> & { camera: unknown };
  }

  // The charting library's global: defined once ensurePlotly() has resolved.
  const Plotly: PlotlyStatic;

  interface Window {
    // Published by the entry module.
    switchView: (viewName: string) => void;
    switchPage: (pageName: string) => void;
    resolveFilePath: (directory: string, value: string) => string;
    initializeMasterCheckbox: () => void;
    toggleSection?: (sectionId: string) => void;

    // Published by the modules of the views as they arrive.
    initWorkspacePanel?: () => Promise<void>;
    restoreWorkspaceView?: () => void;
    syncFileDropdowns?: () => void;
    syncDatabaseDropdowns?: () => void;
    syncDbDropdownSelection?: (value: string) => void;
    initEvolvingQuadricView?: () => void | Promise<void>;
    loadAnalysisView?: () => Promise<void>;
    load3DStructure?: () => void | Promise<void>;
    loadCompartment3D?: (compartment: string) => void | Promise<void>;
    loadDataStructure?: () => void | Promise<void>;
    ensureFileCompartmentBoxes?: () => Promise<void>;
    refreshDataExplorer?: () => Promise<void>;
    selectFile?: (path: string, dropdownValue?: string | null) => void;
    populateHexplotPQFileDropdown?: () => void | Promise<void>;
    populateHexBoxplotPQFileDropdown?: () => void | Promise<void>;
    populateDbCompartmentDropdown?: (structures: StructureInfo[], view: '3d' | 'data') => void;
    listNeuronsFromDBMain?: () => Promise<void>;
    loadNeuronFromDB?: (neuronId: number) => Promise<boolean>;
    loadNeuronDataExplorerFromDB?: (neuronId: number, structureId?: number | null) => Promise<void>;
    loadDbStructure?: (structureId: number, view: '3d' | 'data') => Promise<boolean>;
    loadDbNeuronCompartmentData?: (neuronId: number) => Promise<void>;
    populateDbNeuronDropdown?: (structures: StructureInfo[], view: '3d' | 'data') => void;
    updateFileNameHeader?: (text: string | null, view: string) => void;
    switchWorkspacePage?: (page: string) => void;
    refreshWorkspaceNeurons?: () => Promise<boolean>;
    updateWorkspaceSelectionState?: () => void;
    updateWorkspaceToolbarStatus?: () => void;
    renderWorkspaceDatabasePanel?: () => void;
    renderWorkspaceDirectoryPanel?: () => void;
    handleRecomputeEvolvingQuadrics?: () => Promise<void>;
    handleForceRecomputeEvolvingQuadrics?: () => Promise<void>;
    runEQComputation?: (forceRecompute?: boolean) => Promise<void>;
    checkAndOfferEQComputation?: () => Promise<void>;
    clearDynamicColors?: () => void;
    eqPopulateNeuronList?: () => void;
    populateColorByFromNeurons?: (neurons: NeuronSummary[]) => void;
    populateHexBoxPlotFilters?: (neurons: NeuronSummary[]) => void;
    loadDbStructuresMulti?: (structureIds: number[], view: '3d' | 'data') => Promise<void>;
    updateDendriteVisualization?: () => void | Promise<void>;
    updateIntersectionSelector?: (intersections: unknown[]) => void;
    export3DView?: () => string | null | undefined;
    handleVertexSelected?: (detail: unknown) => void;
    loadMetadataFields?: () => Promise<void>;
    initializeMetadataFieldEditor?: () => void;
    initPopulationComparison?: () => Promise<void>;
    populationState?: { cachedNeurons: unknown[] | null };
    initPlotConfig?: () => void;
    renderFigureSettingsPanel?: () => void;
    getGlobalMetric?: () => 'L1' | 'L2';
    setGlobalMetric?: (metric: 'L1' | 'L2') => void;
    initHexplotCompartmentMode?: () => void;
    initDeCompartmentMode?: () => void;
    initPathDecompWeightToggles?: () => void;
    displayCompartmentInfo?: (compartment: string) => void;
    updateDataExplorer?: (tree: DendriteData, path: string, compartment: string | null) => Promise<void>;
    updateEigenvalues?: (tree: DendriteData, path: string, compartment: string | null) => Promise<void>;
    populateVertexTable?: (vertices: DendriteData['vertices']) => void;
    filterVertexTable?: (filter: string) => void;
    loadNeuronStructure?: () => Promise<void>;
    getDeCompartmentMode?: () => string;
    getSelectedCompartments?: () => string[];
    renderHexBoxPlot?: (data: unknown, metric: unknown) => void;
    hexBoxPlotState?: { data: unknown; metric: unknown };
  }
}

export {};
