// Synchronisation from the interface: the poll timer, the shell's events and the status pill's texts.
import { useCallback, useRef } from 'react';
import type { MailApi } from '../api/mailApi';
import { useShellEvent } from './subscription';

export interface SyncHooks {
  mail: MailApi;
  ready: boolean;
  reloadAll: () => Promise<void>;
  onChatsRebuilt: () => void;
  setStatusText: (text: string | null) => void;
}

export function useSync({ mail, reloadAll, onChatsRebuilt }: SyncHooks) {
  const running = useRef(false);
  const reloadRef = useRef(reloadAll);
  reloadRef.current = reloadAll;

  const syncAllGuarded = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    try {
      await mail.syncAll();
      await reloadRef.current();
    } catch {
      // Reported by the synchronisation's own texts.
    } finally {
      running.current = false;
    }
  }, [mail]);

  const syncAccountGuarded = useCallback(
    async (id: number) => {
      try {
        await mail.syncAccount(id);
        await reloadRef.current();
      } catch {
        // Reported by the synchronisation's own texts.
      }
    },
    [mail],
  );

  useShellEvent(mail.onMailArrived, () => void reloadRef.current());
  useShellEvent(mail.onChatsRebuilt, onChatsRebuilt);
  useShellEvent(mail.onTraySync, () => void syncAllGuarded());

  const firstSync = useCallback(async (accountId: number) => syncAccountGuarded(accountId), [syncAccountGuarded]);

  return { syncAllGuarded, syncAccountGuarded, firstSync };
}
