import { describe, expect, it } from 'vitest';
import { FRAME_HEIGHT_CACHE_SIZE, forgetFrameHeights, rememberedFrameHeight, rememberFrameHeight } from './frameHeightCache';
import { htmlIsTextOnly, replaceContentId, unblockRemoteImages, wrapEmailHtml } from './letterHtml';

describe('htmlIsTextOnly', () => {
  const plain = '<p>Привет, <b>Анна</b>!<br>Ссылка: <a href="https://example.org/x">https://example.org/x</a></p>';
  it.each([
    ['paragraphs, bold, a link showing its own address', plain, 'текст', true],
    ['a link named by a word', '<p>См. <a href="https://example.org">отчёт</a></p>', 'текст', false],
    ['a named mailto link', '<a href=" MAILTO:x@example.org ">Напишите</a>', 'текст', false],
    ['a named link with a relative address stays plain', '<a href="/local">здесь</a>', 'текст', true],
    ['a link whose text is "www."', '<a href="http://a.example">WWW.a.example</a>', 'текст', true],
    ['a link with empty text', '<a href="https://a.example"> </a>', 'текст', true],
    ['a table', '<table><tr><td>1</td></tr></table>', 'текст', false],
    ['an image deep inside', '<div><span><IMG src="data:,"></span></div>', 'текст', false],
    ['a list', '<ul><li>раз</li></ul>', 'текст', false],
    ['rich tags inside style and title are ignored', '<style>table{}</style><title><img></title><p>x</p>', 'текст', true],
    ['HTML with empty text always needs the frame', '<p>x</p>', '  ', false],
    ['empty HTML', ' ', 'текст', false],
  ])('%s', (_name, html, text, expected) => {
    expect(htmlIsTextOnly(html, text)).toBe(expected);
  });

  it('parses without fetching: the page never sees the letter\'s image', () => {
    const before = document.querySelectorAll('img').length;
    htmlIsTextOnly('<p>x<img src="http://127.0.0.1:1/track.png"></p>', 'x');
    expect(document.querySelectorAll('img').length).toBe(before);
  });
});

describe('wrapEmailHtml', () => {
  it('puts the frame policy first in the head and the body unchanged', () => {
    const doc = wrapEmailHtml('<p onclick="x()">тело</p>');
    expect(doc).toMatch(/^<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src data: blob:; base-uri 'none'/);
    expect(doc).toContain('<base target="_blank">');
    expect(doc).toContain('<meta name="color-scheme" content="light">');
    expect(doc.endsWith('<body><p onclick="x()">тело</p></body></html>')).toBe(true);
  });
  it('allows remote images only with consent', () => {
    expect(wrapEmailHtml('', false)).not.toMatch(/https:/);
    expect(wrapEmailHtml('', true)).toContain('img-src data: blob: https: http:');
  });
});

describe('unblockRemoteImages', () => {
  it.each([
    ['double quotes',
      '<img src="data:image/gif;base64,R0lG" data-remote-src="https://a.example/x.png?a=1&amp;b=2" data-blocked="1">',
      '<img src="https://a.example/x.png?a=1&amp;b=2" data-remote-src="https://a.example/x.png?a=1&amp;b=2">'],
    ['single quotes, spaces around "=", upper case, unquoted 1',
      "<IMG alt=x SRC = 'data:,' DATA-REMOTE-SRC = 'http://b.example/y' Data-Blocked=1 />",
      "<IMG alt=x src=\"http://b.example/y\" DATA-REMOTE-SRC = 'http://b.example/y' />"],
    ['no data-remote-src: left alone', '<img src="data:," data-blocked="1">', '<img src="data:," data-blocked="1">'],
    ['a quote inside a single-quoted address is escaped',
      "<img src='data:,' data-remote-src='http://c.example/\"onerror=x' data-blocked='1'>",
      "<img src=\"http://c.example/&quot;onerror=x\" data-remote-src='http://c.example/\"onerror=x'>"],
  ])('%s', (_name, html, expected) => {
    expect(unblockRemoteImages(html)).toBe(expected);
  });
  it('changes only img tags and every one of them', () => {
    const img = '<img src="data:," data-remote-src="https://a.example/1" data-blocked="1">';
    const out = unblockRemoteImages(`<p data-remote-src="https://x" src="y">${img}</p>${img}`);
    expect(out).toBe('<p data-remote-src="https://x" src="y"><img src="https://a.example/1" data-remote-src="https://a.example/1"></p>'
      + '<img src="https://a.example/1" data-remote-src="https://a.example/1">');
  });
});

describe('replaceContentId', () => {
  const url = 'data:image/png;base64,iVBORw0KGgo=';
  it.each([
    ['brackets in the list, none in the letter, any case', '<img1@x>', '<img src="CID:IMG1@X">', `<img src="${url}">`],
    ['percent-encoded form', '<файл 1@x>', '<img src="cid:%D1%84%D0%B0%D0%B9%D0%BB%201%40x">', `<img src="${url}">`],
    ['a longer id is not touched', 'img1', '<img src="cid:img10"><img src=\'cid:img1\'>', `<img src="cid:img10"><img src='${url}'>`],
    ['inside CSS and at the end of the text', 'a', 'url(cid:a) cid:a', `url(${url}) ${url}`],
    ['a reference followed by other text stays', 'a', 'cid:a.png', 'cid:a.png'],
  ])('%s', (_name, cid, html, expected) => {
    expect(replaceContentId(html, cid, url)).toBe(expected);
  });
  it.each([
    ['a script address', 'javascript:alert(1)'],
    ['a remote address', 'https://a.example/x.png'],
    ['a data URL that breaks out of the attribute', 'data:image/png;base64,AA" onerror="x'],
    ['a data URL that is not Base64', 'data:text/html,<script>x</script>'],
  ])('never puts %s into the letter', (_name, bad) => {
    expect(replaceContentId('<img src="cid:a">', 'a', bad)).toBe('<img src="cid:a">');
  });
});

describe('frame height cache', () => {
  it('forgets the first-written key after the limit, even when it was read recently', () => {
    forgetFrameHeights();
    for (let key = 1; key <= FRAME_HEIGHT_CACHE_SIZE; key += 1) rememberFrameHeight(key, 100 + key);
    expect(rememberedFrameHeight(1)).toBe(101);
    rememberFrameHeight(2, 300);
    rememberFrameHeight(FRAME_HEIGHT_CACHE_SIZE + 1, 50);
    expect(rememberedFrameHeight(1)).toBeUndefined();
    expect(rememberedFrameHeight(2)).toBe(300);
    rememberFrameHeight(FRAME_HEIGHT_CACHE_SIZE + 2, 50);
    expect(rememberedFrameHeight(3)).toBeUndefined();
    expect(rememberedFrameHeight(2)).toBe(300);
  });
});
