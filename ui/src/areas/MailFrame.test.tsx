import { act, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { AttachmentDto } from '../api/records';
import { rememberFrameHeight } from '../letter/frameHeightCache';
import { connectFake } from '../testing/renderApp';
import { EmailFrame } from './MailFrame';

const inline = (id: number, contentId: string): AttachmentDto => ({
  id, messageId: 1, filename: `${id}.png`, contentType: 'image/png', sizeBytes: 10, isDownloaded: true,
  isInline: true, contentId, isImage: true,
});
const frame = () => document.querySelector('iframe')!;
const DATA = (n: number) => `data:image/png;base64,AAA${n}`;

describe('EmailFrame', () => {
  it('is a titled frame without scripts, forms or navigation of its own, holding the wrapped letter', () => {
    const { mail } = connectFake();
    render(<EmailFrame mail={mail} html="<p>Привет</p>" className="hidden-frame" />);
    expect(frame().getAttribute('sandbox')).toBe('allow-same-origin allow-popups');
    expect(frame().className).toBe('email-frame hidden-frame');
    expect(frame().title).toBe('Содержимое письма');
    expect(frame().getAttribute('referrerpolicy')).toBe('no-referrer');
    expect(frame().getAttribute('srcdoc')).toMatch(/^<!DOCTYPE html><html><head><meta http-equiv="Content-Security-Policy".*<body><p>Привет<\/p><\/body><\/html>$/s);
  });

  it.each([
    ['the remembered height', 77, 120, '300px', '300px'],
    ['the initial height', 78, 20, undefined, '48px'],
    ['a remembered height below the floor', 79, 120, '10px', '48px'],
  ])('starts at %s', (_name, key, initialHeight, remembered, expected) => {
    if (remembered) rememberFrameHeight(key, parseInt(remembered, 10));
    const { mail } = connectFake();
    render(<EmailFrame mail={mail} html="<p>x</p>" cacheKey={key} initialHeight={initialHeight} />);
    expect(frame().style.height).toBe(expected);
  });

  it('applies allowed remote images in the document and its policy', () => {
    const { mail } = connectFake();
    const html = '<img src="data:," data-remote-src="https://a.example/x.png" data-blocked="1">';
    const { rerender } = render(<EmailFrame mail={mail} html={html} />);
    expect(frame().getAttribute('srcdoc')).toContain('data-blocked="1"');
    rerender(<EmailFrame mail={mail} html={html} loadRemoteImages />);
    expect(frame().getAttribute('srcdoc')).toContain('<img src="https://a.example/x.png"');
    expect(frame().getAttribute('srcdoc')).toContain('img-src data: blob: https: http:');
  });

  it('resolves inline images, counts a failed request as no answer and drops an answer for an older letter', async () => {
    const { fake, mail } = connectFake();
    fake.answer('attachment_url', (a: Record<string, unknown>) => {
      if (a.id === 1) throw 'нет файла';
      return DATA(a.id as number);
    });
    const atts = [inline(1, '<a>'), inline(2, '<b>'), { ...inline(3, '<c>'), isDownloaded: false }];
    fake.hold('attachment_url');
    const { rerender } = render(<EmailFrame mail={mail} html='<img src="cid:a"><img src="cid:b"><img src="cid:c">' attachments={atts} />);
    rerender(<EmailFrame mail={mail} html='<i>новое</i><img src="cid:a"><img src="cid:b">' attachments={atts} />);
    await act(async () => fake.release('attachment_url'));
    expect(frame().getAttribute('srcdoc')).toContain('<body><i>новое</i><img src="cid:a"><img src="data:image/png;base64,AAA2"></body>');
    expect(fake.callsOf('attachment_url').map((c) => c.args?.id)).toEqual([1, 2, 1, 2]);
  });
});
