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
