import { describe, expect, it } from 'vitest';
import { FORMAT_CASES, FORMAT_NOW, FORMAT_ZONE } from './cases';
import { formatDayLabel, formatFullDate, formatListDate, formatTime, startOfDay } from './dates';

describe('formatters (ru-RU, fixed clock)', () => {
  it('run in the fixed zone', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(FORMAT_ZONE);
  });

  it.each(FORMAT_CASES)('$name', ({ run, want }) => {
    expect(run(new Date(FORMAT_NOW))).toBe(want);
  });
});

// The written-out names against Intl's own ru-RU formats, for every day of two years at changing times.
describe('dates read as Intl writes them in ru-RU', () => {
  const intl = (options: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat('ru-RU', options);
  const time = intl({ hour: '2-digit', minute: '2-digit' });
  const weekday = intl({ weekday: 'short' });
  const dayMonth = intl({ day: 'numeric', month: 'short' });
  const numeric = intl({ day: '2-digit', month: '2-digit', year: '2-digit' });
  const long = intl({ day: 'numeric', month: 'long', year: 'numeric' });
  const full = intl({ weekday: 'long', day: 'numeric', month: 'long' });
  const now = new Date(FORMAT_NOW);

  it('list dates, day labels, full dates and times', () => {
    const mismatches: string[] = [];
    const check = (what: string, got: string, want: string) => got !== want && mismatches.push(`${what}: ${got} != ${want}`);
    // A day and 37 minutes per step, so the clock goes round too.
    for (let t = Date.parse('2025-01-01T00:05:00+03:00'); t < Date.parse('2027-01-02T00:00:00+03:00'); t += 86_400_000 + 37 * 60_000) {
      const d = new Date(t);
      const iso = d.toISOString();
      const days = Math.round((startOfDay(now).getTime() - startOfDay(d).getTime()) / 86_400_000);
      const sameYear = d.getFullYear() === now.getFullYear();
      if (days === 0) check(`list ${iso}`, formatListDate(iso, now), time.format(d));
      else if (days > 1 && days < 7) check(`list ${iso}`, formatListDate(iso, now), weekday.format(d));
      else if (days >= 7) check(`list ${iso}`, formatListDate(iso, now), (sameYear ? dayMonth : numeric).format(d));
      if (days > 1 || days < 0) {
        const label = long.format(d);
        check(`day ${iso}`, formatDayLabel(iso, now), sameYear ? label.replace(/\s*\d{4}(\s*г\.?)?\s*$/u, '').trim() : label);
      }
      check(`full ${iso}`, formatFullDate(iso), `${full.format(d)}, ${time.format(d)}`);
      check(`time ${iso}`, formatTime(iso), time.format(d));
    }
    expect(mismatches).toEqual([]);
  });
});
