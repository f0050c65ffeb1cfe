import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { chat } from '../testing/fixtures';
import { TopicBar } from './ConversationView';

// One correspondent's topics, newest first, as the conversation gets them.
const TOPICS = [
  chat(21, 1, 'Иван', { subjectKey: 'отчёт за квартал', messageCount: 12, unreadCount: 2 }),
  chat(22, 1, 'Иван', { subjectKey: null, messageCount: 3, unreadCount: 1 }),
  chat(23, 1, 'Иван', { subjectKey: 'отпуск', messageCount: 5 }),
];

function renderBar(activeChatId: number | null, allActive: boolean) {
  const onSelect = vi.fn();
  const onSelectAll = vi.fn();
  render(<TopicBar topics={TOPICS} activeChatId={activeChatId} allActive={allActive} onSelect={onSelect} onSelectAll={onSelectAll} />);
  // Each tab as "label count [unread]", and which one is chosen.
  const tabs = screen.getAllByRole('tab').map((t) => [
    [...t.querySelectorAll('span')].map((s) => s.textContent).filter(Boolean).join(' '), t.getAttribute('aria-selected')]);
  return { onSelect, onSelectAll, tabs };
}

describe('TopicBar', () => {
  it.each<[string, number | null, boolean, [string, string][]]>([
    ['one topic open: its unread count hidden, the others shown', 21, false, [
      ['Общее 20', 'false'], ['Отчёт за квартал 12', 'true'], ['Без темы 3 1', 'false'], ['Отпуск 5', 'false']]],
    ['all topics: every unread count shown, none of the topics chosen', 21, true, [
      ['Общее 20', 'true'], ['Отчёт за квартал 12 2', 'false'], ['Без темы 3 1', 'false'], ['Отпуск 5', 'false']]],
  ])('%s', (_what, active, all, tabs) => {
    expect(renderBar(active, all).tabs).toEqual(tabs);
  });

  it('a topic chip opens that topic; "Общее" opens them all as one feed', () => {
    const { onSelect, onSelectAll } = renderBar(21, false);
    fireEvent.click(screen.getByRole('tab', { name: /Отпуск/ }));
    fireEvent.click(screen.getByRole('tab', { name: /Общее/ }));
    expect(onSelect.mock.calls).toEqual([[23]]);
    expect(onSelectAll).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('tab', { name: /Отпуск/ }).title).toBe('Отпуск · 5 писем');
  });
});
