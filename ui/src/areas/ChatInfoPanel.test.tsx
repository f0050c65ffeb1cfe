import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { ChatDto, MessageDto } from '../api/records';
import { chat, FIXTURES } from '../testing/fixtures';
import { FILE_COUNT, FILES_CHAT_ID } from '../testing/largeFixtures';
import { ChatInfoPanel, type ChatInfoPanelProps } from './ChatInfoPanel';

const data = FIXTURES['files-and-source']();
const filesChat = data.chats.find((c) => c.id === FILES_CHAT_ID) as ChatDto;
const filesMessages = data.messages.filter((m) => m.chatId === FILES_CHAT_ID);

function renderPanel(c: ChatDto, messages: MessageDto[] = []) {
  const props: ChatInfoPanelProps = { chat: c, messages, onClose: vi.fn(), onFlag: vi.fn(), onDelete: vi.fn(), onOpenAttachment: vi.fn() };
  render(<ChatInfoPanel {...props} />);
  return props;
}

const rowValue = (label: string) => screen.getByText(label).nextElementSibling?.textContent;
const section = (title: string) => screen.getByText(title).closest('section') as HTMLElement;

describe('ChatInfoPanel', () => {
  it('15 files in view: the title counts all of them, 12 buttons save one each', () => {
    const props = renderPanel(filesChat, filesMessages);
    expect(screen.getByText(`Файлы (${FILE_COUNT})`)).toBeDefined();
    const buttons = within(section(`Файлы (${FILE_COUNT})`)).getAllByRole('button');
    expect(buttons).toHaveLength(12);
    expect(buttons[0].title).toBe('Сохранить «документ-1.pdf»');
    expect(buttons[0].textContent).toBe('документ-1.pdf1,5 КБ');
    fireEvent.click(buttons[11]);
    expect(props.onOpenAttachment).toHaveBeenCalledWith(filesMessages[2].attachments[1]);
  });

  it('counts the senders and To addresses of the loaded messages only, Cc left out', () => {
    renderPanel(filesChat, filesMessages);
    expect(rowValue('Участники')).toBe('2');
    expect(rowValue('Писем')).toBe(String(filesChat.messageCount));
    expect(rowValue('Тема')).toBe('отчёт');
  });

  it('without files or messages: no file section, no participants, "—" for a chat without topic', () => {
    renderPanel(chat(5, 1, 'Клуб', { isGroup: true, subtitle: '3 участника', subjectKey: null }));
    expect(screen.queryByText(/Файлы/)).toBeNull();
    expect(rowValue('Участники')).toBe('0');
    expect(rowValue('Тема')).toBe('—');
    expect(screen.getByText('3 участника')).toBeDefined();
  });

  it.each([
    ['a plain chat', {}, ['Закрепить', 'Отключить уведомления', 'В архив', 'Удалить чат'],
      [['pinned', true], ['muted', true], ['archived', true]]],
    ['pinned, muted and archived', { isPinned: true, isMuted: true, isArchived: true },
      ['Открепить', 'Включить уведомления', 'Вернуть из архива', 'Удалить чат'],
      [['pinned', false], ['muted', false], ['archived', false]]],
  ])('actions follow the flags: %s', (_what, flags, labels, calls) => {
    const props = renderPanel(chat(5, 1, 'Иван', { peerEmail: 'ivan@x.example', ...flags }));
    const buttons = within(section('Действия')).getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(labels);
    buttons.forEach((b) => fireEvent.click(b));
    expect(vi.mocked(props.onFlag).mock.calls).toEqual(calls);
    expect(props.onDelete).toHaveBeenCalledTimes(1);
    expect(screen.getByText('ivan@x.example')).toBeDefined();
  });

  it('the close button hides the panel', () => {
    const props = renderPanel(filesChat);
    fireEvent.click(screen.getByRole('button', { name: 'Закрыть панель' }));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});
