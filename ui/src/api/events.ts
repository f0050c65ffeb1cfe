// Event subscriptions of the facade, handed to the shell's event client once bootstrap installs it.
export type Unlisten = () => Promise<void> | void;
export type ListenFn = (event: string, handler: (payload: unknown) => void) => Promise<Unlisten>;

let listenFn: ListenFn | null = null;

export function setListen(fn: ListenFn | null): void {
  listenFn = fn;
}

export function listenEvent(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  if (!listenFn) return Promise.reject(new Error(`IPC недоступен: событие ${event}.`));
  return listenFn(event, handler);
}
