// Small data sets for the fake backend: accounts, chats, messages and the stored settings record.
import type {
  AccountDto, AiProviderDto, ChatDto, MailProviderDto, MessageDto, Settings,
} from '../api/records';
import { filesAndSource, manyChats } from './largeFixtures';

export interface FixtureData {
  settings: Settings;
  accounts: AccountDto[];
  providers: MailProviderDto[];
  aiProviders: AiProviderDto[];
  chats: ChatDto[];
  messages: MessageDto[];
  raw: Record<number, string>;
}

// The record get_settings answers on a fresh store (every key written).
export const STORED_SETTINGS: Settings = {
  theme: 'system', locale: 'ru', pollIntervalSecs: 60, initialSyncLimit: 2000, syncSent: true,
  syncDrafts: true, notifications: true, notifyOnlyInbox: true, autostart: false, closeToTray: true,
  loadRemoteImages: false, viewMode: 'chat', chatListWidth: 320, infoPanelWidth: 320, infoPanelOpen: false,
  ai: {
    enabled: false, consentGiven: false, provider: 'deepseek', baseUrl: 'https://api.deepseek.com/v1',
    model: 'deepseek-chat', hasApiKey: false, maxContextChars: 24000,
  },
  density: 'compact', googleClientId: null, googleClientSecret: null,
};

const provider = (id: string, name: string, domains: string[], imapHost: string, smtpHost: string,
  passwordHint: string, docsUrl: string): MailProviderDto =>
  ({ id, name, domains, imapHost, imapPort: 993, smtpHost, smtpPort: 465, passwordHint, docsUrl });

export const PROVIDERS: MailProviderDto[] = [
  provider('yandex', 'Яндекс Почта', ['yandex.ru', 'ya.ru'], 'imap.yandex.ru', 'smtp.yandex.ru',
    'Пароль приложения из настроек Яндекс ID', 'https://yandex.ru/support/id/authorization/app-passwords.html'),
  provider('mailru', 'Почта Mail', ['mail.ru', 'inbox.ru', 'bk.ru', 'list.ru'], 'imap.mail.ru', 'smtp.mail.ru',
    'Пароль для внешнего приложения', 'https://help.mail.ru/mail/security/protection/external'),
  provider('gmail', 'Gmail', ['gmail.com'], 'imap.gmail.com', 'smtp.gmail.com',
    'Пароль приложения Google', 'https://support.google.com/accounts/answer/185833'),
  provider('yandex360', 'Яндекс 360', [], 'imap.yandex.ru', 'smtp.yandex.ru', 'Пароль приложения', ''),
  provider('mailru360', 'Mail 360', [], 'imap.mail.ru', 'smtp.mail.ru', 'Пароль приложения', ''),
  { ...provider('custom', 'Другой сервер', [], '', '', 'Пароль от почтового ящика', ''), imapPort: 993, smtpPort: 587 },
];

export const AI_PROVIDERS: AiProviderDto[] = [
  { id: 'deepseek', name: 'DeepSeek', baseUrl: 'https://api.deepseek.com/v1', defaultModel: 'deepseek-chat',
    requiresKey: true, note: 'Облачный API. Письма уходят на серверы DeepSeek.' },
  { id: 'ollama', name: 'Ollama (локально)', baseUrl: 'http://127.0.0.1:11434/v1', defaultModel: 'qwen3:8b',
    requiresKey: false, note: 'Локальная модель. Данные не покидают компьютер.' },
];

export function account(id: number, displayName: string, email: string, extra: Partial<AccountDto> = {}): AccountDto {
  return {
    id, displayName, email, fromName: displayName, provider: 'custom', imapHost: 'imap.example.org', imapPort: 993,
    smtpHost: 'smtp.example.org', smtpPort: 465, lastSyncAt: '2026-12-17T08:00:00Z', lastError: null,
    syncState: 'idle', unreadCount: 0, ...extra,
  };
}

export function chat(id: number, accountId: number, title: string, extra: Partial<ChatDto> = {}): ChatDto {
  return {
    id, accountId, title, subtitle: '', peerEmail: null, isGroup: false, unreadCount: 0, isPinned: false,
    isMuted: false, isArchived: false, lastMessageAt: '2026-12-17T09:30:00Z', lastMessagePreview: '',
    lastMessageFromMe: false, subjectKey: null, messageCount: 1, hasAttachments: false, ...extra,
  };
}

export function message(id: number, c: ChatDto, extra: Partial<MessageDto> = {}): MessageDto {
  return {
    id, chatId: c.id, accountId: c.accountId, fromMe: false, fromName: c.title, fromEmail: c.peerEmail ?? '',
    to: [], cc: [], bcc: [], subject: c.subjectKey ?? '', date: c.lastMessageAt ?? '2026-12-17T09:30:00Z',
    text: c.lastMessagePreview ?? '', html: null, hidden: null, attachments: [], isRead: true, isDraft: false,
    isOutgoingPending: false, hasHtml: false, messageIdHeader: `<m${id}@example.org>`, inReplyTo: null,
    references: [], sizeBytes: 2048, ...extra,
  };
}

function twoAccounts(): FixtureData {
  const accounts = [
    account(1, 'Работа', 'anna@work.example', { unreadCount: 3 }),
    account(2, 'Личное', 'anna.petrova@mail.example', { unreadCount: 1, syncState: 'syncing' }),
  ];
  const chats = [
    chat(11, 1, 'Иван Смирнов', { peerEmail: 'ivan@work.example', unreadCount: 2, isPinned: true,
      lastMessagePreview: 'Отчёт за квартал во вложении', subjectKey: 'отчёт', hasAttachments: true, messageCount: 4 }),
    chat(12, 1, 'Ольга Кузнецова', { peerEmail: 'olga@work.example', unreadCount: 1,
      lastMessageAt: '2026-12-16T18:05:00Z', lastMessagePreview: 'Созвон переносится на четверг', messageCount: 2 }),
    chat(13, 2, 'Мама', { peerEmail: 'mama@mail.example', lastMessageFromMe: true,
      lastMessageAt: '2026-12-14T12:00:00Z', lastMessagePreview: 'Приеду в субботу', messageCount: 7, isMuted: true }),
    chat(14, 2, 'Книжный клуб', { peerEmail: null, isGroup: true, unreadCount: 1,
      lastMessageAt: '2026-10-02T10:00:00Z', lastMessagePreview: 'Следующая книга — «Мастер и Маргарита»' }),
    chat(15, 1, 'Рассылка магазина', { peerEmail: 'news@shop.example', isArchived: true,
      lastMessageAt: '2025-11-20T10:00:00Z', lastMessagePreview: 'Скидки недели' }),
  ];
  const messages = chats.map((c, i) => message(100 + i, c, { isRead: c.unreadCount === 0, fromMe: c.lastMessageFromMe }));
  const raw: Record<number, string> = {};
  for (const m of messages) raw[m.id] = `Message-ID: ${m.messageIdHeader}\r\nSubject: ${m.subject}\r\n\r\n${m.text}\r\n`;
  return { settings: { ...STORED_SETTINGS }, accounts, providers: PROVIDERS, aiProviders: AI_PROVIDERS, chats, messages, raw };
}

// Named data sets, chosen by tests and by the browser entry's "fixture" query parameter.
export const FIXTURES: Record<string, () => FixtureData> = {
  'two-accounts': twoAccounts,
  'one-account': () => {
    const d = twoAccounts();
    return { ...d, accounts: d.accounts.slice(0, 1), chats: d.chats.filter((c) => c.accountId === 1),
      messages: d.messages.filter((m) => m.accountId === 1) };
  },
  'no-accounts': () => ({ ...twoAccounts(), accounts: [], chats: [], messages: [], raw: {} }),
  'many-chats': manyChats,
  'files-and-source': filesAndSource,
};

const RICH_LETTER = (n: number) => `<h2>Сводка №${n}</h2><p>Показатели за неделю:</p>
<table border="1" cellpadding="4"><tr><th>Отдел</th><th>План</th><th>Факт</th></tr>
<tr><td>Продажи</td><td>${100 + n}</td><td>${95 + n}</td></tr><tr><td>Склад</td><td>40</td><td>42</td></tr></table>
<p>Подробности в <a href="https://reports.example.org/${n}">отчёте</a>.</p>`;

// A conversation of `count` messages: plain and HTML letters, files, hidden quotes and a draft, two to
// three hours apart, ending at `end`.
export function conversationMessages(c: ChatDto, own: AccountDto, count: number, firstId: number,
  end = '2026-12-17T09:30:00Z'): MessageDto[] {
  const endMs = Date.parse(end);
  const list: MessageDto[] = [];
  for (let i = 0; i < count; i += 1) {
    const id = firstId + i;
    const fromMe = i % 3 === 2;
    const date = new Date(endMs - (count - 1 - i) * 2.5 * 3_600_000).toISOString();
    const base: Partial<MessageDto> = {
      date, fromMe, subject: i % 7 === 0 ? `Re: ${c.subjectKey ?? ''}` : (c.subjectKey ?? ''),
      fromName: fromMe ? own.fromName : c.title, fromEmail: fromMe ? own.email : (c.peerEmail ?? ''),
      to: [fromMe ? { name: c.title, email: c.peerEmail ?? '' } : { name: own.fromName, email: own.email }],
      text: `Сообщение ${i + 1}. ${'Текст письма о делах. '.repeat(1 + (i % 5))}${i % 11 === 0 ? 'См. https://example.org/doc?id=' + id + '.' : ''}`,
      references: [],
    };
    if (i % 5 === 1) Object.assign(base, { html: RICH_LETTER(i), hasHtml: true });
    if (i % 9 === 4) {
      base.attachments = [
        { id: id * 10 + 1, messageId: id, filename: `отчёт-${i}.pdf`, contentType: 'application/pdf', sizeBytes: 48_000 + i,
          isDownloaded: i % 2 === 0, isInline: false, contentId: null, isImage: false },
        { id: id * 10 + 2, messageId: id, filename: `фото-${i}.png`, contentType: 'image/png', sizeBytes: 120_000,
          isDownloaded: true, isInline: false, contentId: null, isImage: true },
      ];
    }
    if (i % 13 === 6) base.hidden = { signature: '--\nИван Смирнов\nОтдел продаж', quote: '> Прошлое письмо\n> с цитатой', noiseRemoved: 0 };
    list.push(message(id, c, base));
  }
  return list;
}

function conversation(): FixtureData {
  const d = twoAccounts();
  const own = d.accounts[0];
  const ivan = chat(21, 1, 'Иван Смирнов', { peerEmail: 'ivan@work.example', subjectKey: 'отчёт за квартал', messageCount: 400,
    lastMessageAt: '2026-12-17T09:30:00Z', lastMessagePreview: 'Сообщение 400', unreadCount: 2 });
  const vacation = chat(22, 1, 'Иван Смирнов', { peerEmail: 'IVAN@work.example', subjectKey: 'отпуск', messageCount: 6,
    lastMessageAt: '2026-12-16T12:00:00Z', lastMessagePreview: 'Отпуск', unreadCount: 1 });
  const club = chat(23, 1, 'Книжный клуб', { isGroup: true, subtitle: '3 участника', subjectKey: 'книга месяца', messageCount: 3,
    lastMessageAt: '2026-12-15T10:00:00Z' });
  const notes = chat(24, 1, 'Заметки <anna@work.example>', { peerEmail: 'anna@work.example', messageCount: 1,
    lastMessageAt: '2026-12-14T10:00:00Z' });
  const clubMessages = [
    message(3001, club, { fromName: 'Пётр', fromEmail: 'petr@club.example', text: 'Предлагаю «Мастера и Маргариту»',
      date: '2026-12-15T08:00:00Z', to: [{ name: 'Анна', email: 'ANNA@work.example' }, { name: 'Ольга', email: 'olga@club.example' }] }),
    message(3002, club, { fromName: 'Ольга', fromEmail: 'olga@club.example', text: 'Согласна', date: '2026-12-15T09:00:00Z',
      to: [{ name: 'Пётр', email: 'petr@club.example' }], cc: [{ name: 'Анна', email: 'anna@work.example' }] }),
    message(3003, club, { fromMe: true, fromName: own.fromName, fromEmail: own.email, text: 'Черновик ответа', isDraft: true,
      date: '2026-12-15T10:00:00Z', to: [{ name: 'Чужой', email: 'draft-only@else.example' }], messageIdHeader: '<draft@x>' }),
  ];
  return {
    ...d,
    chats: [ivan, vacation, club, notes, ...d.chats],
    messages: [
      ...conversationMessages(ivan, own, 400, 1000),
      ...conversationMessages(vacation, own, 6, 2000, '2026-12-16T12:00:00Z').map((m) => ({ ...m, isRead: false })),
      ...clubMessages,
      message(4001, notes, { fromMe: true, fromName: own.fromName, fromEmail: own.email, text: 'Купить хлеб', date: '2026-12-14T10:00:00Z' }),
      ...d.messages,
    ],
  };
}

FIXTURES.conversation = conversation;
