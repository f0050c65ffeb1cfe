// Web and mail addresses in plain text, cut into text and link pieces.

export type TextPiece = { kind: 'text'; value: string } | { kind: 'link'; value: string; href: string };

const URL_PATTERN = /\b(?:https?:\/\/|www\.|mailto:)[^\s<>"'`]+/giu;
const CLOSERS: Record<string, string> = { ')': '(', ']': '[', '}': '{' };
const TRAILING = new Set(['.', ',', ';', ':', '!', '?', '…', '»', '”', '’', '“']);

const count = (s: string, ch: string) => s.split(ch).length - 1;

// Cuts trailing punctuation, and a closing bracket that has no partner inside the address.
export function trimUrlTail(url: string): string {
  let out = url;
  for (;;) {
    const last = out.slice(-1);
    if (TRAILING.has(last)) out = out.slice(0, -1);
    else if (CLOSERS[last] && count(out, last) > count(out, CLOSERS[last])) out = out.slice(0, -1);
    else return out;
  }
}

export function isUsableUrl(url: string): boolean {
  const lower = url.toLowerCase();
  if (lower.startsWith('mailto:')) return url.length > 7;
  if (lower.startsWith('www.')) return url.length > 4;
  const rest = url.slice(url.indexOf('//') + 2);
  return rest.length > 0;
}

export function hrefForUrl(url: string): string {
  return url.toLowerCase().startsWith('www.') ? `https://${url}` : url;
}

function appendText(pieces: TextPiece[], value: string): void {
  if (value === '') return;
  const last = pieces[pieces.length - 1];
  if (last && last.kind === 'text') last.value += value;
  else pieces.push({ kind: 'text', value });
}

export function splitLinks(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let at = 0;
  for (const match of text.matchAll(URL_PATTERN)) {
    const start = match.index!;
    appendText(pieces, text.slice(at, start));
    const url = trimUrlTail(match[0]);
    if (isUsableUrl(url)) pieces.push({ kind: 'link', value: url, href: hrefForUrl(url) });
    else appendText(pieces, url);
    appendText(pieces, match[0].slice(url.length));
    at = start + match[0].length;
  }
  appendText(pieces, text.slice(at));
  return pieces;
}
