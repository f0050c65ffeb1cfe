// The feed's items in display order: day separators, topic dividers and messages with their grouping.
import type { ChatDto, MessageDto } from '../api/records';
import { formatDayLabel } from '../format/dates';

export type FeedItem =
  | { type: 'day'; key: string; label: string }
  | { type: 'topic'; key: string; label: string }
  | { type: 'msg'; message: MessageDto; sameSender: boolean; showSender: boolean; hideSubject: boolean };

// The local calendar date of a message; the text's first 10 characters when it does not parse.
export function dayKey(date: string): string {
  const d = new Date(date);
  if (Number.isNaN(d.getTime())) return date.slice(0, 10);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
}

const REPLY_PREFIXES = /^\s*(?:(?:re|fwd|ответ|пересл)\s*:\s*)+/iu;

export function topicLabel(subject: string | null | undefined): string {
  return (subject ?? '').replace(REPLY_PREFIXES, '').trim() || 'Без темы';
}

export function topicTitle(chat: ChatDto): string {
  const key = (chat.subjectKey ?? '').trim();
  return key ? key[0].toUpperCase() + key.slice(1) : 'Без темы';
}

export function buildFeedItems(messages: MessageDto[], showTopicBreaks: boolean): FeedItem[] {
  const items: FeedItem[] = [];
  let lastDay: string | null = null;
  let lastChat: number | null = null;
  let prev: MessageDto | null = null;
  for (const m of messages) {
    const day = dayKey(m.date);
    if (day !== lastDay) {
      items.push({ type: 'day', key: day, label: formatDayLabel(m.date) || day });
      lastDay = day;
      prev = null;
    }
    let hideSubject = false;
    if (showTopicBreaks) {
      if (m.chatId !== lastChat) {
        items.push({ type: 'topic', key: String(m.chatId), label: topicLabel(m.subject) });
        prev = null;
      }
      lastChat = m.chatId;
      hideSubject = true;
    }
    const sameSender = prev !== null && prev.chatId === m.chatId && prev.fromEmail === m.fromEmail && prev.fromMe === m.fromMe;
    items.push({ type: 'msg', message: m, sameSender, showSender: !sameSender && !m.fromMe, hideSubject });
    prev = m;
  }
  return items;
}

// The least height an item can take on screen: a one-line bubble, a separator. A letter card is at
// least as tall as its frame's first height.
const LEAST_MESSAGE_HEIGHT = 32;
const LEAST_SEPARATOR_HEIGHT = 20;

// A feed opens at its newest message, so its first frame need draw in full only the items that can be
// in view: walking back from the newest until their least heights fill `viewHeight`. Returns the
// index of the first such item. `frameHeight` gives a letter card's frame height, undefined for a
// message drawn as a plain bubble.
export function firstItemInView(items: FeedItem[], viewHeight: number,
  frameHeight: (m: MessageDto) => number | undefined): number {
  let filled = 0;
  let index = items.length;
  while (index > 0 && filled < viewHeight) {
    const item = items[--index];
    filled += item.type === 'msg' ? Math.max(LEAST_MESSAGE_HEIGHT, frameHeight(item.message) ?? 0) : LEAST_SEPARATOR_HEIGHT;
  }
  return index;
}

// A first height for a letter's frame before it is measured, from the length of its plain text.
export function estimateFrameHeight(m: MessageDto): number {
  const lines = Math.max(1, Math.ceil(m.text.trim().length / 80));
  return Math.min(560, Math.max(96, 56 + 18 * lines));
}

// The first height of an expanded quote's frame.
export function estimateQuoteHeight(quote: string): number {
  return Math.min(360, Math.max(80, 18 * Math.ceil(quote.length / 80)));
}
