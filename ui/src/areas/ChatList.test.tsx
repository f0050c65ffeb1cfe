import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatDto, SearchHitDto } from '../api/records';
import { chat } from '../testing/fixtures';
import { connectFake } from '../testing/renderApp';
import { ChatList, type ChatFilter, type ChatListProps } from './ChatList';
import { SEARCH_DELAY_MS } from './chatlist/useChatSearch';

const CHATS: ChatDto[] = [
  chat(1, 1, 'Иван', { peerEmail: 'ivan@x.example', unreadCount: 2, isPinned: true, hasAttachments: true,
    lastMessagePreview: 'Отчёт во вложении' }),
  chat(2, 1, 'Мама', { peerEmail: 'mama@x.example', isMuted: true, unreadCount: 150, lastMessageFromMe: true,
    lastMessagePreview: 'Приеду в субботу' }),
  chat(3, 1, 'Клуб', { peerEmail: null, lastMessagePreview: 'Следующая книга' }),
  chat(4, 1, 'Рассылка', { peerEmail: 'news@x.example', isArchived: true, unreadCount: 1, hasAttachments: true }),
];

function renderList(extra: Partial<ChatListProps> = {}) {
  const { fake, mail } = connectFake('two-accounts');
  const props: ChatListProps = {
    mail, chats: CHATS, selectedId: null, onSelect: vi.fn(), filter: 'all', onFilter: vi.fn(), onFlag: vi.fn(),
    onMarkRead: vi.fn(), onDelete: vi.fn(), accountId: null, archiveOnly: false, onOpenHit: vi.fn(), ...extra,
  };
  const view = render(<ChatList {...props} />);
  return { fake, props, rerender: (more: Partial<ChatListProps>) => view.rerender(<ChatList {...props} {...more} />) };
}

// Rows are counted whether or not jsdom takes them as visible.
// The status line is an item of the list too; only the entries count here.
const rowTitles = () => screen.queryAllByRole('listitem', { hidden: true }).filter((r) => !r.classList.contains('chat-list-status'))
  .map((r) => r.querySelector('.chat-row-title')?.textContent);
const row = (title: string) => screen.getByText(title).closest('.chat-row') as HTMLElement;
const searchBox = () => screen.getByRole('textbox', { name: 'Поиск по почте' });
const typeQuery = (text: string) => fireEvent.change(searchBox(), { target: { value: text } });

describe('ChatList rows', () => {
  it('draw the own-message prefix, pin and mute marks, the unread badge and the selected row', async () => {
    renderList({ selectedId: 2 });
    await screen.findByText('Иван');
    expect(row('Мама').querySelector('.chat-row-preview')?.textContent).toBe('Вы: Приеду в субботу');
    expect(row('Иван').querySelector('.chat-row-preview')?.textContent).toBe('Отчёт во вложении');
    expect(row('Иван').querySelector('.pin-mark')).not.toBeNull();
    expect(row('Иван').querySelector('.mute-mark')).toBeNull();
    expect(row('Мама').querySelector('.mute-mark')).not.toBeNull();
    expect(row('Мама').querySelector('.badge')?.className).toBe('badge muted');
    expect(row('Мама').querySelector('.badge')?.textContent).toBe('99+');
    expect(row('Клуб').querySelector('.badge')).toBeNull();
    expect(row('Мама').className).toBe('chat-row selected');
    expect(row('Иван').className).toBe('chat-row');
  });

  it('are in the first drawing, before the list has measured its height', () => {
    // The list's size comes from a ResizeObserver a task later; start-up shows rows without waiting for it.
    renderList();
    expect(rowTitles()).toEqual(['Иван', 'Мама', 'Клуб']);
  });

  it.each([
    [800, 16],
    [1600, 32],
  ])('first drawn for a screen %i px tall: %i rows, which stay until the list scrolls', async (height, rows) => {
    // The list keeps to its first rows until it is scrolled: they must fill a window as tall as the screen.
    vi.spyOn(window.screen, 'height', 'get').mockReturnValue(height);
    const many = Array.from({ length: 60 }, (_, i) => chat(100 + i, 1, `Чат ${i}`));
    try {
      renderList({ chats: many });
      expect(rowTitles()).toHaveLength(rows);
      await act(async () => new Promise((r) => setTimeout(r, 20)));
      expect(rowTitles()).toHaveLength(rows);
    } finally {
      vi.restoreAllMocks();
    }
  });

  it('a click or Enter opens the chat; rows are in the tab order', async () => {
    const { props } = renderList();
    await screen.findByText('Иван');
    expect(row('Клуб').tabIndex).toBe(0);
    fireEvent.click(row('Клуб'));
    fireEvent.keyDown(row('Иван'), { key: 'Enter' });
    fireEvent.keyDown(row('Иван'), { key: 'a' });
    expect(vi.mocked(props.onSelect).mock.calls).toEqual([[3], [1]]);
  });

  it.each<[string, ChatFilter, boolean, string[] | string]>([
    ['all', 'all', false, ['Иван', 'Мама', 'Клуб']],
    ['unread', 'unread', false, ['Иван', 'Мама']],
    ['with files', 'attachments', false, ['Иван']],
    ['the archive', 'all', true, ['Рассылка']],
    ['unread in the archive', 'unread', true, ['Рассылка']],
  ])('filter %s', async (_what, filter, archiveOnly, titles) => {
    renderList({ filter, archiveOnly });
    await screen.findAllByRole('listitem', { hidden: true });
    expect(rowTitles()).toEqual(titles);
    expect(screen.getByText(archiveOnly ? 'Архив' : 'Чаты', { selector: '.chats-title' })).toBeDefined();
  });

  it.each<[string, ChatDto[], ChatFilter, boolean, string]>([
    ['no chats', [], 'all', false, 'Пока нет переписки.'],
    ['no unread', [chat(3, 1, 'Клуб')], 'unread', false, 'Нет непрочитанных чатов.'],
    ['no files', [chat(3, 1, 'Клуб')], 'attachments', false, 'Нет чатов с файлами.'],
    ['empty archive', [chat(3, 1, 'Клуб')], 'all', true, 'Архив пуст. В архив можно отправить чат правым кликом.'],
  ])('empty line: %s', (_what, chats, filter, archiveOnly, line) => {
    renderList({ chats, filter, archiveOnly });
    expect(screen.getByText(line).closest('[role="listitem"]')?.className).toBe('chat-list-status');
    expect(rowTitles()).toEqual([]);
  });

  it('the chips choose the filter and mark the current one', () => {
    const { props } = renderList({ filter: 'unread' });
    const chips = within(screen.getByText('Все').parentElement as HTMLElement).getAllByRole('button');
    expect(chips.map((c) => [c.textContent, c.className])).toEqual([
      ['Все', 'chip'], ['Непрочитанные', 'chip active'], ['С файлами', 'chip']]);
    chips.forEach((c) => fireEvent.click(c));
    expect(vi.mocked(props.onFilter).mock.calls).toEqual([['all'], ['unread'], ['attachments']]);
  });

  // Rows are drawn in blocks of eight; the selection and the order must hold across blocks.
  it('keeps the order and moves the selection across row blocks', async () => {
    const many = Array.from({ length: 14 }, (_, i) => chat(i + 1, 1, `Чат ${i + 1}`));
    const { rerender } = renderList({ chats: many, selectedId: 2 });
    await screen.findByText('Чат 12');
    expect(rowTitles()).toEqual(many.map((c) => c.title));
    const selected = () => Array.from(document.querySelectorAll('.chat-row.selected .chat-row-title')).map((t) => t.textContent);
    expect(selected()).toEqual(['Чат 2']);
    rerender({ chats: many, selectedId: 11 });
    expect(selected()).toEqual(['Чат 11']);
    rerender({ chats: many, selectedId: null });
    expect(selected()).toEqual([]);
    // A chat moved to the top shifts every block by one row.
    rerender({ chats: [many[13], ...many.slice(0, 13)], selectedId: 14 });
    expect(rowTitles()).toEqual(['Чат 14', ...many.slice(0, 13).map((c) => c.title)]);
    expect(selected()).toEqual(['Чат 14']);
  });
});

describe('ChatList menu', () => {
  const menuLabels = () => screen.getAllByRole('menuitem').map((m) => m.textContent);

  it.each([
    ['a plain chat', 'Клуб', ['Отметить прочитанным', 'Закрепить', 'Отключить уведомления', 'В архив', 'Удалить чат']],
    ['pinned', 'Иван', ['Отметить прочитанным', 'Открепить', 'Отключить уведомления', 'В архив', 'Удалить чат']],
    ['muted', 'Мама', ['Отметить прочитанным', 'Закрепить', 'Включить уведомления', 'В архив', 'Удалить чат']],
  ])('labels follow the flags: %s', async (_what, title, labels) => {
    renderList();
    await screen.findByText(title);
    expect(fireEvent.contextMenu(row(title), { clientX: 50, clientY: 60 })).toBe(false);
    expect(menuLabels()).toEqual(labels);
  });

  it('the archived chat offers its way back', async () => {
    renderList({ archiveOnly: true });
    await screen.findByText('Рассылка');
    fireEvent.contextMenu(row('Рассылка'), { clientX: 50, clientY: 60 });
    expect(menuLabels()).toContain('Вернуть из архива');
  });

  it.each<[string, string, (p: ChatListProps) => unknown, unknown[]]>([
    ['Отметить прочитанным', 'Иван', (p) => p.onMarkRead, [1]],
    ['Открепить', 'Иван', (p) => p.onFlag, [1, 'pinned', false]],
    ['Закрепить', 'Клуб', (p) => p.onFlag, [3, 'pinned', true]],
    ['Включить уведомления', 'Мама', (p) => p.onFlag, [2, 'muted', false]],
    ['Отключить уведомления', 'Клуб', (p) => p.onFlag, [3, 'muted', true]],
    ['В архив', 'Клуб', (p) => p.onFlag, [3, 'archived', true]],
    ['Удалить чат', 'Мама', (p) => p.onDelete, [2]],
  ])('"%s" on %s', async (label, title, callback, args) => {
    const { props } = renderList();
    await screen.findByText(title);
    fireEvent.contextMenu(row(title), { clientX: 50, clientY: 60 });
    fireEvent.click(screen.getByRole('menuitem', { name: label }));
    await waitFor(() => expect(vi.mocked(callback(props) as () => void).mock.calls).toEqual([args]));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('opening another chat\'s menu replaces the first; a press outside closes it', async () => {
    renderList();
    await screen.findByText('Иван');
    fireEvent.contextMenu(row('Иван'), { clientX: 50, clientY: 60 });
    fireEvent.contextMenu(row('Мама'), { clientX: 50, clientY: 120 });
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    expect(menuLabels()).toContain('Включить уведомления');
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('ChatList search', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const hit = (messageId: number, chatId: number | null, extra: Partial<SearchHitDto> = {}): SearchHitDto => ({
    messageId, chatId, chatTitle: `Чат ${chatId}`, subject: '', snippet: 'текст', date: '2026-12-17T09:00:00Z',
    fromName: 'Отправитель', ...extra,
  });
  const settle = () => act(async () => {
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
  });

  it('typing with short pauses asks once, with the query as typed, the account and 40 hits', async () => {
    const { fake } = renderList({ accountId: 2 });
    for (const prefix of ['о', 'от', 'отч', 'отчё', ' отчёт ']) {
      typeQuery(prefix);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 20);
      });
    }
    expect(screen.getByText('Поиск…')).toBeDefined();
    expect(fake.callsOf('search')).toHaveLength(0);
    await settle();
    expect(fake.callsOf('search').map((c) => c.args)).toEqual([{ query: ' отчёт ', accountId: 2, limit: 40, offset: 0 }]);
    expect(fake.argumentFaults()).toEqual([]);
  });

  it('a change of the account searches again', async () => {
    const { fake, rerender } = renderList({ accountId: 1 });
    typeQuery('отчёт');
    await settle();
    rerender({ accountId: 2 });
    await settle();
    expect(fake.callsOf('search').map((c) => c.args?.accountId)).toEqual([1, 2]);
  });

  it('shows hits with the snippet\'s bold marks and everything else as text; a hit opens, one without a chat does not', async () => {
    const { fake, props } = renderList();
    const hits = [
      hit(7, 5, { subject: 'Квартал', snippet: 'итоги <b>отчёта</b> <img src=x onerror=alert(1)>' }),
      hit(8, null, { chatTitle: '', fromName: 'Без чата' }),
    ];
    fake.answer('search', hits);
    typeQuery('отчёт');
    await settle();
    const entries = screen.getAllByRole('listitem', { hidden: true });
    expect(entries.map((e) => e.querySelector('.search-hit-chat')?.textContent)).toEqual(['Чат 5', 'Без чата']);
    const snippet = entries[0].querySelector('.search-hit-snippet') as HTMLElement;
    expect(snippet.querySelector('.dim')?.textContent).toBe('Квартал · ');
    expect(snippet.querySelector('b')?.textContent).toBe('отчёта');
    expect(snippet.querySelector('img')).toBeNull();
    expect(snippet.textContent).toContain('<img src=x onerror=alert(1)>');
    fireEvent.click(entries[1]);
    fireEvent.click(entries[0]);
    expect(vi.mocked(props.onOpenHit).mock.calls).toEqual([[hits[0]]]);
  });

  it('drops the answer of a query that was superseded', async () => {
    const { fake } = renderList();
    fake.answer('search', (a: Record<string, unknown>) => [hit(a.query === 'старое' ? 1 : 2, 5, { chatTitle: String(a.query) })]);
    fake.hold('search');
    typeQuery('старое');
    await settle();
    typeQuery('новое');
    await settle();
    expect(fake.heldCount('search')).toBe(2);
    await act(async () => fake.release('search', 1));
    await act(async () => fake.release('search', 0));
    const titles = screen.getAllByRole('listitem', { hidden: true }).map((e) => e.querySelector('.search-hit-chat')?.textContent);
    expect(titles).toEqual(['новое']);
  });

  it('nothing found, and a failure shows its error instead', async () => {
    const { fake } = renderList();
    fake.answer('search', []);
    typeQuery('ничего');
    await settle();
    expect(screen.getByText('Ничего не найдено по запросу «ничего».')).toBeDefined();
    fake.fail('search', 'база занята', 1);
    typeQuery('сбой');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('Поиск не удался: база занята');
    expect(screen.queryByText(/Ничего не найдено/)).toBeNull();
  });

  it('Escape and the clear button empty the box and bring the chats back at once', async () => {
    const { fake } = renderList();
    const onWindowKey = vi.fn();
    window.addEventListener('keydown', onWindowKey);
    typeQuery('отчёт');
    searchBox().focus();
    fireEvent.keyDown(searchBox(), { key: 'Escape' });
    expect((searchBox() as HTMLInputElement).value).toBe('');
    expect(document.activeElement).not.toBe(searchBox());
    expect(onWindowKey).not.toHaveBeenCalled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0); // the list's viewport is measured; no search pause passes
    });
    expect(screen.getByText('Иван')).toBeDefined();

    typeQuery('мама');
    fireEvent.click(screen.getByRole('button', { name: 'Очистить' }));
    expect((searchBox() as HTMLInputElement).value).toBe('');
    expect(screen.queryByRole('button', { name: 'Очистить' })).toBeNull();
    await settle();
    expect(fake.callsOf('search')).toHaveLength(0);
    window.removeEventListener('keydown', onWindowKey);
  });
});
