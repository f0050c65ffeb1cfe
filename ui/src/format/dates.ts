// Russian date texts for the chat list, day separators and message details.
// They are written out from the calendar's names rather than through Intl.DateTimeFormat: the first
// formatter a page builds loads the locale's date patterns, which held the first chat row back by
// tens of milliseconds at start-up. The texts are those of Intl's ru-RU formats (the tests compare).
const DAY_MS = 86_400_000;
const WEEKDAYS = ['воскресенье', 'понедельник', 'вторник', 'среда', 'четверг', 'пятница', 'суббота'];
const WEEKDAYS_SHORT = ['вс', 'пн', 'вт', 'ср', 'чт', 'пт', 'сб'];
// Genitive ("17 декабря"), and the abbreviations Intl uses after a day number ("17 дек.").
const MONTHS = ['января', 'февраля', 'марта', 'апреля', 'мая', 'июня', 'июля', 'августа', 'сентября',
  'октября', 'ноября', 'декабря'];
const MONTHS_SHORT = ['янв.', 'февр.', 'мар.', 'апр.', 'мая', 'июн.', 'июл.', 'авг.', 'сент.', 'окт.', 'нояб.', 'дек.'];

const twoDigits = (n: number) => String(n).padStart(2, '0');
const clock = (d: Date) => `${twoDigits(d.getHours())}:${twoDigits(d.getMinutes())}`;
const dayMonth = (d: Date) => `${d.getDate()} ${MONTHS[d.getMonth()]}`;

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
  return d ? clock(d) : '';
}

export function formatListDate(text: string | null | undefined, now: Date = new Date()): string {
  const d = parse(text);
  if (!d) return '';
  const days = daysAgo(d, now);
  if (days === 0) return clock(d);
  if (days === 1) return 'вчера';
  if (days < 7) return WEEKDAYS_SHORT[d.getDay()];
  if (d.getFullYear() === now.getFullYear()) return `${d.getDate()} ${MONTHS_SHORT[d.getMonth()]}`;
  return `${twoDigits(d.getDate())}.${twoDigits(d.getMonth() + 1)}.${twoDigits(d.getFullYear() % 100)}`;
}

export function formatDayLabel(text: string | null | undefined, now: Date = new Date()): string {
  const d = parse(text);
  if (!d) return '';
  const days = daysAgo(d, now);
  if (days === 0) return 'Сегодня';
  if (days === 1) return 'Вчера';
  return d.getFullYear() === now.getFullYear() ? dayMonth(d) : `${dayMonth(d)} ${d.getFullYear()} г.`;
}

export function formatFullDate(text: string | null | undefined): string {
  const d = parse(text);
  return d ? `${WEEKDAYS[d.getDay()]}, ${dayMonth(d)}, ${clock(d)}` : '';
}
