// The single door to the native side: invokeCommand passes a command to the installed invoke function.

export type InvokeFn = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

let invokeFn: InvokeFn | null = null;

export function setInvoke(fn: InvokeFn | null): void {
  invokeFn = fn;
}

export function invokeCommand<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  if (!invokeFn) {
    return Promise.reject(
      new Error(`IPC недоступен: команда ${name}. Запустите WrenPost как настольное приложение.`),
    );
  }
  return (args === undefined ? invokeFn(name) : invokeFn(name, args)) as Promise<T>;
}

// Turns whatever a failed command rejected with into the text to show.
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
