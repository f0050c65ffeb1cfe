import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { AttachmentDto, MessageDto } from '../api/records';
import { ToastContext } from '../app/toasts';
import { chat, message } from '../testing/fixtures';
import { connectFake } from '../testing/renderApp';
import { MessageBubble } from './MessageBubble';

const ivan = chat(1, 1, 'Иван', { peerEmail: 'ivan@x.example', subjectKey: 'отчёт' });
const file = (id: number, extra: Partial<AttachmentDto> = {}): AttachmentDto => ({
  id, messageId: 1, filename: 'отчёт.pdf', contentType: 'application/pdf', sizeBytes: 2048, isDownloaded: true,
  isInline: false, contentId: null, isImage: false, ...extra,
});

function show(m: MessageDto, extra: { sameSender?: boolean; showSender?: boolean; hideSubject?: boolean } = {}) {
  const { fake, mail } = connectFake();
  const push = vi.fn();
  const onReply = vi.fn();
  const onOpenRaw = vi.fn();
  render(
    <ToastContext.Provider value={push}>
      <MessageBubble mail={mail} m={m} sameSender={extra.sameSender ?? false} showSender={extra.showSender ?? !m.fromMe}
        hideSubject={extra.hideSubject ?? false} loadRemoteImages={false} onOpenRaw={onOpenRaw} onReply={onReply} />
    </ToastContext.Provider>,
  );
  return { fake, push, onReply, onOpenRaw, user: userEvent.setup() };
}

const metaText = () => document.querySelector('.bubble-meta')!.textContent;

describe('MessageBubble', () => {
  it.each([
    ['received', {}, '12:30', false],
    ['own, delivered', { fromMe: true }, '12:30', true],
    ['own, being sent', { fromMe: true, isOutgoingPending: true }, 'отправляется…12:30', false],
    ['a draft is never "delivered"', { fromMe: true, isDraft: true }, 'Черновик12:30', false],
  ])('meta line: %s', (_name, extra, text, delivered) => {
    show(message(1, ivan, { date: '2026-12-17T09:30:00Z', ...extra }));
    expect(metaText()).toBe(text);
    expect(screen.queryByLabelText('Доставлено') !== null).toBe(delivered);
  });

  it.each([
    ['shown for a received message', { subject: 'Отчёт' }, {}, true],
    ['hidden when exactly "Re:"', { subject: 'Re:' }, {}, false],
    ['hidden for own messages', { subject: 'Отчёт', fromMe: true }, {}, false],
    ['hidden after the same sender', { subject: 'Отчёт' }, { sameSender: true }, false],
    ['hidden under a topic divider', { subject: 'Отчёт' }, { hideSubject: true }, false],
  ])('subject %s', (_name, extra, flags, shown) => {
    show(message(1, ivan, extra), flags);
    expect(document.querySelector('.msg-subject') !== null).toBe(shown);
  });

  it('a right click answers instead of a menu; the time opens the original; links go outside', async () => {
    const m = message(1, ivan, { text: 'См. www.example.org.' });
    const { fake, onReply, onOpenRaw, user } = show(m);
    const bubble = document.getElementById('msg-1')!;
    await user.pointer({ keys: '[MouseRight]', target: bubble });
    expect(onReply).toHaveBeenCalledWith(m);
    await user.click(screen.getByTitle('Показать оригинальное письмо'));
    expect(onOpenRaw).toHaveBeenCalledWith(m);
    await user.click(screen.getByRole('link', { name: 'www.example.org' }));
    expect(fake.callsOf('open_external').map((c) => c.args)).toEqual([{ url: 'https://www.example.org' }]);
    expect(onReply).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['an HTML letter shows its quote in a frame', '<p><b>письмо</b> и таблица</p><table><tr><td>1</td></tr></table>', '<div>цитата <b>жирно</b></div>', true],
    ['a plain-text letter shows a quote with tags as text', null, '<div>цитата <b>жирно</b></div>', false],
    ['a plain-text letter shown as HTML keeps its quote as text', 'Да, подходит.<br>',
      'В пн, 16 дек. 2026 г. в 23:44, Дмитрий Волков <d.volkov@example.ru> написал:\n> Встречаемся <b>в среду</b>?', false],
  ])('%s', async (_name, html, quote, framed) => {
    const { user } = show(message(1, ivan, { html, hasHtml: !!html, text: 'текст', hidden: { signature: '-- \nИван', quote, noiseRemoved: 0 } }));
    expect(document.querySelector('.hidden-body')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Показать скрытое' }));
    expect(document.querySelector('.hidden-body')!.textContent).toBe('-- \nИван');
    expect(document.querySelector('.hidden-body-html iframe') !== null).toBe(framed);
    if (!framed) expect([...document.querySelectorAll('.hidden-body')][1].textContent).toBe(quote);
    await user.click(screen.getByRole('button', { name: 'Скрыть' }));
    expect(document.querySelector('.hidden-body')).toBeNull();
  });

  it('a letter with blocked images offers to show them in this bubble only', async () => {
    const html = '<table><tr><td><img src="data:," data-remote-src="https://a.example/x.png" data-blocked="1"></td></tr></table>';
    const { user } = show(message(1, ivan, { html, hasHtml: true, text: 'x' }));
    expect(document.querySelector('iframe')!.getAttribute('srcdoc')).toContain('data-blocked="1"');
    await user.click(screen.getByRole('button', { name: 'Показать изображения' }));
    expect(document.querySelector('iframe')!.getAttribute('srcdoc')).toContain('<img src="https://a.example/x.png"');
    expect(screen.queryByRole('button', { name: 'Показать изображения' })).toBeNull();
  });

  it.each([
    ['a file not yet downloaded saves it', file(5, { isDownloaded: false }), '2 КБ · загрузить', 'save_attachment', { id: 5, suggestedName: 'отчёт.pdf' }],
    ['a downloaded file', file(5), '2 КБ', 'save_attachment', { id: 5, suggestedName: 'отчёт.pdf' }],
    ['an image shows its preview', file(6, { isImage: true, filename: 'фото.png', isDownloaded: false }), '2 КБ', 'attachment_url', { id: 6 }],
  ])('attachment chip: %s', async (_name, att, size, cmd, args) => {
    const { fake, user } = show(message(1, ivan, { attachments: [att] }));
    fake.answer('attachment_url', 'data:image/png;base64,AAAA');
    expect(document.querySelector('.att-size')!.textContent).toBe(size);
    await user.click(document.querySelector('.att-file')!);
    expect(fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args)).toEqual([args]);
    if (att.isImage) expect(await screen.findByRole('img', { name: 'фото.png' })).toHaveProperty('src', 'data:image/png;base64,AAAA');
  });

  it('a chip of a message being sent does nothing; a failed save shows the toast', async () => {
    const { fake, push, user } = show(message(-1, ivan, { isOutgoingPending: true, fromMe: true, attachments: [file(-100), file(7)] }));
    const [pending, stored] = document.querySelectorAll('.att-file');
    await user.click(pending);
    expect(fake.callsOf('save_attachment')).toEqual([]);
    fake.fail('save_attachment', 'диск полон', 1);
    await act(async () => user.click(stored));
    expect(push).toHaveBeenCalledWith('Не удалось сохранить файл: диск полон', 'error');
  });
});
