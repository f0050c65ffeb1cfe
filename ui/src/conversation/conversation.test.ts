import { describe, expect, it } from 'vitest';
import type { MessageDto } from '../api/records';
import { account, chat, message } from '../testing/fixtures';
import { formatMegabytes, MAX_ATTACHMENT_BYTES, readPick } from './attachFiles';
import { buildFeedItems, estimateFrameHeight, firstItemInView, topicLabel, topicTitle } from './feedItems';
import { splitLinks } from './links';
import { mergeMessages, planReply, recipientsFor, replySubject, topicsOf } from './outgoing';

const own = account(1, 'Анна', 'Anna@Work.example', { fromName: '' });
const ivan = chat(11, 1, 'Иван', { peerEmail: 'ivan@work.example', subjectKey: 'отчёт' });
const other = chat(12, 1, 'Иван', { peerEmail: 'IVAN@work.example', subjectKey: 'отпуск' });
const at = (id: number, c: typeof ivan, date: string, extra: Partial<MessageDto> = {}) => message(id, c, { date, ...extra });

describe('buildFeedItems', () => {
  const shape = (items: ReturnType<typeof buildFeedItems>) =>
    items.map((i) => (i.type === 'msg' ? `${i.message.id}${i.sameSender ? 's' : ''}${i.showSender ? 'n' : ''}${i.hideSubject ? 'h' : ''}` : `${i.type}:${i.key}`));
  it.each([
    ['23:59 and 00:01 local time fall on two days; one day shares a separator',
      [at(1, ivan, '2026-12-10T20:59:00Z'), at(2, ivan, '2026-12-10T21:01:00Z'), at(3, ivan, '2026-12-10T22:00:00Z')], false,
      ['day:2026-12-10', '1n', 'day:2026-12-11', '2n', '3s']],
    ['own messages group and never show the sender; a date that does not parse keys by its start',
      [at(1, ivan, 'bad-date-text', { fromMe: true }), at(2, ivan, 'bad-date-text', { fromMe: true }), at(3, ivan, 'bad-date-text')], false,
      ['day:bad-date-t', '1', '2s', '3n']],
    ['all topics: each change of topic adds a divider and restarts grouping',
      [at(1, ivan, '2026-12-10T08:00:00Z'), at(2, other, '2026-12-10T09:00:00Z'), at(3, other, '2026-12-10T10:00:00Z'), at(4, ivan, '2026-12-10T11:00:00Z')], true,
      ['day:2026-12-10', 'topic:11', '1nh', 'topic:12', '2nh', '3sh', 'topic:11', '4nh']],
  ])('%s', (_name, messages, topics, expected) => {
    expect(shape(buildFeedItems(messages, topics))).toEqual(expected);
  });

  it('labels days in Russian', () => {
    const items = buildFeedItems([at(1, ivan, new Date().toISOString())], false);
    expect(items[0]).toMatchObject({ type: 'day', label: 'Сегодня' });
  });
});

describe('firstItemInView', () => {
  // One day of five messages (items: the day, then ids 1-5); message 2 is a letter card with a 200 px frame.
  const day = [1, 2, 3, 4, 5].map((id) => at(id, ivan, `2026-12-10T0${id}:00:00Z`));
  const items = buildFeedItems(day, false);
  const frame = (m: MessageDto) => (m.id === 2 ? 200 : undefined);
  it.each([
    ['one least-height bubble fills a view of 32 px', 32, 5],
    ['the newest three plain bubbles fill 96 px', 96, 3],
    ['a letter counts at its frame height', 97, 2],
    ['the oldest message is needed to fill 300 px', 300, 1],
    ['a view taller than everything takes the day separator too', 10_000, 0],
  ])('%s', (_what, view, first) => {
    expect(firstItemInView(items, view, frame)).toBe(first);
  });

  it('an empty feed has nothing to draw', () => {
    expect(firstItemInView([], 800, frame)).toBe(0);
  });
});

describe('topic names and frame estimates', () => {
  it.each([
    ['RE: FWD: Отчёт', 'Отчёт'],
    ['  ответ :Пересл: план ', 'план'],
    ['Re:', 'Без темы'],
    ['', 'Без темы'],
    ['Прочее re: тут', 'Прочее re: тут'],
  ])('topicLabel(%j) = %j', (subject, label) => expect(topicLabel(subject)).toBe(label));

  it.each([[' отчёт ', 'Отчёт'], [null, 'Без темы'], ['  ', 'Без темы']])('topicTitle(%j)', (key, title) =>
    expect(topicTitle(chat(1, 1, 'x', { subjectKey: key }))).toBe(title));

  it.each([[0, 96], [80, 96], [161, 110], [10_000, 560]])('estimateFrameHeight of %i characters', (n, h) =>
    expect(estimateFrameHeight(message(1, ivan, { text: 'x'.repeat(n) }))).toBe(h));
});

describe('splitLinks', () => {
  const show = (text: string) => splitLinks(text).map((p) => (p.kind === 'link' ? `[${p.value}→${p.href}]` : p.value)).join('');
  it.each([
    ['Сайт www.example.org.', 'Сайт [www.example.org→https://www.example.org].'],
    ['(см. https://a.example/x)', '(см. [https://a.example/x→https://a.example/x])'],
    ['https://a.example/wiki/A_(b)', '[https://a.example/wiki/A_(b)→https://a.example/wiki/A_(b)]'],
    ['Пишите: mailto: или mailto:x@y.example!', 'Пишите: mailto: или [mailto:x@y.example→mailto:x@y.example]!'],
    ['HTTP://UPPER.example/A?b=1, и всё', '[HTTP://UPPER.example/A?b=1→HTTP://UPPER.example/A?b=1], и всё'],
    ['«https://q.example/»…', '«[https://q.example/→https://q.example/]»…'],
    ['пусто http:// и www.', 'пусто http:// и www.'],
    ['<https://a.example>"x', '<[https://a.example→https://a.example]>"x'],
  ])('%s', (text, expected) => expect(show(text)).toBe(expected));

  it('merges neighbouring text pieces', () => {
    expect(splitLinks('а http:// б').map((p) => p.kind)).toEqual(['text']);
  });
});

describe('replySubject', () => {
  it.each([
    ['  Re: Отчёт ', 'Re: Отчёт'],
    ['ОТВЕТ: план', 'ОТВЕТ: план'],
    ['Отчёт', 'Re: Отчёт'],
    ['   ', 'Re:'],
    ['', 'Re:'],
    ['Fwd: файл', 'Re: Fwd: файл'],
  ])('%j → %j', (subject, expected) => expect(replySubject(subject)).toBe(expected));
});

describe('planReply', () => {
  const thread = [
    at(1, ivan, '2026-12-10T08:00:00Z', { subject: 'Отчёт за квартал', messageIdHeader: '<a@x>' }),
    at(2, ivan, '2026-12-10T09:00:00Z', { subject: 'Re: Отчёт за квартал', messageIdHeader: '<b@x>' }),
    at(3, ivan, '2026-12-10T10:00:00Z', { isDraft: true, subject: 'черновик', messageIdHeader: '<draft@x>' }),
  ];
  it('without a target answers the last sent or received message, never a draft, and refers to the thread', () => {
    expect(planReply(ivan, own, thread, false, null)).toEqual({
      chatId: 11, subject: 'Re: Отчёт за квартал', references: ['<a@x>', '<b@x>'], inReplyTo: null,
      to: [{ name: 'Иван', email: 'ivan@work.example' }],
    });
  });
  it('with a target takes its subject, its references and its id', () => {
    const target = { ...thread[0], references: ['<root@x>'] };
    expect(planReply(ivan, own, thread, false, target)).toMatchObject({
      subject: 'Re: Отчёт за квартал', references: ['<root@x>', '<a@x>'], inReplyTo: '<a@x>',
    });
  });
  it('in all topics answers in the topic of the last message, with only its references', () => {
    const mixed = [...thread, at(4, other, '2026-12-10T11:00:00Z', { subject: 'Отпуск', messageIdHeader: '<c@x>' })];
    expect(planReply(ivan, own, mixed, true, null)).toMatchObject({ chatId: 12, subject: 'Re: Отпуск', references: ['<c@x>'] });
  });
  it('keeps the last eight references; an empty chat gets an empty subject', () => {
    const many = Array.from({ length: 12 }, (_, i) => at(i + 1, ivan, `2026-12-10T0${i % 10}:00:00Z`, { messageIdHeader: `<${i}@x>` }));
    expect(planReply(ivan, own, many, false, null).references).toEqual(['<4@x>', '<5@x>', '<6@x>', '<7@x>', '<8@x>', '<9@x>', '<10@x>', '<11@x>']);
    expect(planReply(ivan, own, [], false, null).subject).toBe('');
  });
});

describe('recipientsFor', () => {
  const club = chat(30, 1, 'Клуб petr@club.example', { isGroup: true, peerEmail: null });
  it.each([
    ['the correspondent', ivan, [], [{ name: 'Иван', email: 'ivan@work.example' }]],
    ['the own address as peer: the address in the title',
      chat(31, 1, 'Заметки <me@else.example>', { peerEmail: 'anna@work.example' }), [], [{ name: 'Заметки <me@else.example>', email: 'me@else.example' }]],
    ['the own address as peer and none in the title: the peer',
      chat(32, 1, 'Заметки', { peerEmail: 'anna@work.example' }), [], [{ name: 'Заметки', email: 'anna@work.example' }]],
    ['a group: everyone who took part except the user, without drafts', club, [
      message(1, club, { fromName: 'Пётр', fromEmail: 'petr@club.example', to: [{ name: null, email: 'ANNA@work.example' }, { name: 'Ольга', email: 'olga@club.example' }] }),
      message(2, club, { fromName: 'Ольга', fromEmail: 'Olga@club.example', cc: [{ name: null, email: 'ira@club.example' }] }),
      message(3, club, { fromMe: true, isDraft: true, to: [{ name: null, email: 'draft@else.example' }] }),
    ], [{ name: 'Пётр', email: 'petr@club.example' }, { name: 'Ольга', email: 'olga@club.example' }, { name: null, email: 'ira@club.example' }]],
    ['a group with no messages yet: the address in its title', club, [], [{ name: 'Клуб petr@club.example', email: 'petr@club.example' }]],
  ])('%s', (_name, c, messages, expected) => expect(recipientsFor(c, own, messages)).toEqual(expected));
});

describe('mergeMessages and topicsOf', () => {
  it('adds only new messages in date order, ties by id, and keeps the newest', () => {
    const view = [at(5, ivan, '2026-12-10T10:00:00Z', { text: 'старая копия' })];
    const page = [at(5, ivan, '2026-12-10T10:00:00Z', { text: 'свежая' }), at(4, ivan, '2026-12-10T10:00:00Z'), at(6, ivan, '2026-12-10T09:00:00Z')];
    expect(mergeMessages(view, page, 2).map((m) => [m.id, m.text])).toEqual([[4, ''], [5, 'старая копия']]);
    expect(mergeMessages(view, [view[0]], 10)).toBe(view);
  });
  it('finds the topics of one correspondent, newest first', () => {
    const archived = chat(13, 1, 'Иван', { peerEmail: 'ivan@work.example', isArchived: true });
    const elsewhere = chat(14, 2, 'Иван', { peerEmail: 'ivan@work.example' });
    const older = chat(15, 1, 'Иван', { peerEmail: 'ivan@work.example', lastMessageAt: null });
    const all = [older, ivan, { ...other, lastMessageAt: '2026-12-18T00:00:00Z' }, archived, elsewhere];
    expect(topicsOf(ivan, all, [own]).map((c) => c.id)).toEqual([12, 11, 15]);
    expect(topicsOf(chat(16, 1, 'Я', { peerEmail: 'ANNA@work.example' }), all, [own])).toEqual([]);
    expect(topicsOf(chat(17, 1, 'Группа', { peerEmail: null }), all, [own])).toEqual([]);
  });
});

describe('readPick', () => {
  const file = (name: string, size: number, type = 'text/plain') => ({ name, size, type }) as File;
  const read = async (f: File) => {
    if (f.name.startsWith('broken')) throw new Error('нет доступа');
    return `b64:${f.name}`;
  };
  const MB = 1024 * 1024;
  it.each([
    ['twelve files: only the first ten, silently', Array.from({ length: 12 }, (_, i) => file(`f${i}`, 10)), 0, 10, null],
    ['a 30 MB file among small ones is skipped with its notice', [file('a', 1), file('big', 30 * MB), file('c', 1)], 0, 2,
      `«big» больше ${formatMegabytes(MAX_ATTACHMENT_BYTES)} — пропущен`],
    ['past 50 MiB: files before the crossing one are kept, later ones not read', [file('a', 20 * MB), file('b', 20 * MB), file('c', 20 * MB), file('d', 1)], 0, 2,
      'Общий размер вложений не должен превышать 50 МБ'],
    ['the total counts what is already attached', [file('a', 11 * MB)], 40 * MB, 0, 'Общий размер вложений не должен превышать 50 МБ'],
    ['an unreadable file: its notice, the others kept; only the first notice', [file('broken1', 1), file('big', 26 * MB), file('ok', 1)], 0, 1,
      'Не удалось прочитать «broken1»'],
  ])('%s', async (_name, files, attached, count, notice) => {
    const result = await readPick(files, attached, read);
    expect(result.added).toHaveLength(count);
    expect(result.notice).toBe(notice);
  });
  it('gives a file without a type the generic type, and an empty file empty Base64', async () => {
    const { added } = await readPick([new File([], 'пусто.bin')], 0);
    expect(added).toEqual([{ filename: 'пусто.bin', contentType: 'application/octet-stream', dataBase64: '', sizeBytes: 0 }]);
  });
});
