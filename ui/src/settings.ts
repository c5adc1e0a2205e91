// The settings view's "Application Logs" section: level and retention controls, log export and
// the log directory line. The metadata-field editor of the same view has its own module.
import { errorText, invokeCommand } from './bridge';
import { initializeLogViewer } from './log-viewer';
import { isLogLevel, log } from './logger';
import { isRunningInDesktop } from './state';
import { showNotification } from './utils';

/** The whole number at the start of the text (optional sign, digits), or null when there is none. */
export function parseLeadingInteger(text: string): number | null {
  const match = /^\s*([+-]?\d+)/.exec(text);
  return match ? parseInt(match[1]!, 10) : null;
}

async function handleExportLogs(): Promise<void> {
  log.trace('settings', 'Export logs button clicked');
  if (!isRunningInDesktop) return;
  try {
    const path = await invokeCommand('export_logs', {});
    showNotification(`Logs exported successfully to: ${path}`, 'success');
  } catch (error) {
    const text = errorText(error);
    if (!text.includes('cancelled')) showNotification(`Failed to export logs: ${text}`, 'error');
  }
}

export async function showLogPath(): Promise<void> {
  if (!isRunningInDesktop) return;
  const line = document.getElementById('log-path-info');
  try {
    const path = await invokeCommand('get_log_path');
    if (line) line.textContent = `Log directory: ${path}`;
  } catch {
    // The line stays empty.
  }
}

async function initLogControls(): Promise<void> {
  const levelSelect = document.getElementById('log-level-select') as HTMLSelectElement | null;
  const retention = document.getElementById('log-retention-input') as HTMLInputElement | null;
  if (isRunningInDesktop) {
    // Both asked at once: the page's start waits for them.
    await Promise.all([
      invokeCommand('get_log_level').then(
        (level) => {
          if (levelSelect) levelSelect.value = level;
        },
        () => {
          // The markup's value stays.
        },
      ),
      invokeCommand('get_log_retention').then(
        (days) => {
          if (retention) retention.value = String(days);
        },
        () => {
          // The markup's value stays.
        },
      ),
    ]);
  }

  levelSelect?.addEventListener('change', async () => {
    const level = levelSelect.value;
    if (!isRunningInDesktop) return;
    try {
      await invokeCommand('set_log_level', { level });
      if (isLogLevel(level)) await log.setLevel(level);
      log.info('settings', 'Log level changed', { level });
      showNotification(`Log level set to ${level}`, 'success');
    } catch (error) {
      const text = errorText(error);
      log.error('settings', 'Failed to set log level', { error: text });
      showNotification(`Failed to set log level: ${text}`, 'error');
    }
  });

  retention?.addEventListener('change', async () => {
    const days = parseLeadingInteger(retention.value);
    if (days === null || days < 1) {
      retention.value = '1';
      return;
    }
    if (!isRunningInDesktop) return;
    try {
      await invokeCommand('set_log_retention', { days });
      log.info('settings', 'Log retention changed', { days });
      showNotification(`Log retention set to ${days} days`, 'success');
    } catch (error) {
      const text = errorText(error);
      log.error('settings', 'Failed to set log retention', { error: text });
      showNotification(`Failed to set log retention: ${text}`, 'error');
    }
  });
}

/** Wires the settings view's log controls; the metadata-field editor adds its own wiring when present. */
export async function initializeSettingsEventListeners(): Promise<void> {
  document.getElementById('export-logs-btn')?.addEventListener('click', () => void handleExportLogs());
  void showLogPath();
  await initLogControls();
  initializeLogViewer();
  window.initializeMetadataFieldEditor?.();
}
