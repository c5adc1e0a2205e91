// The intersection modal of the data explorer: lists the crossing edge pairs of the shown neuron
// and hands a chosen crossing point to the 3-D viewer.
import { errorText, invokeCommand } from './bridge';
import { log } from './logger';
import { appState, isRunningInDesktop, showAlert } from './state';
import type { DendriteData, IntersectionInfo, VertexId } from './types/boundary';

const FOCUS_DELAY_MS = 500;

function hasPoint(info: IntersectionInfo): boolean {
  return [info.intersectionX, info.intersectionY, info.intersectionZ].every(
    (v) => typeof v === 'number' && Number.isFinite(v),
  );
}

/**
 * "Edge i: (x, y, z) to (x, y, z)" when the tree that was analysed holds both ends of the edge (by
 * the ids the intersection names), else "Edge i".
 */
export function edgeDescription(index: number, ends: readonly [VertexId, VertexId], tree: DendriteData | null): string {
  if (tree) {
    const a = tree.vertices.find((v) => v.id === ends[0]);
    const b = tree.vertices.find((v) => v.id === ends[1]);
    if (a && b) {
      const fmt = (v: { x: number; y: number; z: number }): string =>
        `${v.x.toFixed(1)}, ${v.y.toFixed(1)}, ${v.z.toFixed(1)}`;
      return `Edge ${index}: (${fmt(a)}) to (${fmt(b)})`;
    }
  }
  return `Edge ${index}`;
}

interface Found {
  list: IntersectionInfo[];
  /** The tree the crossings were found in: the file's whole tree (none in browser mode). */
  tree: DendriteData | null;
}

async function fetchIntersections(): Promise<Found> {
  if (isRunningInDesktop) {
    const swcPath = appState.selectedFilePath ?? '';
    const list = await invokeCommand('find_intersecting_edges', { swcPath });
    // The edges are described from the tree the command analysed, not from whatever part of the
    // neuron the 3-D view draws.
    const tree = list.length > 0 ? await invokeCommand('load_swc_structure', { swcPath }) : null;
    return { list, tree };
  }
  const response = await fetch('/api/find_intersecting_edges', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ structureId: appState.currentStructureId }),
  });
  if (!response.ok) throw `HTTP ${response.status}`;
  return { list: ((await response.json()) as IntersectionInfo[]) ?? [], tree: null };
}

function row(label: string, value: string): HTMLElement {
  const div = document.createElement('div');
  div.className = 'intersection-row';
  const strong = document.createElement('strong');
  strong.textContent = label;
  div.append(strong, ` ${value}`);
  return div;
}

function renderList(body: HTMLElement, { list, tree }: Found, plotBtn: HTMLButtonElement | null): void {
  body.replaceChildren();
  if (list.length === 0) {
    const p = document.createElement('p');
    p.textContent = 'No intersections found.';
    body.appendChild(p);
    return;
  }
  const count = document.createElement('p');
  count.style.color = 'var(--text-secondary)';
  count.textContent = `Found ${list.length} intersecting edge pair${list.length > 1 ? 's' : ''}:`;

  const label = document.createElement('label');
  label.textContent = 'Select intersection to visualize:';
  const select = document.createElement('select');
  select.id = 'modal-intersection-select';
  const first = document.createElement('option');
  first.value = '';
  first.textContent = '-- Select intersection --';
  select.appendChild(first);
  list.forEach((info, i) => {
    const option = document.createElement('option');
    option.value = String(i);
    option.textContent = `Intersection ${i + 1} (Edges ${info.edge1Index}, ${info.edge2Index})`;
    select.appendChild(option);
  });
  label.appendChild(select);
  body.append(count, label);

  list.forEach((info, i) => {
    const item = document.createElement('div');
    item.className = 'intersection-item';
    item.dataset.intersectionIndex = String(i);
    const heading = document.createElement('h4');
    heading.textContent = `Intersection ${i + 1}`;
    item.append(
      heading,
      row('Edge 1:', edgeDescription(info.edge1Index, [info.edge1Vertex1, info.edge1Vertex2], tree)),
      row('Edge 2:', edgeDescription(info.edge2Index, [info.edge2Vertex1, info.edge2Vertex2], tree)),
    );
    if (hasPoint(info)) {
      const p = `(${info.intersectionX!.toFixed(2)}, ${info.intersectionY!.toFixed(2)}, ${info.intersectionZ!.toFixed(2)})`;
      item.appendChild(row('Intersection Point:', p));
    }
    body.appendChild(item);
  });

  if (plotBtn) {
    plotBtn.style.display = '';
    plotBtn.disabled = true;
    select.addEventListener('change', () => {
      plotBtn.disabled = select.value === '';
    });
  }
}

export async function openIntersectionModal(): Promise<void> {
  if (!appState.selectedFilePath && !appState.currentStructureId) {
    showAlert('No structure loaded');
    return;
  }
  const modal = document.getElementById('intersection-modal');
  const body = document.getElementById('intersection-details');
  const plotBtn = document.getElementById('plot-neighborhood-btn') as HTMLButtonElement | null;
  if (!modal || !body) return;
  body.replaceChildren(document.createTextNode('Loading intersection data...'));
  if (plotBtn) plotBtn.style.display = 'none';
  modal.style.display = 'flex';
  try {
    const found = await fetchIntersections();
    appState.currentIntersectionsData = found.list;
    renderList(body, found, plotBtn);
  } catch (error) {
    const text = errorText(error);
    log.error('main', 'Failed to load intersection data', { error: text });
    const p = document.createElement('p');
    p.style.color = 'var(--error)';
    p.textContent = `Failed to load intersection data: ${text}`;
    body.replaceChildren(p);
    if (plotBtn) plotBtn.style.display = 'none';
  }
}

export function closeIntersectionModal(): void {
  const modal = document.getElementById('intersection-modal');
  if (modal) modal.style.display = 'none';
}

async function plotChosenIntersection(): Promise<void> {
  const select = document.getElementById('modal-intersection-select') as HTMLSelectElement | null;
  const index = select ? parseInt(select.value, 10) : NaN;
  const info = Number.isInteger(index) ? appState.currentIntersectionsData[index] : undefined;
  if (!info) {
    showAlert('Please select an intersection first');
    return;
  }
  if (!hasPoint(info)) {
    showAlert('Intersection point coordinates not available');
    return;
  }
  closeIntersectionModal();
  window.switchView('3d');
  const box = document.getElementById('highlight-intersections') as HTMLInputElement | null;
  if (box && !box.checked) {
    box.checked = true;
    await window.updateDendriteVisualization?.();
  }
  setTimeout(() => {
    window.dispatchEvent(
      new CustomEvent('focusOnPoint', {
        detail: { x: info.intersectionX, y: info.intersectionY, z: info.intersectionZ, radius: 50.0 },
      }),
    );
  }, FOCUS_DELAY_MS);
}

export function initIntersectionModal(): void {
  document.getElementById('show-intersections-btn')?.addEventListener('click', () => void openIntersectionModal());
  document.getElementById('close-modal-btn')?.addEventListener('click', closeIntersectionModal);
  const modal = document.getElementById('intersection-modal');
  modal?.addEventListener('click', (e) => {
    if (e.target === modal) closeIntersectionModal();
  });
  document.getElementById('plot-neighborhood-btn')?.addEventListener('click', () => void plotChosenIntersection());
}
