// Small services every view uses: transient notifications, path joining for file drop-downs, telling
// whether a saved file may be one a view shows, and fitting back-end SVG drawings into their containers.
import { log } from './logger';

export type NotificationType = 'info' | 'error' | 'success' | 'warning';

export const NOTIFICATION_MS = 5000;
export const NOTIFICATION_AREA_ID = 'app-notification';

const NOTIFICATION_COLORS: Record<NotificationType, { background: string; color: string }> = {
  error: { background: '#fee2e2', color: '#dc2626' },
  success: { background: '#dcfce7', color: '#16a34a' },
  info: { background: '#e0f2fe', color: '#0284c7' },
  warning: { background: '#e0f2fe', color: '#0284c7' },
};

export function notificationColors(type: NotificationType): { background: string; color: string } {
  return NOTIFICATION_COLORS[type] ?? NOTIFICATION_COLORS.info;
}

/**
 * The message area for notifications. The page's per-view message areas are only seen while their
 * view is shown, so notifications use one area of the same look that floats above every view.
 */
function notificationArea(): HTMLElement | null {
  if (typeof document === 'undefined') return null;
  let area = document.getElementById(NOTIFICATION_AREA_ID);
  if (!area && document.body) {
    area = document.createElement('div');
    area.id = NOTIFICATION_AREA_ID;
    area.className = 'error-message app-notification';
    area.setAttribute('role', 'status');
    area.style.display = 'none';
    document.body.appendChild(area);
  }
  return area;
}

/** The timer that hides the message now shown; a new message replaces it. */
let hideTimer: ReturnType<typeof setTimeout> | null = null;

/**
 * Shows a message for five seconds from the moment it is shown. The area holds one message at a
 * time, so a new message restarts the time: an earlier message's timer would otherwise hide it early.
 */
export function showNotification(message: string, type: NotificationType = 'info'): void {
  log.debug('utils', `Notification: ${type}`, { message });
  const area = notificationArea();
  if (!area) {
    log.info('utils', message);
    return;
  }
  const colors = notificationColors(type);
  area.textContent = message;
  area.dataset.type = type;
  area.style.display = 'block';
  area.style.background = colors.background;
  area.style.color = colors.color;
  area.style.padding = '12px';
  area.style.borderRadius = '8px';
  area.style.marginBottom = '12px';
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = setTimeout(() => {
    hideTimer = null;
    area.style.display = 'none';
  }, NOTIFICATION_MS);
}

/** True for "/..." and for drive paths such as C:\data or d:/data. */
export function isAbsolutePath(path: string): boolean {
  return path.startsWith('/') || /^[A-Za-z]:[\\/]/.test(path);
}

/** Joins a drop-down value onto its directory unless the value is already absolute. */
export function resolveFilePath(directory: string, value: string): string {
  if (isAbsolutePath(value)) return value;
  const separator = directory.includes('\\') ? '\\' : '/';
  return directory + separator + value;
}

/**
 * Whether a file a view shows figures of may be the file a save rewrote (`savedPath`). One file has
 * many spellings of its path (a folder reached through a symbolic link, "/./", "..", doubled
 * separators) and only the back end tells them apart, by device and inode; so every file of the
 * saved file's name may be it. `shown` is the file's path or the name its figures carry (a folder
 * hexplot labels its points with the file name without its extension). A stored neuron ("db:...")
 * is never a file. Figures of another file of that name computed again come back as they were; a
 * view that removes its figures instead removes them for such a file too, and the user draws them
 * again.
 */
export function mayBeRewrittenFile(shown: string, savedPath: string): boolean {
  if (shown.startsWith('db:') || savedPath.startsWith('db:')) return false;
  const nameOf = (path: string): string => path.split(/[\\/]/).pop() ?? path;
  const saved = nameOf(savedPath);
  const dot = saved.lastIndexOf('.');
  const name = nameOf(shown);
  return name === saved || (dot > 0 && name === saved.slice(0, dot));
}

/** Lets the first SVG in the container scale with it through its view box. */
export function makeResponsiveSvg(container: Element | null): void {
  const svg = container?.querySelector('svg');
  if (!svg) return;
  svg.removeAttribute('width');
  svg.removeAttribute('height');
  svg.style.width = '100%';
  svg.style.height = '100%';
}
