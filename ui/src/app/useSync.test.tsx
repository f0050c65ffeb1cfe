import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SyncProgress } from '../api/records';
import { connectFake } from '../testing/renderApp';
import { InboxRunner } from './inboxRunner';
import { progressText, shouldShowError, useSync, type SyncDeps } from './useSync';

const progress = (state: SyncProgress['state'], phase: string, message: string | null = null): SyncProgress =>
  ({ accountId: 1, state, phase, done: 0, total: 0, message });

// The hook over the fake backend, with its reloads, pill and toasts recorded.
function setup(over: Partial<SyncDeps> = {}) {
  const { fake, mail } = connectFake('two-accounts');
  const log: string[] = [];
  const record = (name: string) => vi.fn(async () => void log.push(name));
  const deps: SyncDeps = {
    mail, ready: true, showOnboarding: false, accountCount: 2, pollIntervalSecs: 60, initialSyncLimit: 2000,
    reloadChats: record('chats'), reloadAccounts: record('accounts'), reloadMessages: record('messages'),
    reloadAll: record('all'), setStatusText: vi.fn(), push: vi.fn(),
    notifier: { observe: vi.fn(), reset: vi.fn(), quietAccounts: new Set() }, onChatsRebuilt: vi.fn(),
    ...over,
  };
  const hook = renderHook(() => useSync(deps));
  const settle = () => act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  return { fake, deps, log, hook, settle, sync: () => hook.result.current };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('guarded synchronisation', () => {
  it('one run at a time: a second request while one runs is dropped, not queued', async () => {
    const { fake, deps, sync, settle } = setup({ pollIntervalSecs: 3600 });
    fake.hold('sync_all');
    await settle();
    let first!: Promise<void>;
    act(() => {
      first = sync().manualSync();
    });
    expect(deps.setStatusText).toHaveBeenLastCalledWith('Синхронизация…');
    await act(async () => {
      await sync().manualSync();
      await sync().syncAccountGuarded(1);
      await sync().syncAllGuarded(100, false);
    });
    expect(fake.callsOf('sync_all')).toHaveLength(1);
    expect(fake.callsOf('sync_account')).toHaveLength(0);
    await act(async () => {
      fake.release('sync_all');
      await first;
    });
    expect(fake.callsOf('sync_all')[0].args).toEqual({ limit: 300 });
    expect(deps.setStatusText).toHaveBeenLastCalledWith(null);
    expect(deps.push).toHaveBeenCalledExactlyOnceWith('Синхронизация завершена', 'success');
  });

  it.each([
    ['manual sync fails: the text as it came', (s: ReturnType<typeof useSync>) => s.manualSync(), 'sync_all',
      [['нет сети', 'error']]],
    ['quiet sync fails: nothing shown', (s: ReturnType<typeof useSync>) => s.syncAllGuarded(100, false), 'sync_all', []],
    ['one account fails', (s: ReturnType<typeof useSync>) => s.syncAccountGuarded(2), 'sync_account',
      [['Не удалось синхронизировать: нет сети', 'error']]],
  ])('%s; the flag and the pill are reset', async (_name, run, cmd, toasts) => {
    const { fake, deps, sync, settle } = setup();
    await settle();
    fake.fail(cmd, 'нет сети', 1);
    await act(async () => {
      await run(sync());
    });
    expect(vi.mocked(deps.push).mock.calls).toEqual(toasts);
    expect(deps.setStatusText).toHaveBeenLastCalledWith(null);
    expect(deps.reloadChats).not.toHaveBeenCalled();
    await act(async () => {
      await sync().syncAccountGuarded(1);
    });
    expect(fake.callsOf('sync_account').at(-1)?.args).toEqual({ id: 1, limit: 300 });
    expect(deps.reloadChats).toHaveBeenCalled();
  });

  it('a successful account sync reloads chats then accounts, without a toast', async () => {
    const { sync, deps, log, settle } = setup();
    await settle();
    await act(async () => {
      await sync().syncAccountGuarded(1);
    });
    expect(log).toEqual(['chats', 'accounts']);
    expect(deps.push).not.toHaveBeenCalled();
  });

  it('a new account syncs with the initial limit beside a guarded run, quietly', async () => {
    const { fake, sync, deps, settle } = setup({ initialSyncLimit: 750 });
    await settle();
    fake.hold('sync_all');
    let manual!: Promise<void>;
    act(() => {
      manual = sync().manualSync();
    });
    fake.hold('sync_account');
    let first!: Promise<void>;
    act(() => {
      first = sync().firstSync(7);
    });
    await settle();
    expect(fake.callsOf('sync_account').map((c) => c.args)).toEqual([{ id: 7, limit: 750 }]);
    expect(deps.notifier.quietAccounts.has(7)).toBe(true);
    await act(async () => {
      fake.release('sync_account');
      await first;
    });
    expect(deps.notifier.quietAccounts.has(7)).toBe(false);
    fake.fail('sync_account', 'нет пароля', 1);
    await act(async () => {
      await sync().firstSync(8);
    });
    expect(deps.push).not.toHaveBeenCalled();
    await act(async () => {
      fake.release('sync_all');
      await manual;
    });
  });

  it('the onboarding sync reloads even when a guarded run was going on', async () => {
    const { fake, sync, log, settle } = setup();
    await settle();
    fake.hold('sync_all');
    let manual!: Promise<void>;
    act(() => {
      manual = sync().manualSync();
    });
    await act(async () => {
      await sync().onboardingSync([1]);
    });
    expect(fake.callsOf('sync_all')).toHaveLength(1);
    expect(log).toEqual(['chats', 'accounts']);
    await act(async () => {
      fake.release('sync_all');
      await manual;
    });
  });
});

describe('poll timer', () => {
  it.each([
    [10, 30],
    [60, 60],
    [7200, 3600],
  ])('interval %i s polls every %i s after a first poll at 1.5 s', async (secs, every) => {
    const { fake, settle } = setup({ pollIntervalSecs: secs });
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(1499));
    expect(fake.callsOf('sync_all')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fake.callsOf('sync_all').map((c) => c.args)).toEqual([{ limit: 100 }]);
    await act(() => vi.advanceTimersByTimeAsync(every * 1000 - 1501));
    expect(fake.callsOf('sync_all')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    await act(() => vi.advanceTimersByTimeAsync(every * 1000));
    expect(fake.callsOf('sync_all')).toHaveLength(3);
  });

  it.each([
    ['not ready', { ready: false }],
    ['onboarding shown', { showOnboarding: true }],
    ['no account', { accountCount: 0 }],
  ])('no poll while %s', async (_name, over) => {
    const { fake } = setup(over);
    await act(() => vi.advanceTimersByTimeAsync(120_000));
    expect(fake.callsOf('sync_all')).toHaveLength(0);
  });

  it('skips ticks while the page is hidden, still handles new mail, and polls again when shown', async () => {
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    try {
      const { fake, deps, settle } = setup();
      await settle();
      await act(() => vi.advanceTimersByTimeAsync(61_500));
      expect(fake.callsOf('sync_all')).toHaveLength(0);
      act(() => fake.emit('mail-arrived', 2));
      await settle();
      expect(fake.callsOf('sync_inbox').map((c) => c.args)).toEqual([{ id: 2, limit: 100 }]);
      expect(deps.reloadAll).toHaveBeenCalledOnce();
      visibility.mockReturnValue('visible');
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      expect(fake.callsOf('sync_all')).toHaveLength(1);
    } finally {
      visibility.mockRestore();
    }
  });

  it('restarts with a new first tick when the account count or interval changes', async () => {
    const { fake, deps, hook, settle } = setup();
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(59_000));
    expect(fake.callsOf('sync_all')).toHaveLength(1);
    deps.accountCount = 3;
    hook.rerender();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(fake.callsOf('sync_all')).toHaveLength(2);
    deps.pollIntervalSecs = 120;
    hook.rerender();
    await act(() => vi.advanceTimersByTimeAsync(119_000));
    expect(fake.callsOf('sync_all')).toHaveLength(3);
  });

  it('stops at unmount', async () => {
    const { fake, hook, settle } = setup();
    await settle();
    hook.unmount();
    await act(() => vi.advanceTimersByTimeAsync(600_000));
    expect(fake.callsOf('sync_all')).toHaveLength(0);
  });
});

describe('shell events', () => {
  it.each([
    [progress('syncing', 'connect'), 'Синхронизация…'],
    [progress('syncing', 'folder:INBOX'), 'Синхронизация: INBOX'],
    [progress('syncing', 'folder:Отправленные/2026'), 'Синхронизация: Отправленные/2026'],
    [progress('syncing', 'folder'), 'Синхронизация…'],
    [progress('syncing', 'Folder:X'), 'Синхронизация…'],
  ])('progress %j shows %j', (p, text) => {
    expect(progressText(p)).toBe(text);
  });

  it('a progress event in another state hides the pill and reloads chats, accounts and messages together', async () => {
    const { fake, deps, log, settle } = setup();
    await settle();
    act(() => fake.emit('sync-progress', progress('syncing', 'folder:Архив')));
    expect(deps.setStatusText).toHaveBeenLastCalledWith('Синхронизация: Архив');
    expect(log).toEqual([]);
    act(() => fake.emit('sync-progress', progress('idle', 'done')));
    expect(deps.setStatusText).toHaveBeenLastCalledWith(null);
    expect(log.sort()).toEqual(['accounts', 'chats', 'messages']);
    expect(deps.push).not.toHaveBeenCalled();
  });

  it('the same sync error shows once in five minutes; another text at once', async () => {
    const { fake, deps, settle } = setup();
    await settle();
    const shown = () => vi.mocked(deps.push).mock.calls.map((c) => c[0]);
    for (let minute = 0; minute < 5; minute++) {
      act(() => fake.emit('sync-progress', progress('error', 'error', 'IMAP: нет ответа')));
      await act(() => vi.advanceTimersByTimeAsync(60_000));
    }
    expect(shown()).toEqual(['IMAP: нет ответа']);
    act(() => fake.emit('sync-progress', progress('error', 'error', 'SMTP: отказ')));
    act(() => fake.emit('sync-progress', progress('error', 'error', null)));
    expect(shown()).toEqual(['IMAP: нет ответа', 'SMTP: отказ']);
    expect(vi.mocked(deps.push).mock.calls.every((c) => c[1] === 'error')).toBe(true);
  });

  it.each([
    [null, 'a', 0, true],
    [{ text: 'a', at: 0 }, 'a', 300_000, false],
    [{ text: 'a', at: 0 }, 'a', 300_001, true],
    [{ text: 'a', at: 0 }, 'b', 1, true],
  ])('error toast window: last %j, %j at %i → %s', (last, text, now, show) => {
    expect(shouldShowError(last, text, now)).toBe(show);
  });

  it('"tray-sync" runs the manual sync; "chats-rebuilt" forgets unread counts and tells App', async () => {
    const { fake, deps, settle } = setup();
    await settle();
    act(() => fake.emit('tray-sync'));
    await settle();
    expect(fake.callsOf('sync_all').map((c) => c.args)).toEqual([{ limit: 300 }]);
    expect(deps.push).toHaveBeenCalledWith('Синхронизация завершена', 'success');
    act(() => fake.emit('chats-rebuilt'));
    expect(deps.notifier.reset).toHaveBeenCalledOnce();
    expect(deps.onChatsRebuilt).toHaveBeenCalledOnce();
  });
});

describe('new mail', () => {
  it('accounts reporting while one is handled wait in order, each once; none is dropped', async () => {
    const { fake, deps, settle } = setup();
    await settle();
    fake.hold('sync_inbox');
    act(() => {
      for (const id of [1, 2, 3, 2, 1]) fake.emit('mail-arrived', id);
    });
    await settle();
    expect(fake.callsOf('sync_inbox')).toHaveLength(1);
    fake.release('sync_inbox');
    await settle();
    expect(fake.callsOf('sync_inbox').map((c) => c.args?.id)).toEqual([1, 2, 3, 1]);
    expect(deps.reloadAll).toHaveBeenCalledTimes(4);
  });

  it('a failing account does not stop the ones waiting, and the runner starts again later', async () => {
    const { fake, deps, settle } = setup();
    await settle();
    fake.hold('sync_inbox');
    act(() => {
      fake.emit('mail-arrived', 1);
      fake.emit('mail-arrived', 2);
    });
    fake.fail('sync_inbox', 'нет сети', 1);
    fake.release('sync_inbox');
    await settle();
    expect(fake.callsOf('sync_inbox').map((c) => c.args?.id)).toEqual([1, 2]);
    expect(deps.reloadAll).toHaveBeenCalledOnce();
    act(() => fake.emit('mail-arrived', 1));
    await settle();
    expect(deps.reloadAll).toHaveBeenCalledTimes(2);
  });

  it('after unmount nothing more is reloaded', async () => {
    const { fake, deps, hook, settle } = setup();
    await settle();
    fake.hold('sync_inbox');
    act(() => fake.emit('mail-arrived', 1));
    hook.unmount();
    fake.release('sync_inbox');
    await settle();
    expect(deps.reloadAll).not.toHaveBeenCalled();
    expect(fake.listenerCount('mail-arrived')).toBe(0);
  });

  it('the runner alone: a report for the account being handled brings one more pass', async () => {
    const seen: number[] = [];
    let finish!: () => void;
    const runner = new InboxRunner(async (id) => {
      seen.push(id);
      if (seen.length === 1) await new Promise<void>((ok) => (finish = ok));
    });
    const done = runner.arrived(5);
    void runner.arrived(5);
    void runner.arrived(5);
    expect(runner.pending).toEqual([5]);
    finish();
    await done;
    expect(seen).toEqual([5, 5]);
  });
});
