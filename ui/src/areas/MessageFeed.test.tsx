import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { chat, message } from '../testing/fixtures';
import { connectFake } from '../testing/renderApp';
import { MessageFeed } from './ConversationView';

// Each drawing of a bubble formats its time once: the count of calls is the count of bubbles drawn.
const dates = vi.hoisted(() => ({ formatTime: vi.fn<(text: string | null | undefined) => string>() }));
vi.mock('../format/dates', async (load) => {
  const real = await load<typeof import('../format/dates')>();
  dates.formatTime.mockImplementation(real.formatTime);
  return { ...real, formatTime: dates.formatTime };
});

const ivan = chat(1, 1, 'Иван', { peerEmail: 'ivan@x.example', subjectKey: 'отчёт' });
const letters = [1, 2, 3].map((n) => message(n, ivan, { text: `Письмо ${n}`, date: `2026-12-1${n}T09:00:00Z` }));

describe('MessageFeed', () => {
  it('a render with new handlers and the same messages draws no bubble again, and clicks reach the newest handlers', () => {
    const { mail } = connectFake();
    const feed = (onOpenRaw: () => void, onReply: () => void, messages = letters) => (
      <MessageFeed mail={mail} messages={messages} loadRemoteImages={false} showTopicBreaks={false}
        onOpenRaw={onOpenRaw} onReply={onReply} />
    );
    const { rerender } = render(feed(vi.fn(), vi.fn()));
    expect(dates.formatTime).toHaveBeenCalledTimes(3);

    dates.formatTime.mockClear();
    const [openRaw, reply] = [vi.fn(), vi.fn()];
    rerender(feed(openRaw, reply));
    expect(dates.formatTime).not.toHaveBeenCalled();
    fireEvent.click(screen.getAllByTitle('Показать оригинальное письмо')[1]);
    fireEvent.contextMenu(screen.getByText('Письмо 3'));
    expect(openRaw.mock.calls).toEqual([[letters[1]]]);
    expect(reply.mock.calls).toEqual([[letters[2]]]);

    // A changed message is drawn again, alone.
    rerender(feed(openRaw, reply, [letters[0], letters[1], { ...letters[2], text: 'Письмо 3, исправлено' }]));
    expect(dates.formatTime).toHaveBeenCalledTimes(1);
  });
});
