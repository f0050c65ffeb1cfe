import { act, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatDto, MessageDto, OutgoingMail } from '../api/records';
import { lastProps, propsOf } from '../testing/areaProbe';
import { FakeBackend, removeFakeShell } from '../testing/fakeBackend';
import { conversationMessages } from '../testing/fixtures';
import { renderApp } from '../testing/renderApp';

vi.mock('../areas/ChatList', async () => ({ ChatList: (await import('../testing/areaProbe')).probe('list') }));
vi.mock('../areas/ConversationView', async () => ({ ConversationView: (await import('../testing/areaProbe')).probe('conv') }));

const shown = () => (propsOf('conv').messages as MessageDto[]);
const ids = () => shown().map((m) => m.id);
const toasts = () => [...document.querySelectorAll('.toast')].map((t) => t.textContent);

async function started(setup: (fake: FakeBackend) => void = () => {}) {
  const fake = new FakeBackend('conversation');
  setup(fake);
  const view = renderApp(fake);
  await waitFor(() => expect(propsOf('list').chats.length).toBeGreaterThan(0));
  return { ...view, fake };
}

async function open(chatId: number, count?: number) {
  act(() => propsOf('list').onSelect(chatId));
  await waitFor(() => expect(propsOf('conv').loading).toBe(false));
  if (count !== undefined) expect(shown()).toHaveLength(count);
}

beforeEach(() => {
  for (const k of Object.keys(lastProps)) delete lastProps[k];
});
afterEach(() => removeFakeShell());

describe('opening a conversation', () => {
  it('empties the feed at once, loads the first 200, marks the chat read and reloads the list', async () => {
    const { fake } = await started();
    await open(21, 200);
    expect(shown()[199].id).toBe(1399);
    fake.hold('list_messages');
    act(() => propsOf('list').onSelect(23));
    expect(shown()).toEqual([]);
    expect(propsOf('conv').loading).toBe(true);
    const chatsBefore = fake.callsOf('list_chats').length;
    await act(async () => fake.release('list_messages'));
    await waitFor(() => expect(ids()).toEqual([3001, 3002, 3003]));
    expect(fake.callsOf('mark_chat_read').map((c) => c.args)).toContainEqual({ id: 23, read: true });
    await waitFor(() => expect(fake.callsOf('list_chats').length).toBeGreaterThan(chatsBefore));
  });

  it('drops the answer of an opening that another opening replaced', async () => {
    const { fake } = await started();
    fake.hold('list_messages');
    act(() => propsOf('list').onSelect(21));
    act(() => propsOf('list').onSelect(23));
    await act(async () => fake.release('list_messages', 1));
    await waitFor(() => expect(ids()).toEqual([3001, 3002, 3003]));
    await act(async () => fake.release('list_messages'));
    expect(ids()).toEqual([3001, 3002, 3003]);
    expect(fake.callsOf('mark_chat_read').map((c) => c.args?.id)).not.toContain(21);
  });

  it('shows a failed opening with a retry', async () => {
    const { fake } = await started();
    fake.fail('list_messages', 'база недоступна', 1);
    act(() => propsOf('list').onSelect(23));
    await waitFor(() => expect(propsOf('conv').openError).toBe('база недоступна'));
    expect(shown()).toEqual([]);
    act(() => propsOf('conv').onRetryOpen());
    await waitFor(() => expect(ids()).toEqual([3001, 3002, 3003]));
    expect(propsOf('conv').openError).toBeNull();
  });

  it('all topics: one feed of the correspondent, every topic marked read', async () => {
    const { fake } = await started();
    await open(21);
    expect(propsOf('conv').topics.map((t: { id: number }) => t.id)).toEqual([11, 21, 22]);
    act(() => propsOf('conv').onSelectAllTopics());
    await waitFor(() => expect(propsOf('conv').allTopics).toBe(true));
    await waitFor(() => expect(shown().some((m) => m.chatId === 22)).toBe(true));
    expect(fake.callsOf('list_peer_messages').at(-1)?.args).toEqual({ chatId: 21, limit: 200, before: null, includeArchived: false });
    await waitFor(() => expect(new Set(fake.callsOf('mark_chat_read').map((c) => c.args?.id))).toEqual(new Set([21, 22, 11])));
  });

  it.each([
    ['in the first page', 1350, ['list_messages'], 1350],
    ['older: found around it', 1010, ['list_messages', 'list_messages_around'], 1010],
    ['not found around it: the newest page, the jump dropped', 999_999, ['list_messages', 'list_messages_around'], null],
  ])('a search hit %s', async (_name, messageId, calls, jump) => {
    const { fake } = await started((f) => f.answer('list_messages_around', (a: Record<string, unknown>, d: { messages: MessageDto[] }) => {
      const list = d.messages.filter((m) => m.chatId === a.chatId);
      const at = list.findIndex((m) => m.id === a.messageId);
      return at < 0 ? list.slice(0, 10) : list.slice(Math.max(0, at - 150), at + 150);
    }));
    act(() => propsOf('list').onOpenHit({ messageId, chatId: 21, chatTitle: '', subject: '', snippet: '', date: '', fromName: '' }));
    await waitFor(() => expect(propsOf('conv').loading).toBe(false));
    await waitFor(() => expect(shown().length).toBeGreaterThan(0));
    expect(fake.calls.filter((c) => c.cmd.startsWith('list_messages')).map((c) => c.cmd)).toEqual(calls);
    expect(propsOf('conv').jumpTo).toBe(jump);
    if (jump !== null) expect(ids()).toContain(jump);
    else expect(shown().at(-1)?.id).toBe(1399);
  });
});

describe('older history', () => {
  it('puts an older page in front, asking with the oldest date in view', async () => {
    const { fake } = await started();
    await open(21, 200);
    let answer = false;
    await act(async () => {
      answer = await propsOf('conv').onLoadOlder();
    });
    expect(answer).toBe(true);
    expect(shown()).toHaveLength(300);
    expect(fake.callsOf('list_messages').at(-1)?.args).toMatchObject({ chatId: 21, limit: 100, before: shown()[100].date });
    expect(propsOf('conv').loadingOlder).toBe(false);
  });

  it.each([
    ['sync_older 5 then 0: no older history, answers false', [5, 0], 2, false, false],
    ['two non-zero answers with empty pages: false, history may still exist', [5, 7], 2, false, true],
  ])('%s', async (_name, synced, syncCalls, answerTrue, hasOlder) => {
    const { fake } = await started();
    await open(23, 3);
    const answers = [...synced];
    fake.answer('sync_older', () => answers.shift());
    let answer: boolean | null = null;
    await act(async () => {
      answer = await propsOf('conv').onLoadOlder();
    });
    expect(answer).toBe(answerTrue);
    expect(fake.callsOf('sync_older').map((c) => c.args)).toEqual(Array(syncCalls).fill({ id: 1, limit: 300 }));
    expect(propsOf('conv').hasOlder).toBe(hasOlder);
  });

  // A 300-letter thread whose replies from the user live in another folder: the store first holds
  // the newest letters and those received, and sync_older brings the rest, most of them between those
  // in view. The chat's count follows what is stored, as the store's counter does, and the window
  // shows it once the letters are in.
  it.each([
    ['with older letters below the view', 60, true],
    ['with letters only inside the view', 0, true],
  ])('every letter of the thread is reached after a sync_older %s', async (_name, firstStored, olderThanView) => {
    const thread: MessageDto[] = [];
    let server: MessageDto[] = [];
    await started((f) => {
      const ivan = f.data.chats.find((c) => c.id === 21)!;
      thread.push(...conversationMessages(ivan, f.data.accounts[0], 300, 5000));
      const kept = (m: MessageDto, i: number) => i >= 290 || (i >= firstStored && !m.fromMe);
      f.data.messages = [...f.data.messages.filter((m) => m.chatId !== 21), ...thread.filter(kept)];
      server = thread.filter((m, i) => !kept(m, i));
      ivan.messageCount = thread.length - server.length;
      f.hold('sync_all'); // the poll's synchronisation never ends here, so it never reloads the list
      f.answer('sync_older', (_a: unknown, d: { messages: MessageDto[]; chats: ChatDto[] }) => {
        const count = server.length;
        d.messages = [...d.messages, ...server].sort((a, b) => a.date.localeCompare(b.date));
        d.chats.find((c) => c.id === 21)!.messageCount += count;
        server = [];
        return count;
      });
    });
    await open(21);
    expect(propsOf('conv').chat.messageCount).toBeLessThan(thread.length);
    const atStart = shown().length;
    let answer = false;
    await act(async () => {
      answer = await propsOf('conv').onLoadOlder();
    });
    expect(answer).toBe(olderThanView || shown().length > atStart);
    await act(async () => void (await propsOf('conv').onLoadOlder()));
    expect(propsOf('conv').hasOlder).toBe(false);
    expect(ids()).toEqual(thread.map((m) => m.id));
    await waitFor(() => expect(propsOf('conv').chat.messageCount).toBe(thread.length));
  });

  it('stops once more than 900 messages are in view and reports a failure with a toast', async () => {
    const { fake } = await started((f) => {
      const ivan = f.data.chats.find((c) => c.id === 21)!;
      f.data.messages.unshift(...conversationMessages(ivan, f.data.accounts[0], 800, 5000, '2026-10-01T00:00:00Z'));
    });
    await open(21, 200);
    // 900 in view may take one more page; beyond that none is asked for.
    for (let i = 0; i < 8; i += 1) await act(async () => void (await propsOf('conv').onLoadOlder()));
    expect(shown()).toHaveLength(1000);
    const calls = fake.callsOf('list_messages').length;
    await act(async () => void (await propsOf('conv').onLoadOlder()));
    expect(fake.callsOf('list_messages')).toHaveLength(calls);
    expect(shown()).toHaveLength(1000);

    await open(23, 3);
    fake.fail('list_messages', 'нет связи', 1);
    await act(async () => void (await propsOf('conv').onLoadOlder()));
    await waitFor(() => expect(toasts()).toContain('Не удалось загрузить историю: нет связи'));
  });

  // The feed may ask again before the page it was just given has been drawn (a scroll or the next
  // frame comes first): the second page must follow the first, not repeat it.
  it('a second older page asked for before the first is drawn follows it', async () => {
    await started();
    await open(21, 200);
    await act(async () => {
      expect(await propsOf('conv').onLoadOlder()).toBe(true);
      expect(await propsOf('conv').onLoadOlder()).toBe(true);
    });
    expect(ids()).toEqual(Array.from({ length: 400 }, (_, i) => 1000 + i));
  });

  // A send reads the feed's newest letters again while an older page is on its way: both join the
  // feed, and no letter between them goes missing.
  it.each([['the older page', true], ['the reread', false]])('an older page and a send\'s reread: %s first', async (_name, olderFirst) => {
    const { fake } = await started();
    await open(21, 200);
    fake.hold('list_messages');
    let older!: Promise<boolean>;
    act(() => {
      older = propsOf('conv').onLoadOlder();
    });
    let sent!: Promise<void>;
    act(() => {
      sent = propsOf('conv').onSend('ответ', []);
    });
    await waitFor(() => expect(fake.heldCount('list_messages')).toBe(2));
    fake.data.messages.push({ ...fake.data.messages.find((m) => m.id === 1399)!, id: 1400, fromMe: true, date: '2026-12-17T12:00:00Z' });
    await act(async () => fake.release('list_messages', olderFirst ? 0 : 1));
    await act(async () => fake.release('list_messages'));
    await act(async () => {
      await older;
      await sent;
    });
    expect(ids()).toEqual(Array.from({ length: 301 }, (_, i) => 1100 + i));
  });

  it('drops an older page that arrives after another chat opened', async () => {
    const { fake } = await started();
    await open(21, 200);
    fake.hold('list_messages');
    let pending!: Promise<boolean>;
    act(() => {
      pending = propsOf('conv').onLoadOlder();
    });
    act(() => propsOf('list').onSelect(22));
    await act(async () => fake.release('list_messages', 0));
    expect(await pending).toBe(false);
    await act(async () => fake.release('list_messages'));
    await waitFor(() => expect(shown().every((m) => m.chatId === 22)).toBe(true));
    expect(shown()).toHaveLength(6);
  });
});

describe('sending', () => {
  const sentMail = (fake: FakeBackend) => fake.callsOf('send_mail').at(-1)?.args?.mail as OutgoingMail;
  const file = { filename: 'фото.png', contentType: 'image/png', dataBase64: 'AAAA', sizeBytes: 3 };

  it('shows a pending bubble at once, then the stored list', async () => {
    const { fake } = await started();
    await open(21, 200);
    fake.hold('send_mail');
    let sent!: Promise<void>;
    act(() => {
      sent = propsOf('conv').onSend('Готово', [file]);
    });
    const pending = shown().at(-1)!;
    expect(pending).toMatchObject({
      chatId: 21, fromMe: true, fromName: 'Работа', isOutgoingPending: true, text: 'Готово', subject: 'Re: отчёт за квартал',
      to: [{ name: 'Иван Смирнов', email: 'ivan@work.example' }],
    });
    expect(pending.id).toBeLessThan(0);
    expect(pending.attachments.map((a) => [a.id, a.isImage])).toEqual([[pending.id * 100, true]]);
    await act(async () => fake.release('send_mail'));
    await act(async () => sent);
    expect(sentMail(fake)).toMatchObject({
      fromEmail: 'anna@work.example', to: [{ name: 'Иван Смирнов', email: 'ivan@work.example' }], subject: 'Re: отчёт за квартал',
      bodyText: 'Готово', attachments: [{ filename: 'фото.png', contentType: 'image/png', dataBase64: 'AAAA' }],
    });
    expect(sentMail(fake).references).toHaveLength(8);
    await waitFor(() => expect(shown().some((m) => m.isOutgoingPending)).toBe(false));
  });

  it('a failure removes the bubble, puts the reply target back, shows one toast and rejects', async () => {
    const { fake } = await started();
    await open(21, 200);
    const target = shown()[150];
    act(() => propsOf('conv').onReply(target));
    fake.fail('send_mail', 'SMTP отказал', 1);
    await act(async () => {
      await expect(propsOf('conv').onSend('ответ', [])).rejects.toBe('SMTP отказал');
    });
    expect(shown().some((m) => m.id < 0)).toBe(false);
    expect(propsOf('conv').replyTo).toEqual(target);
    expect(toasts()).toEqual(['Не удалось отправить: SMTP отказал']);
  });

  it('a failure after another chat opened leaves that chat alone', async () => {
    const { fake } = await started();
    await open(21, 200);
    fake.hold('send_mail');
    let sent!: Promise<void>;
    act(() => {
      sent = propsOf('conv').onSend('ответ', []);
    });
    sent.catch(() => {});
    await open(22, 6);
    const reply = shown()[2];
    act(() => propsOf('conv').onReply(reply));
    fake.fail('send_mail', 'сбой', 1);
    await act(async () => fake.release('send_mail'));
    await expect(sent).rejects.toBe('сбой');
    expect(ids()).toEqual([2000, 2001, 2002, 2003, 2004, 2005]);
    expect(propsOf('conv').replyTo).toEqual(reply);
  });

  it.each([
    ['a group chat answers its participants, not a draft recipient', 23,
      [{ name: 'Пётр', email: 'petr@club.example' }, { name: 'Ольга', email: 'olga@club.example' }], 'Re: книга месяца'],
    ['a chat with the user as peer answers the address in its title', 24, [{ name: 'Заметки <anna@work.example>', email: 'anna@work.example' }], 'Re:'],
  ])('%s', async (_name, chatId, to, subject) => {
    const { fake } = await started();
    await open(chatId);
    await act(async () => propsOf('conv').onSend('привет', []));
    expect(sentMail(fake).to).toEqual(to);
    expect(sentMail(fake).subject).toBe(subject);
    expect(sentMail(fake).references).not.toContain('<draft@x>');
  });

  it.each<[string, number | null, string]>([
    ['with no chat open', null, 'чат не открыт'],
    // The chat stays in view while its account is gone (deleted in another window, say).
    ['with the chat\'s account gone', 23, 'аккаунт этого чата удалён'],
  ])('%s: rejects with a text, sends nothing and shows no pending bubble', async (_name, chatId, reason) => {
    const { fake } = await started((f) => {
      const orphan = f.data.chats.find((c) => c.id === 23);
      if (orphan) orphan.accountId = 99;
    });
    if (chatId !== null) await open(chatId, 3);
    await act(async () => {
      await expect(propsOf('conv').onSend('текст', [])).rejects.toThrow(reason);
    });
    expect(fake.callsOf('send_mail')).toEqual([]);
    expect(shown().filter((m) => m.isOutgoingPending)).toEqual([]);
    expect(toasts()).toEqual([`Не удалось отправить: ${reason}`]);
  });

  it('numbers pending messages -1, -2, … and their files ×100 − position', async () => {
    const { fake } = await started();
    await open(23, 3);
    fake.hold('send_mail');
    act(() => void propsOf('conv').onSend('раз', []));
    act(() => void propsOf('conv').onSend('два', [file, file]));
    const [first, second] = shown().filter((m) => m.isOutgoingPending);
    expect(second.id).toBe(first.id - 1);
    expect(second.attachments.map((a) => a.id)).toEqual([second.id * 100, second.id * 100 - 1]);
    await act(async () => fake.release('send_mail'));
  });
});
