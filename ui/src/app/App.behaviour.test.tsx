import { act, fireEvent, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatDto, MessageDto, Settings } from '../api/records';
import { FakeBackend, removeFakeShell } from '../testing/fakeBackend';
import { lastProps, propsOf } from '../testing/areaProbe';
import { renderApp } from '../testing/renderApp';
import { TOAST_MS, useToasts, withToast, type Toast } from './toasts';

vi.mock('../areas/AccountRail', async () => ({ AccountRail: (await import('../testing/areaProbe')).probe('rail') }));
vi.mock('../areas/ChatList', async () => ({ ChatList: (await import('../testing/areaProbe')).probe('list') }));
vi.mock('../areas/ConversationView', async () => ({ ConversationView: (await import('../testing/areaProbe')).probe('conv') }));
vi.mock('../areas/ChatInfoPanel', async () => ({ ChatInfoPanel: (await import('../testing/areaProbe')).probe('info') }));
vi.mock('../areas/SettingsDialog', async () => ({ SettingsDialog: (await import('../testing/areaProbe')).probe('settings') }));

const chatsShown = () => (propsOf('list').chats as ChatDto[]).map((c) => c.id);

async function started(fixture: string | FakeBackend = 'two-accounts') {
  const view = renderApp(fixture);
  await waitFor(() => expect(lastProps.list).toBeDefined());
  await waitFor(() => expect(chatsShown().length).toBeGreaterThan(0));
  return view;
}

beforeEach(() => {
  for (const k of Object.keys(lastProps)) delete lastProps[k];
  vi.spyOn(window, 'confirm').mockReturnValue(true);
});
afterEach(() => {
  vi.restoreAllMocks();
  removeFakeShell();
});

describe('toasts', () => {
  const t = (id: number, text: string, kind: Toast['kind'] = 'info'): Toast => ({ id, text, kind });
  it.each([
    ['appends', [t(1, 'a')], t(2, 'b'), [1, 2]],
    ['same text and kind on screen: nothing added', [t(1, 'сбой', 'error')], t(2, 'сбой', 'error'), [1]],
    ['same text, other kind: added', [t(1, 'сбой', 'error')], t(2, 'сбой', 'info'), [1, 2]],
    ['a fifth removes the oldest', [t(1, 'a'), t(2, 'b'), t(3, 'c'), t(4, 'd')], t(5, 'e'), [2, 3, 4, 5]],
  ])('%s', (_what, list, toast, ids) => {
    expect(withToast(list, toast).map((x) => x.id)).toEqual(ids);
  });

  it('each goes after its time: errors 6 s, others 3.2 s; a deduplicated push removes nothing early', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useToasts());
    act(() => {
      result.current.push('Сохранено', 'success');
      result.current.push('Сбой', 'error');
    });
    act(() => vi.advanceTimersByTime(2000));
    act(() => result.current.push('Сбой', 'error'));
    act(() => vi.advanceTimersByTime(TOAST_MS.success - 2000));
    expect(result.current.toasts.map((x) => x.text)).toEqual(['Сбой']);
    act(() => vi.advanceTimersByTime(TOAST_MS.error - TOAST_MS.success));
    expect(result.current.toasts).toEqual([]);
    vi.useRealTimers();
  });
});

describe('App', () => {
  it('delivers each event once under StrictMode and keeps one subscription per event', async () => {
    const { fake } = await started();
    await waitFor(() => expect(fake.listenerCount('mail-arrived')).toBe(1));
    for (const e of ['mail-arrived', 'chats-rebuilt', 'tray-sync']) expect(fake.listenerCount(e)).toBe(1);
    const before = fake.callsOf('list_chats').length;
    await act(async () => fake.emit('mail-arrived', 1));
    await waitFor(() => expect(fake.callsOf('list_accounts').length).toBeGreaterThan(1));
    await act(async () => {});
    expect(fake.callsOf('list_chats').length - before).toBe(1);
  });

  it('drops a chat list that answers after the view changed', async () => {
    const { fake } = await started();
    fake.hold('list_chats');
    act(() => propsOf('rail').onSelectAccount(1));
    act(() => propsOf('rail').onSelectAccount(2));
    await waitFor(() => expect(fake.heldCount('list_chats')).toBe(2));
    await act(async () => fake.release('list_chats', 1));
    await waitFor(() => expect(chatsShown()).toEqual([13, 14]));
    await act(async () => fake.release('list_chats', 0));
    await act(async () => {});
    expect(chatsShown()).toEqual([13, 14]);
  });

  it('drops a chat list asked for before the archive view was toggled', async () => {
    const { fake } = await started();
    fake.hold('list_chats');
    act(() => propsOf('rail').onToggleArchive());
    act(() => propsOf('rail').onToggleArchive());
    await waitFor(() => expect(fake.heldCount('list_chats')).toBe(2));
    await act(async () => fake.release('list_chats', 1));
    await act(async () => fake.release('list_chats', 0));
    await act(async () => {});
    expect(propsOf('list').archiveOnly).toBe(false);
    expect(chatsShown()).not.toContain(15);
  });

  describe('a failed change is put back with an error toast', () => {
    it('set_chat_flag', async () => {
      const { fake, container } = await started();
      fake.fail('set_chat_flag', 'хранилище недоступно', 1);
      act(() => propsOf('list').onFlag(12, 'pinned', true));
      expect((propsOf('list').chats as ChatDto[]).find((c) => c.id === 12)?.isPinned).toBe(true);
      await waitFor(() => expect(container.querySelector('.toast.error')?.textContent).toBe('Не удалось изменить чат: хранилище недоступно'));
      expect((propsOf('list').chats as ChatDto[]).find((c) => c.id === 12)?.isPinned).toBe(false);
    });

    it('delete_chat, also reopening the chat', async () => {
      const { fake, container } = await started();
      act(() => propsOf('list').onSelect(11));
      fake.fail('delete_chat', 'занято', 1);
      act(() => propsOf('list').onDelete(11));
      await waitFor(() => expect(container.querySelector('.toast.error')?.textContent).toBe('Не удалось удалить чат: занято'));
      expect(chatsShown()).toContain(11);
      expect(propsOf('list').selectedId).toBe(11);
    });

    it('delete_account, also the active account', async () => {
      const { fake, container } = await started();
      act(() => propsOf('rail').onSelectAccount(2));
      const acc = fake.data.accounts[1];
      fake.fail('delete_account', 'ключ недоступен', 1);
      act(() => propsOf('rail').onDeleteAccount(acc));
      await waitFor(() => expect(container.querySelector('.toast.error')?.textContent).toBe('Не удалось удалить аккаунт: ключ недоступен'));
      expect(propsOf('rail').accounts.map((a: { id: number }) => a.id)).toEqual([1, 2]);
      expect(propsOf('rail').activeAccountId).toBe(2);
    });

    it('save_settings leaves the previous settings and does not touch start at login', async () => {
      const { fake, container } = await started();
      act(() => propsOf('rail').onSettings());
      const before = propsOf('settings').settings as Settings;
      fake.fail('save_settings', 'диск заполнен', 1);
      await act(async () => propsOf('settings').onSave({ ...before, theme: 'light', autostart: true }));
      await waitFor(() => expect(container.querySelector('.toast.error')?.textContent).toBe('Не удалось сохранить настройки: диск заполнен'));
      expect(propsOf('settings').settings).toEqual(before);
      expect(fake.callsOf('plugin:autostart|enable')).toEqual([]);
    });
  });

  it('a saved settings record applies, turns start at login on and says so', async () => {
    const { fake, container } = await started();
    act(() => propsOf('rail').onSettings());
    const record = { ...(propsOf('settings').settings as Settings), theme: 'light' as const, autostart: true };
    await act(async () => propsOf('settings').onSave(record));
    expect(fake.callsOf('save_settings').at(-1)?.args).toEqual({ settings: record });
    expect(fake.autostartEnabled).toBe(true);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(container.querySelector('.toast.success')?.textContent).toBe('Настройки сохранены');
  });

  it('deleting the active account switches to all accounts and closes the chat', async () => {
    const { fake } = await started();
    act(() => propsOf('rail').onSelectAccount(1));
    await waitFor(() => expect(chatsShown()).toEqual([11, 12]));
    act(() => propsOf('list').onSelect(11));
    await act(async () => propsOf('rail').onDeleteAccount(fake.data.accounts[0]));
    await waitFor(() => expect(propsOf('rail').activeAccountId).toBeNull());
    expect(propsOf('list').selectedId).toBeNull();
    await waitFor(() => expect(chatsShown()).toEqual([13, 14]));
  });

  it('a cancelled confirmation deletes nothing', async () => {
    const { fake } = await started();
    vi.mocked(window.confirm).mockReturnValue(false);
    await act(async () => propsOf('list').onDelete(11));
    expect(fake.callsOf('delete_chat')).toEqual([]);
    expect(chatsShown()).toContain(11);
  });

  describe('shortcuts', () => {
    it.each([
      ['Ctrl+R syncs and never reloads', { key: 'r', ctrlKey: true }, 'sync_all'],
      ['Cmd+Shift+R too', { key: 'R', metaKey: true, shiftKey: true }, 'sync_all'],
      ['Ctrl+R in the Russian layout', { key: 'к', code: 'KeyR', ctrlKey: true }, 'sync_all'],
      ['Ctrl+, opens the settings', { key: ',', ctrlKey: true }, null],
      ['Ctrl+F focuses the search', { key: 'f', ctrlKey: true }, null],
    ])('%s', async (_what, init, cmd) => {
      const { fake } = await started();
      const notCancelled = fireEvent.keyDown(window, init);
      expect(notCancelled).toBe(false);
      if (cmd) await waitFor(() => expect(fake.callsOf(cmd)).toHaveLength(1));
      if (init.key === ',') await waitFor(() => expect(lastProps.settings).toBeDefined());
    });

    it('Escape with a dialog open closes only the dialog; the reply target stays', async () => {
      const { fake } = await started();
      act(() => propsOf('list').onSelect(11));
      await waitFor(() => expect((propsOf('conv').messages as MessageDto[]).length).toBe(1));
      const message = (propsOf('conv').messages as MessageDto[])[0];
      act(() => propsOf('conv').onReply(message));
      await act(async () => propsOf('conv').onOpenRaw(message));
      expect(fake.callsOf('raw_message')).toHaveLength(1);
      const dialog = document.querySelector('[role="dialog"]')!;
      fireEvent.keyDown(dialog, { key: 'Escape' });
      expect(document.querySelector('[role="dialog"]')).toBeNull();
      expect(propsOf('conv').replyTo).toEqual(message);
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(propsOf('conv').replyTo).toBeNull();
    });
  });

  it('"system" follows a live change of the colour scheme', async () => {
    const listeners = new Set<() => void>();
    const media = { matches: false, addEventListener: (_: string, f: () => void) => listeners.add(f),
      removeEventListener: (_: string, f: () => void) => listeners.delete(f) };
    vi.stubGlobal('matchMedia', () => media);
    await started();
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    media.matches = true;
    act(() => listeners.forEach((f) => f()));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    vi.unstubAllGlobals();
  });

  it('stores the info panel state only with the next save', async () => {
    const { fake } = await started();
    act(() => propsOf('list').onSelect(11));
    act(() => propsOf('conv').onToggleInfo());
    await waitFor(() => expect(lastProps.info).toBeDefined());
    expect(fake.callsOf('save_settings')).toEqual([]);
    act(() => propsOf('info').onClose());
    expect(fake.callsOf('save_settings')).toEqual([]);
  });
});
