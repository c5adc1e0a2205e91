// The Data Loader's list of files that an action could not take (a folder's unreadable or ASC files,
// the failed and skipped files of an import), each with its reason. It stays until closed or until
// the next report replaces it, so a long list can be read at leisure.

export interface ReportLine {
  name: string;
  reason: string;
}

const REPORT_ID = 'ws-file-report';

/** Shows the report with a title and one line per file; an empty list hides it. */
export function showFileReport(title: string, lines: readonly ReportLine[]): void {
  const box = document.getElementById(REPORT_ID);
  const heading = document.getElementById('ws-file-report-title');
  const list = document.getElementById('ws-file-report-list');
  if (!box || !heading || !list) return;
  if (lines.length === 0) {
    hideFileReport();
    return;
  }
  heading.textContent = `${title} (${lines.length})`;
  list.replaceChildren(
    ...lines.map((line) => {
      const item = document.createElement('li');
      const name = document.createElement('span');
      name.className = 'ws-file-report-name';
      name.textContent = line.name;
      const reason = document.createElement('span');
      reason.className = 'ws-file-report-reason';
      reason.textContent = line.reason;
      item.append(name, reason);
      return item;
    }),
  );
  box.style.display = '';
}

export function hideFileReport(): void {
  const box = document.getElementById(REPORT_ID);
  if (box) box.style.display = 'none';
}

/**
 * The lines of a file import's answer: each skipped name (already stored) and each error text, which
 * the back end writes as "name: reason". The texts for the whole run are no file and are left out: the
 * cancellation text, and the answer's `error` (the cause that stopped storing, such as a full disk),
 * which the back end also adds to the errors.
 */
export function importReportLines(
  skipped: readonly string[],
  errors: readonly string[],
  runError: string | null = null,
): ReportLine[] {
  const lines: ReportLine[] = skipped.map((name) => ({ name, reason: 'skipped: a neuron of this name is already stored' }));
  for (const error of errors) {
    if (error === 'Operation cancelled by user' || error === runError) continue;
    const colon = error.indexOf(': ');
    lines.push(colon > 0 ? { name: error.slice(0, colon), reason: error.slice(colon + 2) } : { name: '', reason: error });
  }
  return lines;
}
