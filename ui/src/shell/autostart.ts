// Shell client for start at login.
import { requireBridge } from './bridge';

export const enable = (): Promise<unknown> => requireBridge().invoke('plugin:autostart|enable');
export const disable = (): Promise<unknown> => requireBridge().invoke('plugin:autostart|disable');
export const isEnabled = async (): Promise<boolean> =>
  (await requireBridge().invoke('plugin:autostart|is_enabled')) === true;
