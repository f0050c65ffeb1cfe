// The interface's own settings defaults, in force until get_settings answers and for keys it lacks.
import type { Settings } from './records';

export const DEFAULT_SETTINGS: Settings = {
  theme: 'dark',
  locale: 'ru',
  pollIntervalSecs: 60,
  initialSyncLimit: 2000,
  syncSent: true,
  syncDrafts: true,
  notifications: true,
  notifyOnlyInbox: true,
  autostart: false,
  closeToTray: true,
  loadRemoteImages: false,
  viewMode: 'chat',
  chatListWidth: 320,
  infoPanelWidth: 320,
  infoPanelOpen: false,
  ai: {
    enabled: false,
    consentGiven: false,
    provider: 'ollama',
    baseUrl: 'http://127.0.0.1:11434/v1',
    model: 'qwen3:8b',
    hasApiKey: false,
    maxContextChars: 24000,
  },
  density: 'compact',
};

// Shallow merge: every key of the stored record replaces the default; the nested `ai` record is
// replaced whole.
export function mergeSettings(stored: Partial<Settings> | null | undefined): Settings {
  return { ...DEFAULT_SETTINGS, ...(stored ?? {}) };
}
