// The object the desktop shell puts on the page before any script runs; every shell client goes through it.

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>>;
  __emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    __shell?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | null {
  return typeof window !== 'undefined' && window.__shell ? window.__shell : null;
}

function requireBridge(): ShellBridge {
  const b = shellBridge();
  if (!b) throw new Error('IPC недоступен');
  return b;
}

export { requireBridge };
