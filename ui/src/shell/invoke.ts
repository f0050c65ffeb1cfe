// Shell client for command invocation: calls window.__shell.invoke; rejections carry the error text.
import { requireBridge } from './bridge';

export function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const bridge = requireBridge();
  return args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, args);
}
