// Larger data sets: thousands of chats (for lists beyond one page) and a chat whose letters carry
// many files and a source of several megabytes.
import type { AttachmentDto } from '../api/records';
import { chat, FIXTURES, message, type FixtureData } from './fixtures';

export const MANY_CHATS = 5000;
// Deep in the list, far beyond the first page: the only archived chat and the only unread one.
export const DEEP_ARCHIVED_ID = 100_000 + 4500;
export const DEEP_UNREAD_ID = 100_000 + 4800;

export function manyChats(): FixtureData {
  const d = FIXTURES['two-accounts']();
  const base = Date.parse('2026-12-17T09:00:00Z');
  const chats = Array.from({ length: MANY_CHATS }, (_, i) => {
    const id = 100_000 + i;
    return chat(id, 1 + (i % 2), `Собеседник ${i + 1}`, {
      peerEmail: `peer${i + 1}@example.org`,
      lastMessageAt: new Date(base - i * 3_600_000).toISOString(),
      lastMessagePreview: `Письмо номер ${i + 1}: короткий текст для строки списка`,
      isArchived: id === DEEP_ARCHIVED_ID,
      unreadCount: id === DEEP_UNREAD_ID ? 3 : 0,
      hasAttachments: i % 7 === 0,
    });
  });
  return { ...d, chats, messages: [], raw: {} };
}

export const FILES_CHAT_ID = 11;
export const FILE_COUNT = 15;
export const HUGE_SOURCE_CHARS = 3_000_000;

export function filesAndSource(): FixtureData {
  const d = FIXTURES['two-accounts']();
  const c = d.chats.find((x) => x.id === FILES_CHAT_ID)!;
  const attachment = (id: number, messageId: number, n: number): AttachmentDto => ({
    id, messageId, filename: `документ-${n}.pdf`, contentType: 'application/pdf', sizeBytes: 1536 * n,
    isDownloaded: true, isInline: n === 15, contentId: null, isImage: false,
  });
  // Three letters with five files each; one inline file is counted too.
  const letters = [0, 1, 2].map((k) => message(900 + k, c, {
    date: `2026-12-1${5 + k}T10:00:00Z`, text: `Письмо ${k + 1} с файлами`,
    fromEmail: k === 1 ? 'anna@work.example' : 'ivan@work.example', fromMe: k === 1,
    to: [{ name: null, email: k === 1 ? 'ivan@work.example' : 'anna@work.example' }],
    cc: [{ name: null, email: 'boss@work.example' }],
    attachments: [1, 2, 3, 4, 5].map((j) => attachment(9000 + k * 10 + j, 900 + k, k * 5 + j)),
  }));
  const others = d.messages.filter((m) => m.chatId !== FILES_CHAT_ID);
  const headers = 'Message-ID: <m902@example.org>\r\nSubject: отчёт\r\nContent-Type: multipart/mixed; boundary="b"';
  const body = 'QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo='.repeat(Math.ceil(HUGE_SOURCE_CHARS / 36)).slice(0, HUGE_SOURCE_CHARS);
  const raw = { ...d.raw, 902: `${headers}\r\n\r\n${body}\r\nКОНЕЦ-ИСХОДНИКА\r\n` };
  // The panel starts open, so the browser suite sees it as soon as the chat is opened.
  return { ...d, settings: { ...d.settings, infoPanelOpen: true }, messages: [...others, ...letters], raw };
}
