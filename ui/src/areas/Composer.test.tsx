import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { OutgoingFile } from '../conversation/outgoing';
import { chat, message } from '../testing/fixtures';
import { Composer, type ComposerProps } from './Composer';

const box = () => screen.getByRole('textbox') as HTMLTextAreaElement;
const sendButton = () => screen.getByRole('button', { name: 'Отправить' });
const chips = () => [...document.querySelectorAll('.composer-file-name')].map((e) => e.textContent);
const fileOf = (name: string, size = 4, type = 'text/plain') => new File(['x'.repeat(size)], name, { type });

function setup(props: Partial<ComposerProps> = {}) {
  const onSend = vi.fn<(text: string, files: OutgoingFile[]) => Promise<void>>(async () => {});
  const all: ComposerProps = { chatKey: 1, replyTo: null, onCancelReply: () => {}, onSend, ...props };
  const view = render(<Composer {...all} />);
  const rerender = (p: Partial<ComposerProps>) => view.rerender(<Composer {...all} {...p} />);
  return { onSend: (props.onSend as typeof onSend) ?? onSend, rerender, user: userEvent.setup() };
}

const drop = (files: File[]) =>
  act(async () => {
    fireEvent.drop(document.querySelector('.composer')!, { dataTransfer: { files, types: ['Files'] } });
  });

describe('Composer', () => {
  it('Enter sends the trimmed text even over several lines; Shift+Enter adds a line', async () => {
    const { onSend, user } = setup();
    expect(sendButton()).toHaveProperty('disabled', true);
    await user.type(box(), '  первая{Shift>}{Enter}{/Shift}вторая  ');
    expect(box().value).toBe('  первая\nвторая  ');
    await user.keyboard('{Enter}');
    expect(onSend).toHaveBeenCalledWith('первая\nвторая', []);
    expect(box().value).toBe('');
  });

  it('white space alone sends nothing; with a file it sends the file and empty text', async () => {
    const { onSend, user } = setup();
    await user.type(box(), '   {Enter}');
    expect(onSend).not.toHaveBeenCalled();
    await drop([fileOf('a.txt', 3, '')]);
    await waitFor(() => expect(chips()).toEqual(['a.txt']));
    await user.click(sendButton());
    expect(onSend).toHaveBeenCalledWith('', [{ filename: 'a.txt', contentType: 'application/octet-stream', dataBase64: 'eHh4', sizeBytes: 3 }]);
  });

  it('a failed send restores the text unless a new one was typed, and the files unless new ones came', async () => {
    let fail!: (e: unknown) => void;
    const onSend = vi.fn(() => new Promise<void>((_ok, no) => (fail = no)));
    const { user } = setup({ onSend });
    await drop([fileOf('a.txt')]);
    await waitFor(() => expect(chips()).toEqual(['a.txt']));
    await user.type(box(), 'первый{Enter}');
    expect(sendButton()).toHaveProperty('disabled', true);
    await user.type(box(), 'новый');
    await act(async () => fail('сбой'));
    expect(box().value).toBe('новый');
    expect(chips()).toEqual(['a.txt']);
  });

  it('keeps each chat\'s text and files; a send that fails after a switch returns to its own chat', async () => {
    let fail!: (e: unknown) => void;
    const onSend = vi.fn(() => new Promise<void>((_ok, no) => (fail = no)));
    const { rerender, user } = setup({ onSend });
    await user.type(box(), 'для первого');
    rerender({ chatKey: 2 });
    expect(box().value).toBe('');
    await user.type(box(), 'для второго{Enter}');
    rerender({ chatKey: 1 });
    expect(box().value).toBe('для первого');
    await act(async () => fail('сбой'));
    expect(box().value).toBe('для первого');
    rerender({ chatKey: 2 });
    expect(box().value).toBe('для второго');
  });

  it('a file pick that ends after a switch goes to the chat it started in', async () => {
    let finish!: () => void;
    const gate = new Promise<void>((ok) => (finish = ok));
    // The read ends when the gate opens, through promises only: once a task has passed after the gate,
    // the pick has ended, however slow the machine.
    const spy = vi.spyOn(FileReader.prototype, 'readAsDataURL').mockImplementation(function (this: FileReader) {
      Object.defineProperty(this, 'result', { value: 'data:text/plain;base64,eHh4eA==', configurable: true });
      void gate.then(() => this.onload?.(new ProgressEvent('load') as ProgressEvent<FileReader>));
    });
    const { rerender } = setup();
    await drop([fileOf('поздний.txt')]);
    rerender({ chatKey: 2 });
    await act(async () => {
      finish();
      await new Promise((ok) => setTimeout(ok, 0));
    });
    expect(chips()).toEqual([]);
    rerender({ chatKey: 1 });
    expect(chips()).toEqual(['поздний.txt']);
    spy.mockRestore();
  });

  it('two picks at once never pass the total limit together', async () => {
    setup();
    const big = (name: string) => ({ name, size: 20 * 1024 * 1024, type: 'application/pdf' }) as File;
    const spy = vi.spyOn(FileReader.prototype, 'readAsDataURL').mockImplementation(function (this: FileReader) {
      Object.defineProperty(this, 'result', { value: 'data:application/pdf;base64,QQ==', configurable: true });
      setTimeout(() => this.onload?.(new ProgressEvent('load') as ProgressEvent<FileReader>));
    });
    await drop([big('a.pdf'), big('b.pdf')]);
    await drop([big('c.pdf')]);
    await waitFor(() => expect(document.querySelector('.composer-notice')?.textContent).toBe('Общий размер вложений не должен превышать 50 МБ'));
    expect(chips()).toEqual(['a.pdf', 'b.pdf']);
    spy.mockRestore();
  });

  it('shows the reply banner, focuses the field for it and removes single files', async () => {
    const onCancelReply = vi.fn();
    const replied = message(5, chat(1, 1, 'Иван'), { fromName: '', fromEmail: 'ivan@x.example', text: 'д'.repeat(200) });
    const { user } = setup({ replyTo: replied, onCancelReply, hint: 'Сообщение в «Клуб»' });
    expect(document.activeElement).toBe(box());
    expect(box().placeholder).toBe('Сообщение в «Клуб»');
    expect(document.querySelector('.composer-reply-who')!.textContent).toBe('Ответ ivan@x.example');
    expect(document.querySelector('.composer-reply-quote')!.textContent).toHaveLength(120);
    await user.click(screen.getByRole('button', { name: 'Отменить ответ' }));
    expect(onCancelReply).toHaveBeenCalled();
    await drop([fileOf('a.txt'), fileOf('b.txt')]);
    await waitFor(() => expect(chips()).toEqual(['a.txt', 'b.txt']));
    await user.click(screen.getByRole('button', { name: 'Убрать a.txt' }));
    expect(chips()).toEqual(['b.txt']);
  });
});
