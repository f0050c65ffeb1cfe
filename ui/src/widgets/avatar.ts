// The colour and initials an avatar shows for a name and address.

export const AVATAR_PALETTE = [
  '#4a7bd0', '#4b9c7a', '#b9773d', '#a05a9c', '#3f8fa8', '#b85454', '#6c7cc4', '#8a8f4a', '#5f7f3f', '#a8683f',
];

// FNV-1a over UTF-16 code units: the same text always gets the same colour. The hash is read as
// unsigned, so the empty text (the start value) gets the second colour.
export function avatarColor(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return AVATAR_PALETTE[h % 10];
}

const FIRST_LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

export function avatarInitials(name: string | null | undefined, email: string | null | undefined): string {
  const trimmed = (name ?? '').trim();
  const source = trimmed !== '' ? trimmed : (email ?? '');
  const initials = source
    .split(/\s+/u)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => (word.match(FIRST_LETTER_OR_DIGIT)?.[0] ?? '').toUpperCase())
    .join('');
  return initials === '' ? '?' : initials;
}
