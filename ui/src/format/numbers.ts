// Russian plural forms, letter counts and file sizes.

export function pluralRu(n: number, one: string, few: string, many: string): string {
  const abs = Math.abs(n);
  const mod10 = abs % 10;
  const mod100 = abs % 100;
  if (mod10 === 1 && mod100 !== 11) return one;
  if (mod10 >= 2 && mod10 <= 4 && (mod100 < 10 || mod100 >= 20)) return few;
  return many;
}

export function formatLetterCount(n: number): string {
  return `${n} ${pluralRu(n, 'письмо', 'письма', 'писем')}`;
}

const UNITS = ['Б', 'КБ', 'МБ', 'ГБ'];

export function formatBytes(n: number | null | undefined): string {
  if (!n) return '0 Б';
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = unit === 0 || value >= 10 ? String(Math.round(value)) : (Math.round(value * 10) / 10).toString();
  return `${text.replace('.', ',')} ${UNITS[unit]}`;
}
