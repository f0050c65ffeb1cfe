import { act, configure, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatDto, SearchHitDto } from '../api/records';
import { lastProps, propsOf } from '../testing/areaProbe';
import { FakeBackend, removeFakeShell } from '../testing/fakeBackend';
import { DEEP_ARCHIVED_ID, DEEP_UNREAD_ID, MANY_CHATS } from '../testing/largeFixtures';
import { renderApp } from '../testing/renderApp';
import { CHAT_PAGE } from './chatPages';

// The conversation is another area's: here only the chat App hands it matters.
vi.mock('../areas/ConversationView', async () => ({ ConversationView: (await import('../testing/areaProbe')).probe('conv') }));

// The whole App renders here; a machine busy with other work may take a few seconds.
configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => {
  for (const k of Object.keys(lastProps)) delete lastProps[k];
  vi.spyOn(window, 'confirm').mockReturnValue(true);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  removeFakeShell();
});

const rowTitles = () => Array.from(document.querySelectorAll('.chat-row-title')).map((t) => t.textContent);
const button = (name: string) => screen.getByRole('button', { name });
const toastTexts = () => Array.from(document.querySelectorAll('.toast')).map((t) => t.textContent);
const openChat = (): ChatDto | null => propsOf('conv').chat;

async function started(fixture: string | FakeBackend) {
  const view = renderApp(fixture);
  await waitFor(() => expect(document.querySelector('.chat-row')).not.toBeNull());
  return view;
}

describe('chat lists beyond one page', () => {
  it('asks for every page of the view, 200 at a time', async () => {
    const { fake } = await started('many-chats');
    const pages = fake.callsOf('list_chats').map((c) => c.args);
    const expected = Array.from({ length: Math.ceil((MANY_CHATS - 1) / CHAT_PAGE) }, (_, i) =>
      ({ accountId: null, includeArchived: false, limit: CHAT_PAGE, offset: i * CHAT_PAGE }));
    // StrictMode may ask twice; every walk is the same.
    expect(pages.slice(0, expected.length)).toEqual(expected);
  });

  it('draws the first page before the rest comes, and a later page\'s unread chat is no new mail', async () => {
    // The window is not looked at, so unread news would raise a notification.
    vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    const fake = new FakeBackend('many-chats');
    fake.hold('list_chats');
    renderApp(fake, { strict: false });
    await waitFor(() => expect(fake.heldCount('list_chats')).toBe(1));
    fake.release('list_chats', 0);
    await waitFor(() => expect(document.querySelector('.chat-row')).not.toBeNull());
    await waitFor(() => expect(fake.heldCount('list_chats')).toBe(1));
    expect(fake.callsOf('list_chats').map((c) => c.args)).toEqual([0, CHAT_PAGE].map((offset) =>
      ({ accountId: null, includeArchived: false, limit: CHAT_PAGE, offset })));
    fake.release('list_chats');
    fireEvent.click(button('Непрочитанные'));
    await waitFor(() => expect(rowTitles()).toEqual([`Собеседник ${DEEP_UNREAD_ID - 100_000 + 1}`]));
    expect(fake.callsOf('notify')).toEqual([]);
  });

  it('the unread filter finds the one unread chat far down the list', async () => {
    await started('many-chats');
    fireEvent.click(button('Непрочитанные'));
    await waitFor(() => expect(rowTitles()).toEqual([`Собеседник ${DEEP_UNREAD_ID - 100_000 + 1}`]));
    expect(screen.queryByText('Нет непрочитанных чатов.')).toBeNull();
  });

  it('the archive view shows the one archived chat far down the list', async () => {
    const { fake } = await started('many-chats');
    fireEvent.click(button('Архив'));
    await waitFor(() => expect(rowTitles()).toEqual([`Собеседник ${DEEP_ARCHIVED_ID - 100_000 + 1}`]));
    expect(fake.callsOf('list_chats').at(-1)?.args).toMatchObject({ includeArchived: true });
    expect(screen.queryByText(/Архив пуст/)).toBeNull();
  });

  it('a page that repeats itself ends the walk instead of asking for ever', async () => {
    const fake = new FakeBackend('many-chats');
    fake.answer('list_chats', (_a: unknown, d: { chats: ChatDto[] }) => d.chats.slice(0, CHAT_PAGE));
    await started(fake);
    await act(async () => {});
    expect(fake.callsOf('list_chats').length).toBeLessThanOrEqual(4);
    expect(document.querySelectorAll('.chat-row').length).toBeGreaterThan(0);
  });
});

describe('search hits', () => {
  const hit = (chatId: number): SearchHitDto => ({ messageId: 555, chatId, chatTitle: 'Находка', subject: '',
    snippet: 'текст', date: '2026-12-17T09:00:00Z', fromName: 'Кто-то' });

  async function openHit(fake: FakeBackend, chatId: number) {
    fake.answer('search', [hit(chatId)]);
    fireEvent.change(screen.getByRole('textbox', { name: 'Поиск по почте' }), { target: { value: 'текст' } });
    fireEvent.click(await screen.findByText('Находка'));
  }

  it('a hit in a chat the list does not hold opens through get_chat', async () => {
    const fake = new FakeBackend('many-chats');
    await started(fake);
    await openHit(fake, DEEP_ARCHIVED_ID);
    await waitFor(() => expect(openChat()?.id).toBe(DEEP_ARCHIVED_ID));
    expect(fake.callsOf('get_chat').map((c) => c.args)).toContainEqual({ id: DEEP_ARCHIVED_ID });
    expect(propsOf('conv').jumpTo).toBe(555);
  });

  it('the record of such a chat follows its flags: pinned while still outside the list, the panel offers "Открепить"', async () => {
    const fake = new FakeBackend('many-chats');
    await started(fake);
    await openHit(fake, DEEP_ARCHIVED_ID);
    await waitFor(() => expect(openChat()?.id).toBe(DEEP_ARCHIVED_ID));
    act(() => propsOf('conv').onToggleInfo());
    fireEvent.click(await screen.findByRole('button', { name: 'Закрепить' }));
    await screen.findByRole('button', { name: 'Открепить' });
    expect(fake.callsOf('set_chat_flag').map((c) => c.args)).toEqual([{ id: DEEP_ARCHIVED_ID, flag: 'pinned', value: true }]);
    expect(openChat()).toMatchObject({ isPinned: true, isArchived: true });
  });

  it('a hit in a loaded chat opens it without get_chat', async () => {
    const fake = new FakeBackend('two-accounts');
    await started(fake);
    await openHit(fake, 12);
    await waitFor(() => expect(openChat()?.id).toBe(12));
    expect(fake.callsOf('get_chat')).toEqual([]);
  });

  it('a hit whose chat is gone says so and opens nothing', async () => {
    const fake = new FakeBackend('two-accounts');
    await started(fake);
    await openHit(fake, 999);
    await waitFor(() => expect(toastTexts()).toContain('Чат не найден'));
    expect(openChat()).toBeNull();
  });
});

describe('rail and list actions through App', () => {
  it('deleting an account asks first; a refusal deletes nothing', async () => {
    const { fake } = await started('two-accounts');
    vi.mocked(window.confirm).mockReturnValueOnce(false);
    fireEvent.contextMenu(button('Личное'), { clientX: 40, clientY: 120 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Удалить аккаунт' }));
    await waitFor(() => expect(window.confirm).toHaveBeenCalledWith(
      'Удалить аккаунт anna.petrova@mail.example? Письма останутся на сервере, локальная копия и сохранённый пароль будут удалены.'));
    expect(fake.callsOf('delete_account')).toEqual([]);

    fireEvent.contextMenu(button('Личное'), { clientX: 40, clientY: 120 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Удалить аккаунт' }));
    await waitFor(() => expect(toastTexts()).toContain('Аккаунт удалён'));
    expect(fake.callsOf('delete_account').map((c) => c.args)).toEqual([{ id: 2 }]);
    expect(screen.queryByRole('button', { name: 'Личное' })).toBeNull();
    await waitFor(() => expect(rowTitles()).not.toContain('Мама'));
  });

  // The confirmation blocks the page: the menu must be gone from it (and drawn so) before it is asked.
  it.each([
    ['a chat', () => fireEvent.contextMenu(screen.getByText('Ольга Кузнецова').closest('.chat-row')!, { clientX: 50, clientY: 60 }),
      'Удалить чат'],
    ['an account', () => fireEvent.contextMenu(button('Личное'), { clientX: 40, clientY: 120 }), 'Удалить аккаунт'],
  ])('deleting %s closes its menu before the confirmation', async (_what, openMenu, item) => {
    await started('two-accounts');
    const menuAtConfirm: boolean[] = [];
    vi.mocked(window.confirm).mockImplementation(() => {
      menuAtConfirm.push(document.querySelector('[role="menu"]') !== null);
      return false;
    });
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: item }));
    expect(window.confirm).not.toHaveBeenCalled();
    await waitFor(() => expect(menuAtConfirm).toEqual([false]));
  });

  it('"Отметить прочитанным" marks the chat read and reloads the list', async () => {
    const { fake } = await started('two-accounts');
    const row = screen.getByText('Ольга Кузнецова').closest('.chat-row') as HTMLElement;
    expect(row.querySelector('.badge')?.textContent).toBe('1');
    fireEvent.contextMenu(row, { clientX: 100, clientY: 100 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Отметить прочитанным' }));
    await waitFor(() => expect(fake.callsOf('mark_chat_read').map((c) => c.args)).toEqual([{ id: 12, read: true }]));
    await waitFor(() => expect(screen.getByText('Ольга Кузнецова').closest('.chat-row')?.querySelector('.badge')).toBeNull());
  });

  it('reading a chat reloads the accounts too, so the rail\'s unread count follows', async () => {
    const fake = new FakeBackend('two-accounts');
    fake.hold('sync_all');  // no poll's reload gets in between
    await started(fake);
    const before = fake.callsOf('list_accounts').length;
    fireEvent.contextMenu(screen.getByText('Ольга Кузнецова').closest('.chat-row') as HTMLElement, { clientX: 100, clientY: 100 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Отметить прочитанным' }));
    await waitFor(() => expect(fake.callsOf('list_accounts').length).toBe(before + 1));
    const order = fake.calls.map((c) => c.cmd);
    expect(order.lastIndexOf('list_accounts')).toBeGreaterThan(order.indexOf('mark_chat_read'));
  });

  it('"В архив" takes the chat out of the normal list', async () => {
    const { fake } = await started('two-accounts');
    fireEvent.contextMenu(screen.getByText('Мама').closest('.chat-row') as HTMLElement, { clientX: 100, clientY: 100 });
    fireEvent.click(screen.getByRole('menuitem', { name: 'В архив' }));
    await waitFor(() => expect(rowTitles()).not.toContain('Мама'));
    expect(fake.callsOf('set_chat_flag').map((c) => c.args)).toEqual([{ id: 13, flag: 'archived', value: true }]);
  });
});
