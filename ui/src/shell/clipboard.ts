// Shell client for the clipboard: the page writes text only.
import { requireBridge } from './bridge';

export const writeText = (text: string): Promise<unknown> =>
  requireBridge().invoke('plugin:clipboard-manager|write_text', { text });
