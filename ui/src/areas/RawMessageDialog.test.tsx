import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { RawMessage } from '../api/records';
import { FakeBackend, installFakeShell, removeFakeShell } from '../testing/fakeBackend';
import { RAW_SHOWN_CHARS, RawMessageDialog } from './RawMessageDialog';

const shown = () => screen.getByLabelText(/^(Заголовки|Исходник)$/, { selector: 'pre' }).textContent ?? '';

afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe('RawMessageDialog', () => {
  const raw: RawMessage = { headers: 'Subject: отчёт', raw: 'Subject: отчёт\r\n\r\nтело письма', messageId: '<m1@x.example>' };

  it('shows the headers first, the source on its tab, and the Message-ID hint', () => {
    render(<RawMessageDialog raw={raw} onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: 'Оригинальное письмо' })).toBeDefined();
    expect(shown()).toBe('Subject: отчёт');
    expect(screen.getByText('Message-ID: <m1@x.example>')).toBeDefined();
    fireEvent.click(screen.getByRole('button', { name: /Исходник/ }));
    expect(shown()).toBe(raw.raw);
  });

  it('a record without a Message-ID shows no hint', () => {
    render(<RawMessageDialog raw={{ ...raw, messageId: null }} onClose={() => {}} />);
    expect(screen.queryByText(/Message-ID:/)).toBeNull();
  });

  it('a huge source is drawn in part but copied whole through the shell\'s clipboard', async () => {
    const fake = installFakeShell(new FakeBackend());
    const big = `${'x'.repeat(RAW_SHOWN_CHARS)}КОНЕЦ`;
    render(<RawMessageDialog raw={{ ...raw, raw: big }} onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: /Исходник/ }));
    expect(shown()).toHaveLength(RAW_SHOWN_CHARS);
    expect(screen.getByText(/Показано начало: 200 000 из 200 005 символов/)).toBeDefined();
    fireEvent.click(screen.getByRole('button', { name: 'Скопировать' }));
    // The copy goes through the shell in a later task.
    await waitFor(() => expect(fake.clipboard).toBe(big), { timeout: 5000 });
  });

  it('copies the headers on the headers tab, and through the web view outside the shell', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<RawMessageDialog raw={raw} onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Скопировать' }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('Subject: отчёт'));
  });

  it('"Закрыть", the close button and Escape close it', () => {
    const onClose = vi.fn();
    render(<RawMessageDialog raw={raw} onClose={onClose} />);
    const closers = screen.getAllByRole('button', { name: 'Закрыть' });
    expect(closers.map((b) => b.className)).toEqual(['icon-btn modal-close', 'btn btn-primary']);
    closers.forEach((b) => fireEvent.click(b));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});
