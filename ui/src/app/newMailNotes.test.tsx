import { act, configure, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatDto } from '../api/records';
import { removeFakeShell } from '../testing/fakeBackend';
import { chat } from '../testing/fixtures';
import { renderApp } from '../testing/renderApp';
import { newMailNotes, type NoteContext, type UnreadMemory } from './newMailNotes';

// Whole forms and App render here; a machine busy with other work may take a few seconds.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20_000 });

const memory = (view: string, entries: [number, number][]): UnreadMemory => ({ view, counts: new Map(entries) });
const ctx = (over: Partial<NoteContext> = {}): NoteContext =>
  ({ view: 'null|false', enabled: true, watching: false, quietAccounts: new Set(), ...over });

const ivan = chat(1, 1, 'Иван', { peerEmail: 'ivan@example.org', unreadCount: 4, lastMessagePreview: 'Отчёт готов' });

describe('the notification rule', () => {
  it.each<[string, UnreadMemory | null, ChatDto[], Partial<NoteContext>, { title: string; body: string }[]]>([
    ['unread grew 2 → 4: one note with title and preview', memory('null|false', [[1, 2]]), [ivan], {},
      [{ title: 'Иван', body: 'Отчёт готов' }]],
    ['first reload never notifies', null, [ivan], {}, []],
    ['same count', memory('null|false', [[1, 4]]), [ivan], {}, []],
    ['count fell', memory('null|false', [[1, 9]]), [ivan], {}, []],
    ['muted chat', memory('null|false', [[1, 2]]), [{ ...ivan, isMuted: true }], {}, []],
    ['notifications off', memory('null|false', [[1, 2]]), [ivan], { enabled: false }, []],
    ['the user is watching the window', memory('null|false', [[1, 2]]), [ivan], { watching: true }, []],
    ['no title: the address', memory('null|false', [[1, 0]]), [{ ...ivan, title: '' }], {},
      [{ title: 'ivan@example.org', body: 'Отчёт готов' }]],
    ['no title, no address, no preview', memory('null|false', [[1, 0]]),
      [{ ...ivan, title: '', peerEmail: null, lastMessagePreview: '' }], {}, [{ title: 'Новое письмо', body: 'Новое письмо' }]],
    ['a new correspondent in the same view notifies', memory('null|false', [[2, 0]]), [ivan], {},
      [{ title: 'Иван', body: 'Отчёт готов' }]],
    ['a new chat without unread mail does not', memory('null|false', []), [{ ...ivan, unreadCount: 0 }], {}, []],
    ['a chat that came into view with another account does not', memory('2|false', [[7, 0]]), [ivan], {}, []],
    ['a new chat of an account in its first sync does not', memory('null|false', []), [ivan],
      { quietAccounts: new Set([1]) }, []],
    ['growth in a known chat of such an account still does', memory('null|false', [[1, 3]]), [ivan],
      { quietAccounts: new Set([1]) }, [{ title: 'Иван', body: 'Отчёт готов' }]],
  ])('%s', (_name, previous, chats, over, notes) => {
    expect(newMailNotes(previous, chats, ctx(over)).notes).toEqual(notes);
  });

  it('remembers exactly the counts of the answer and its view', () => {
    const second = chat(2, 1, 'Ольга', { unreadCount: 1 });
    const { memory: next } = newMailNotes(memory('1|false', [[1, 2], [9, 5]]), [ivan, second], ctx());
    expect(next.view).toBe('null|false');
    expect([...next.counts]).toEqual([[1, 4], [2, 1]]);
  });
});

describe('notifications in App', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    removeFakeShell();
  });

  it.each([
    ['unfocused: grown and new chats notify', false, true, ['Иван Смирнов: Новый отчёт', 'Пётр: Привет!']],
    ['focused: nothing', true, true, []],
    ['setting off: nothing', false, false, []],
  ])('%s', async (_name, focused, enabled, want) => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(focused);
    const { fake } = renderApp('one-account');
    fake.data.settings.notifications = enabled;
    await screen.findByText('Ольга Кузнецова');
    const ivanChat = fake.data.chats.find((c) => c.id === 11)!;
    ivanChat.unreadCount = 5;
    ivanChat.lastMessagePreview = 'Новый отчёт';
    fake.data.chats.push(chat(20, 1, 'Пётр', { unreadCount: 1, lastMessagePreview: 'Привет!' }));
    act(() => fake.emit('mail-arrived', 1));
    await screen.findByText('Пётр');
    await waitFor(() => expect(fake.callsOf('list_accounts').length).toBeGreaterThan(1));
    const notes = fake.callsOf('notify').map((c) => `${String(c.args?.title)}: ${String(c.args?.body)}`);
    expect(notes).toEqual(want);
    expect(fake.argumentFaults()).toEqual([]);
  });

  it('after "chats-rebuilt" no chat is open, the list is fresh and regrouped chats are not news', async () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    const { fake, container } = renderApp('one-account');
    (await screen.findByText('Ольга Кузнецова')).click();
    await waitFor(() => expect(container.querySelector('.chat-row.selected')).not.toBeNull());
    const before = fake.callsOf('list_chats').length;
    fake.data.chats = fake.data.chats.map((c) => ({ ...c, id: c.id + 100 }));
    act(() => fake.emit('chats-rebuilt'));
    await waitFor(() => expect(fake.callsOf('list_chats').length).toBe(before + 1));
    await waitFor(() => expect(container.querySelector('.chat-row.selected')).toBeNull());
    expect(fake.callsOf('notify')).toEqual([]);
  });
});
