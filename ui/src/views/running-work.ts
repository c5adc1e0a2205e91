// Long work that holds the database (an import, a recompute of evolving quadrics) outlives a reload
// of the page, and its progress events reach the new page too. A page that follows no work of its own
// shows such work in the progress modal, with its Stop button, until the work lets the database go;
// otherwise the page would look idle and every database call would wait behind the work in silence.
import { awaitingAnswer, errorText, invokeCommand } from '../bridge';
import { log } from '../logger';
import { setMascotState } from '../neuroscience-helper';
import { listen, workspaceState } from '../state';
import type { ImportProgress, PqProgress } from '../types/boundary';
import type { CommandName } from '../types/commands';
import { showNotification } from '../utils';
import { showImportProgress, startImportProgress } from './data-loader';
import {
  hideProgressModal,
  PROGRESS_MODAL_ID,
  resetStopButton,
  setProgressCount,
  setProgressFile,
  setProgressPhase,
  setProgressText,
  setProgressTitle,
  showProgressModal,
  startIndeterminateLoader,
} from './progress-modal';
import { refreshWorkspaceNeurons, showPqProgress, updateWorkspaceToolbarStatus } from './workspace-database';

type WorkEvent = 'import-progress' | 'pq-progress';

const TITLES: Record<WorkEvent, string> = {
  'import-progress': 'Importing Files',
  'pq-progress': 'Computing Evolving Quadrics',
};

/** The work the page shows without having started it; null when it shows none. */
let followed: WorkEvent | null = null;
/** The last status of the followed import ("importing", "complete", "cancelled"). */
let importStatus = '';

/**
 * What the page does with a progress event: show it in the work it follows, follow the work from
 * now on, or leave it alone. Work the page started itself opened the modal before its command was
 * sent and shows its events through its own handler until its answer.
 */
export function progressAction(
  event: WorkEvent,
  modalOpen: boolean,
  shown: WorkEvent | null,
  ownCall = false,
): 'show' | 'follow' | 'ignore' {
  if (shown === event) return 'show';
  if (shown !== null || modalOpen || ownCall) return 'ignore';
  return 'follow';
}

/** The command whose calls send each event: a call of it this page waits for is the page's own work. */
const SENT_BY: Record<WorkEvent, CommandName> = {
  'import-progress': 'import_files',
  'pq-progress': 'recompute_evolving_quadrics',
};

function modalOpen(): boolean {
  return document.getElementById(PROGRESS_MODAL_ID)?.classList.contains('active') ?? false;
}

function stopWasPressed(): boolean {
  return (document.getElementById('ws-stop-operation-btn') as HTMLButtonElement | null)?.disabled ?? false;
}

/** The notification when the followed work has ended. */
export function endedNotice(event: WorkEvent, status: string, stopped: boolean): { text: string; type: 'success' | 'warning' } {
  if (event === 'import-progress') {
    return status === 'cancelled' || stopped
      ? { text: 'Import cancelled', type: 'warning' }
      : { text: 'Import complete', type: 'success' };
  }
  return stopped
    ? { text: 'EQ computation cancelled', type: 'warning' }
    : { text: 'EQ computation finished', type: 'success' };
}

/** Opens the modal for work the page did not start and closes it once the work has ended. */
async function follow(event: WorkEvent): Promise<void> {
  followed = event;
  importStatus = '';
  if (event === 'import-progress') startImportProgress();
  setProgressTitle(TITLES[event]);
  startIndeterminateLoader();
  setProgressText('Working...');
  setProgressCount('');
  setProgressFile('');
  setProgressPhase('');
  resetStopButton();
  setMascotState('curious');
  showProgressModal();
  try {
    // The work holds the database from its start to its end: a read of it waits behind the work, and
    // its answer lists what the work stored. The read names the database the back end has open (a
    // page just reloaded may not show it yet), so that it never reads another, nor the default
    // database file once a Close that waited behind the work too comes first.
    const open = await invokeCommand('get_database_status');
    if (open.isOpen && open.path) await refreshWorkspaceNeurons(open.path);
    const status = await invokeCommand('get_database_status');
    if (status.hasUnsavedChanges && status.path === workspaceState.databasePath) workspaceState.hasUnsavedChanges = true;
  } catch (error) {
    log.warn('workspace', 'Could not read the database after the running work', { error: errorText(error) });
  }
  const notice = endedNotice(event, importStatus, stopWasPressed());
  followed = null;
  hideProgressModal();
  setMascotState(notice.type === 'success' ? 'happy' : 'sad');
  updateWorkspaceToolbarStatus();
  showNotification(notice.text, notice.type);
}

function onImportProgress(payload: ImportProgress): void {
  const action = progressAction('import-progress', modalOpen(), followed, awaitingAnswer(SENT_BY['import-progress']));
  if (action === 'ignore') return;
  if (action === 'follow') void follow('import-progress');
  importStatus = payload.status;
  showImportProgress(payload);
}

function onPqProgress(payload: PqProgress): void {
  const action = progressAction('pq-progress', modalOpen(), followed, awaitingAnswer(SENT_BY['pq-progress']));
  if (action === 'ignore') return;
  if (action === 'follow') void follow('pq-progress');
  showPqProgress(payload);
}

/** Listens for the progress of long work for as long as the page lives. */
export function installRunningWork(): void {
  if (!listen) return;
  void listen<ImportProgress>('import-progress', (e) => onImportProgress(e.payload));
  void listen<PqProgress>('pq-progress', (e) => onPqProgress(e.payload));
}
