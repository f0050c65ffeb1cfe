// Formatter tables with a fixed clock in Europe/Moscow, checked by the unit tests in Node and again
// inside the real page in Chromium, whose ICU is what users see.
import { formatDayLabel, formatFullDate, formatListDate, formatTime } from './dates';
import { formatBytes, formatLetterCount, pluralRu } from './numbers';
import { snippetToHtml } from './snippet';

export const FORMAT_ZONE = 'Europe/Moscow';
// Thursday 17 December 2026, 12:00 in Moscow.
export const FORMAT_NOW = '2026-12-17T12:00:00+03:00';

export interface FormatCase {
  name: string;
  run: (now: Date) => string;
  want: string;
}

const c = (name: string, run: (now: Date) => string, want: string): FormatCase => ({ name, run, want });

export const FORMAT_CASES: FormatCase[] = [
  c('list date: today', (n) => formatListDate('2026-12-17T09:05:00+03:00', n), '09:05'),
  c('list date: just after midnight today', (n) => formatListDate('2026-12-16T21:10:00Z', n), '00:10'),
  c('list date: yesterday late evening', (n) => formatListDate('2026-12-16T23:59:00+03:00', n), 'вчера'),
  c('list date: four days ago', (n) => formatListDate('2026-12-13T10:00:00+03:00', n), 'вс'),
  c('list date: six days ago', (n) => formatListDate('2026-12-11T10:00:00+03:00', n), 'пт'),
  c('list date: a date in the future', (n) => formatListDate('2026-12-19T10:00:00+03:00', n), 'сб'),
  c('list date: two months ago this year', (n) => formatListDate('2026-10-02T10:00:00+03:00', n), '2 окт.'),
  c('list date: an earlier year', (n) => formatListDate('2025-11-20T10:00:00+03:00', n), '20.11.25'),
  c('list date: 1 January of this year', (n) => formatListDate('2026-01-01T00:00:00+03:00', n), '1 янв.'),
  c('list date: empty', (n) => formatListDate('', n), ''),
  c('list date: unreadable', (n) => formatListDate('вчера', n), ''),
  c('day label: today', (n) => formatDayLabel('2026-12-17T00:00:00+03:00', n), 'Сегодня'),
  c('day label: yesterday', (n) => formatDayLabel('2026-12-16T08:00:00+03:00', n), 'Вчера'),
  c('day label: this year without the year', (n) => formatDayLabel('2026-03-08T08:00:00+03:00', n), '8 марта'),
  c('day label: another year with it', (n) => formatDayLabel('2025-05-09T08:00:00+03:00', n), '9 мая 2025 г.'),
  c('day label: unreadable', (n) => formatDayLabel('not a date', n), ''),
  c('full date', () => formatFullDate('2026-12-17T09:05:00+03:00'), 'четверг, 17 декабря, 09:05'),
  c('full date: unreadable', () => formatFullDate('x'), ''),
  c('time', () => formatTime('2026-12-17T18:30:00Z'), '21:30'),
  c('time: unreadable', () => formatTime(null), ''),
  ...([
    [0, '0 Б'], [1023, '1023 Б'], [1024, '1 КБ'], [1536, '1,5 КБ'], [10240, '10 КБ'],
    [1572864, '1,5 МБ'], [1073741824, '1 ГБ'], [1099511627776, '1024 ГБ'],
  ] as const).map(([n, want]) => c(`bytes ${n}`, () => formatBytes(n), want)),
  ...([
    [0, '0 писем'], [1, '1 письмо'], [2, '2 письма'], [3, '3 письма'], [5, '5 писем'], [11, '11 писем'],
    [12, '12 писем'], [14, '14 писем'], [21, '21 письмо'], [22, '22 письма'], [101, '101 письмо'],
    [111, '111 писем'], [112, '112 писем'], [1004, '1004 письма'],
  ] as const).map(([n, want]) => c(`letters ${n}`, () => formatLetterCount(n), want)),
  c('plural of 24 chats', () => pluralRu(24, 'чат', 'чата', 'чатов'), 'чата'),
  c('snippet: bold marks stay, other tags are text',
    () => snippetToHtml('<b>отчёт</b> & <i>итоги</i> <script>x</script>'),
    '<b>отчёт</b> &amp; &lt;i&gt;итоги&lt;/i&gt; &lt;script&gt;x&lt;/script&gt;'),
  c('snippet: an escaped bold mark in the letter stays text', () => snippetToHtml('&lt;b&gt;'), '&amp;lt;b&amp;gt;'),
  c('snippet: a bold tag with attributes is text', () => snippetToHtml('<b onclick="x">a</b>'),
    '&lt;b onclick="x"&gt;a</b>'),
];

// The cases whose result differs from the table, as "name: got … want …".
export function formatMismatches(now: Date = new Date(FORMAT_NOW)): string[] {
  return FORMAT_CASES.flatMap((fc) => {
    const got = fc.run(now);
    return got === fc.want ? [] : [`${fc.name}: got ${JSON.stringify(got)}, want ${JSON.stringify(fc.want)}`];
  });
}
