// The intersection modal of the data explorer: lists the crossing edge pairs of the shown neuron
// and hands a chosen crossing point to the 3-D viewer.
import { errorText, invokeCommand } from './bridge';
import { log } from './logger';
import { appState, isRunningInDesktop, showAlert } from './state';
import type { DendriteData, IntersectionInfo } from './types/boundary';

const FOCUS_DELAY_MS = 500;

function hasPoint(info: IntersectionInfo): boolean {
  return [info.intersectionX, info.intersectionY, info.intersectionZ].every(
    (v) => typeof v === 'number' && Number.isFinite(v),
  );
}

/** "Edge i: (x, y, z) to (x, y, z)" when the tree holds the edge and both ends, else "Edge i". */
export function edgeDescription(index: number, tree: DendriteData | null): string {
  const edge = tree?.edges[index];
  if (tree && edge) {
    const a = tree.vertices.find((v) => v.id === edge.vertex1Id);
    const b = tree.vertices.find((v) => v.id === edge.vertex2Id);
    if (a && b) {
      const fmt = (v: { x: number; y: number; z: number }): string =>
        `${v.x.toFixed(1)}, ${v.y.toFixed(1)}, ${v.z.toFixed(1)}`;
      return `Edge ${index}: (${fmt(a)}) to (${fmt(b)})`;
    }
  }
  return `Edge ${index}`;
}

async function fetchIntersections(): Promise<IntersectionInfo[]> {
  if (isRunningInDesktop) {
    return invokeCommand('find_intersecting_edges', { swcPath: appState.selectedFilePath ?? '' });
  }
  const response = await fetch('/api/find_intersecting_edges', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ structureId: appState.currentStructureId }),
  });
  if (!response.ok) throw `HTTP ${response.status}`;
  return (await response.json()) as IntersectionInfo[];
}

function row(label: string, value: string): HTMLElement {
  const div = document.createElement('div');
  div.className = 'intersection-row';
  const strong = document.createElement('strong');
  strong.textContent = label;
  div.append(strong, ` ${value}`);
  return div;
}

function renderList(body: HTMLElement, list: IntersectionInfo[], plotBtn: HTMLButtonElement | null): void {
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
      row('Edge 1:', edgeDescription(info.edge1Index, appState.dendriteData)),
      row('Edge 2:', edgeDescription(info.edge2Index, appState.dendriteData)),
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
    const list = (await fetchIntersections()) ?? [];
    appState.currentIntersectionsData = list;
    renderList(body, list, plotBtn);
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
