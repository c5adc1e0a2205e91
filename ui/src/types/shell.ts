// The script interface that the desktop shell places on the window before the page's scripts run.
// Only the state module reads it.

export interface EventEnvelope<P = unknown> {
  event: string;
  payload: P;
}

export type Unlisten = () => void;

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

export interface ShellInterface {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<P = unknown>(event: string, handler: (envelope: EventEnvelope<P>) => void): Promise<Unlisten>;
  dialog: {
    message(text: string): void;
    ask(text: string): Promise<boolean>;
    save?(options: SaveDialogOptions): Promise<string | null>;
  };
}
