// Synchronisation from the interface: one guarded run at a time with the status pill, the poll timer,
// first synchronisations of new accounts, and the shell's events ("sync-progress", "mail-arrived",
// "chats-rebuilt", "tray-sync").
import { useCallback, useEffect, useRef } from 'react';
import { errorText } from '../api/invoke';
import type { MailApi } from '../api/mailApi';
import type { SyncProgress } from '../api/records';
import { InboxRunner } from './inboxRunner';
import type { NewMailNotifier } from './newMailNotes';
import { useShellEvent } from './subscription';
import type { PushToast } from './toasts';

export const LIMITS = { poll: 100, manual: 300, account: 300, onboarding: 200, newMail: 100 } as const;
export const FIRST_POLL_MS = 1500;
export const ERROR_TOAST_WINDOW_MS = 300_000;
export const SYNCING_TEXT = 'Синхронизация…';

export const pollPeriodMs = (secs: number): number => Math.max(30, Math.min(3600, secs)) * 1000;

// The pill's text for a progress event while an account is synchronising.
export function progressText(p: SyncProgress): string {
  return p.phase.startsWith('folder:') ? `Синхронизация: ${p.phase.slice(7)}` : SYNCING_TEXT;
}

export interface ShownError {
  text: string;
  at: number;
}

// Whether an error message of "sync-progress" is shown: the same text at most once per window.
export function shouldShowError(last: ShownError | null, text: string, now: number): boolean {
  return last === null || last.text !== text || now - last.at > ERROR_TOAST_WINDOW_MS;
}

export interface SyncDeps {
  mail: MailApi;
  ready: boolean;
  showOnboarding: boolean;
  accountCount: number;
  pollIntervalSecs: number;
  initialSyncLimit: number;
  reloadChats: () => Promise<unknown>;
  reloadAccounts: () => Promise<unknown>;
  reloadMessages: () => Promise<unknown>;
  reloadAll: () => Promise<void>;
  setStatusText: (text: string | null) => void;
  push: PushToast;
  notifier: NewMailNotifier;
  onChatsRebuilt: () => void;
}

export function useSync(deps: SyncDeps) {
  const { mail, ready, showOnboarding, accountCount, pollIntervalSecs } = deps;
  // Timers, events and finished promises act on the current reloads and settings.
  const live = useRef(deps);
  useEffect(() => {
    live.current = deps;
  });
  const running = useRef(false);
  const lastError = useRef<ShownError | null>(null);

  const reloadListAndAccounts = useCallback(async () => {
    await live.current.reloadChats();
    await live.current.reloadAccounts();
  }, []);

  // sync_all unless a guarded run is going on; toasts only when the user asked for it.
  const syncAllGuarded = useCallback(
    async (limit: number, withToasts: boolean) => {
      if (running.current) return;
      running.current = true;
      live.current.setStatusText(SYNCING_TEXT);
      try {
        await mail.syncAll(limit);
        await reloadListAndAccounts();
        if (withToasts) live.current.push('Синхронизация завершена', 'success');
      } catch (e) {
        if (withToasts) live.current.push(errorText(e), 'error');
      } finally {
        running.current = false;
        live.current.setStatusText(null);
      }
    },
    [mail, reloadListAndAccounts],
  );

  const manualSync = useCallback(() => syncAllGuarded(LIMITS.manual, true), [syncAllGuarded]);

  const syncAccountGuarded = useCallback(
    async (accountId: number) => {
      if (running.current) return;
      running.current = true;
      live.current.setStatusText(SYNCING_TEXT);
      try {
        await mail.syncAccount(accountId, LIMITS.account);
        await reloadListAndAccounts();
      } catch (e) {
        live.current.push(`Не удалось синхронизировать: ${errorText(e)}`, 'error');
      } finally {
        running.current = false;
        live.current.setStatusText(null);
      }
    },
    [mail, reloadListAndAccounts],
  );

  // A new account's first synchronisation: not guarded, reports nothing itself (a run that fails
  // after it started reports through "sync-progress"); its chats are not announced as new mail.
  const firstSync = useCallback(
    async (accountId: number) => {
      const quiet = live.current.notifier.quietAccounts;
      quiet.add(accountId);
      try {
        await mail.syncAccount(accountId, live.current.initialSyncLimit);
        await reloadListAndAccounts();
      } catch {
        // Reported through the progress events.
      } finally {
        quiet.delete(accountId);
      }
    },
    [mail, reloadListAndAccounts],
  );

  const onboardingSync = useCallback(
    async (accountIds: number[]) => {
      const quiet = live.current.notifier.quietAccounts;
      accountIds.forEach((id) => quiet.add(id));
      try {
        await syncAllGuarded(LIMITS.onboarding, false);
        await reloadListAndAccounts();
      } finally {
        accountIds.forEach((id) => quiet.delete(id));
      }
    },
    [syncAllGuarded, reloadListAndAccounts],
  );

  // The poll timer: while there is a main screen with accounts; restarts when its inputs change.
  const pollAll = useRef(syncAllGuarded);
  pollAll.current = syncAllGuarded;
  const polling = ready && !showOnboarding && accountCount > 0;
  useEffect(() => {
    if (!polling) return;
    const tick = () => {
      if (document.visibilityState === 'hidden') return;
      void pollAll.current(LIMITS.poll, false);
    };
    const first = setTimeout(tick, FIRST_POLL_MS);
    const every = setInterval(tick, pollPeriodMs(pollIntervalSecs));
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [polling, accountCount, pollIntervalSecs]);

  useShellEvent(mail.onSyncProgress, (p: SyncProgress) => {
    const { setStatusText, reloadChats, reloadAccounts, reloadMessages, push } = live.current;
    if (p.state === 'syncing') {
      setStatusText(progressText(p));
      return;
    }
    setStatusText(null);
    void reloadChats();
    void reloadAccounts();
    void reloadMessages();
    if (p.state === 'error' && p.message) {
      const now = Date.now();
      if (shouldShowError(lastError.current, p.message, now)) {
        lastError.current = { text: p.message, at: now };
        push(p.message, 'error');
      }
    }
  });

  // New mail: sync_inbox then a full reload, one account at a time, as long as App is mounted.
  const runner = useRef<InboxRunner | null>(null);
  useEffect(() => {
    const r = new InboxRunner(async (accountId) => {
      await mail.syncInbox(accountId, LIMITS.newMail);
      if (runner.current !== r) return;
      await live.current.reloadAll();
    });
    runner.current = r;
    return () => {
      r.stop();
      if (runner.current === r) runner.current = null;
    };
  }, [mail]);
  useShellEvent(mail.onMailArrived, (accountId: number) => void runner.current?.arrived(accountId));

  useShellEvent(mail.onChatsRebuilt, () => {
    live.current.notifier.reset();
    live.current.onChatsRebuilt();
  });
  useShellEvent(mail.onTraySync, () => void manualSync());

  return { syncAllGuarded, manualSync, syncAccountGuarded, firstSync, onboardingSync };
}
