// Russian date texts for the chat list, day separators and message details.

const LOCALE = 'ru-RU';
const DAY_MS = 86_400_000;

export const timeFormat = new Intl.DateTimeFormat(LOCALE, { hour: '2-digit', minute: '2-digit' });
const weekdayShort = new Intl.DateTimeFormat(LOCALE, { weekday: 'short' });
const dayMonthShort = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'short' });
const numericShort = new Intl.DateTimeFormat(LOCALE, { day: '2-digit', month: '2-digit', year: '2-digit' });
const longDate = new Intl.DateTimeFormat(LOCALE, { day: 'numeric', month: 'long', year: 'numeric' });
const fullDate = new Intl.DateTimeFormat(LOCALE, { weekday: 'long', day: 'numeric', month: 'long' });

function parse(text: string | null | undefined): Date | null {
  if (!text) return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function startOfDay(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

// Whole days from the date's local midnight to today's (1 = yesterday); rounded, since a day that
// crosses a daylight-saving change is not 24 hours long.
function daysAgo(date: Date, now: Date): number {
  return Math.round((startOfDay(now).getTime() - startOfDay(date).getTime()) / DAY_MS);
}

export function formatTime(text: string | null | undefined): string {
  const d = parse(text);
  return d ? timeFormat.format(d) : '';
}

export function formatListDate(text: string | null | undefined, now: Date = new Date()): string {
  const d = parse(text);
  if (!d) return '';
  const days = daysAgo(d, now);
  if (days === 0) return timeFormat.format(d);
  if (days === 1) return 'вчера';
  if (days < 7) return weekdayShort.format(d);
  if (d.getFullYear() === now.getFullYear()) return dayMonthShort.format(d);
  return numericShort.format(d);
}

export function formatDayLabel(text: string | null | undefined, now: Date = new Date()): string {
  const d = parse(text);
  if (!d) return '';
  const days = daysAgo(d, now);
  if (days === 0) return 'Сегодня';
  if (days === 1) return 'Вчера';
  const long = longDate.format(d);
  if (d.getFullYear() !== now.getFullYear()) return long;
  return long.replace(/\s*\d{4}(\s*г\.?)?\s*$/u, '').trim();
}

export function formatFullDate(text: string | null | undefined): string {
  const d = parse(text);
  return d ? `${fullDate.format(d)}, ${timeFormat.format(d)}` : '';
}
