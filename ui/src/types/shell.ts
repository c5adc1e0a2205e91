// The script interface that the desktop shell places on the window before the page's scripts run.
// Only the state module reads it.

export interface EventEnvelope<P = unknown> {
  event: string;
  payload: P;
}

export type Unlisten = () => void;

export interface ShellInterface {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<P = unknown>(event: string, handler: (envelope: EventEnvelope<P>) => void): Promise<Unlisten>;
  dialog: {
    message(text: string): void;
    ask(text: string): Promise<boolean>;
  };
}
