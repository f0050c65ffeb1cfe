// A letter's HTML for the sandboxed frame: the rich-or-plain test, the frame document, remote-image
// consent and inline ("cid:") images. Nothing here puts letter HTML into the page's own DOM.
import EMAIL_FRAME_CSS from './letterFrame.css?inline';

export const RICH_TAGS = new Set([
  'img', 'picture', 'source', 'canvas', 'video', 'audio', 'svg', 'object', 'embed', 'iframe', 'table', 'thead',
  'tbody', 'tfoot', 'tr', 'td', 'th', 'caption', 'col', 'colgroup', 'ul', 'ol', 'li', 'dl', 'dt', 'dd', 'blockquote',
  'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre', 'figure', 'figcaption', 'details', 'summary', 'form', 'input',
  'button', 'select', 'textarea',
]);

export const SKIP_TAGS = new Set(['style', 'script', 'head', 'meta', 'link', 'title', 'base']);

const URL_TEXT_PATTERN = /^(https?:\/\/|www\.|mailto:)/i;
const LINK_HREF = /^(https?:|mailto:)/i;

// True when the HTML body shows nothing the plain text cannot. The HTML is parsed into an inert
// document (DOMParser): an element of the page would start fetching the letter's images.
export function htmlIsTextOnly(html: string | null | undefined, text: string | null | undefined): boolean {
  if (!html || !html.trim() || !text || !text.trim()) return false;
  // Reopening a chat asks again for the same letters: the answers are kept for the last few thousand.
  const known = textOnlyAnswers.get(html);
  if (known !== undefined) return known;
  const answer = walkForRichContent(html);
  if (textOnlyAnswers.size >= TEXT_ONLY_CACHE_SIZE) textOnlyAnswers.delete(textOnlyAnswers.keys().next().value!);
  textOnlyAnswers.set(html, answer);
  return answer;
}

const TEXT_ONLY_CACHE_SIZE = 2000;
const textOnlyAnswers = new Map<string, boolean>();

function walkForRichContent(html: string): boolean {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  if (!doc.body) return false;
  const stack: Element[] = [...doc.body.children].reverse();
  while (stack.length > 0) {
    const el = stack.pop()!;
    const tag = el.tagName.toLowerCase();
    if (SKIP_TAGS.has(tag)) continue;
    if (RICH_TAGS.has(tag)) return false;
    if (tag === 'a') {
      const href = (el.getAttribute('href') ?? '').trim();
      const label = (el.textContent ?? '').trim();
      if (LINK_HREF.test(href) && label !== '' && !URL_TEXT_PATTERN.test(label)) return false;
    }
    for (let i = el.children.length - 1; i >= 0; i -= 1) stack.push(el.children[i]);
  }
  return true;
}

// The frame's style sheet: a file of its own, which the build minifies like the page's.
export { EMAIL_FRAME_CSS };

// The frame document's own policy. Only inline styles and images the frame was given as data load;
// remote images join once the user allowed them. base-uri keeps the one base element below.
export function framePolicy(remoteImages: boolean): string {
  const img = remoteImages ? "img-src data: blob: https: http:" : 'img-src data: blob:';
  return `default-src 'none'; style-src 'unsafe-inline'; ${img}; base-uri 'none'; form-action 'none'`;
}

// The whole frame document around a letter body (inserted unchanged). Every link opens as a new
// window, which the shell refuses and hands to the system browser when it is a web or mail address.
export function wrapEmailHtml(body: string, remoteImages = false): string {
  return '<!DOCTYPE html><html><head>'
    + `<meta http-equiv="Content-Security-Policy" content="${framePolicy(remoteImages)}">`
    + '<meta charset="utf-8"><meta name="color-scheme" content="light"><base target="_blank">'
    + `<style>${EMAIL_FRAME_CSS}</style></head><body>${body}</body></html>`;
}

const IMG_TAG = /<img\b[^>]*>/gi;
const REMOTE_SRC = /\sdata-remote-src\s*=\s*(?:"([^"]*)"|'([^']*)')/i;
const SRC_ATTR = /\ssrc\s*=\s*(?:"[^"]*"|'[^']*')/i;
const BLOCKED_ATTR = /\sdata-blocked\s*=\s*(?:"1"|'1'|1(?=[\s/>]))/i;

// Turns every blocked remote image back into a normal one: src from data-remote-src, data-blocked gone.
export function unblockRemoteImages(html: string): string {
  return html.replace(IMG_TAG, (tag) => {
    const remote = REMOTE_SRC.exec(tag);
    if (!remote) return tag;
    const address = (remote[1] ?? remote[2]).replace(/"/g, '&quot;');
    return tag.replace(SRC_ATTR, () => ` src="${address}"`).replace(BLOCKED_ATTR, '');
  });
}

export const HAS_BLOCKED_IMAGES = /data-blocked\s*=\s*["']?1/i;

// A data URL of the shape the shell writes for an attachment; anything else is not put into a letter.
const DATA_URL = /^data:[a-z0-9!#$&^_.+-]+\/[a-z0-9!#$&^_.+-]+(?:;[a-z0-9!#$&^_.+-]+=[a-z0-9!#$&^_.+-]+)*;base64,[a-z0-9+/]*={0,2}$/i;

export function isDataUrl(url: unknown): url is string {
  return typeof url === 'string' && DATA_URL.test(url);
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Replaces whole "cid:<id>" references (any letter case, the id plain or URI-encoded) by the data URL.
// A reference ends at a quote, a blank, ")" or the end of the text, so "cid:img1" never touches "cid:img10".
export function replaceContentId(html: string, contentId: string, dataUrl: string): string {
  if (!isDataUrl(dataUrl)) return html;
  const id = contentId.replace(/^</, '').replace(/>$/, '');
  if (id === '') return html;
  const forms = [...new Set([id, encodeURIComponent(id)])];
  let out = html;
  for (const form of forms) {
    const pattern = new RegExp(`cid:${escapeRegExp(form)}(?=["'\\s)]|$)`, 'gi');
    out = out.replace(pattern, () => dataUrl);
  }
  return out;
}
