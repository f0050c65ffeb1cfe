// One chat in the list: avatar, title, time, preview and the pin, mute and unread marks.
import { memo, type KeyboardEvent } from 'react';
import type { ChatDto } from '../../api/records';
import { formatListDate } from '../../format/dates';
import { Avatar } from '../../widgets/Avatar';
import { menuPoint } from '../../widgets/ContextMenu';
import { BellOffIcon, PinIcon } from '../../widgets/icons';
import { UnreadBadge } from '../../widgets/UnreadBadge';

export interface ChatRowProps {
  chat: ChatDto;
  selected: boolean;
  onSelect: (id: number) => void;
  onMenu: (chat: ChatDto, x: number, y: number) => void;
}

export const ChatRow = memo(function ChatRow({ chat, selected, onSelect, onMenu }: ChatRowProps) {
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      onSelect(chat.id);
    }
  };
  return (
    <div className={selected ? 'chat-row selected' : 'chat-row'} role="listitem" tabIndex={0}
      aria-current={selected ? 'true' : undefined} data-chat-id={chat.id}
      onClick={() => onSelect(chat.id)} onKeyDown={onKeyDown}
      onContextMenu={(e) => {
        e.preventDefault();
        const { x, y } = menuPoint(e);
        onMenu(chat, x, y);
      }}>
      <Avatar name={chat.title} email={chat.peerEmail || chat.title} />
      <div className="chat-row-main">
        <div className="chat-row-top">
          <span className="chat-row-title">{chat.title}</span>
          <span className="chat-row-time">{formatListDate(chat.lastMessageAt)}</span>
        </div>
        <div className="chat-row-bottom">
          <span className="chat-row-preview">
            {chat.lastMessageFromMe && <span className="me">Вы: </span>}
            {chat.lastMessagePreview}
          </span>
          <span className="chat-row-meta">
            {chat.isMuted && <span className="mute-mark" title="Уведомления отключены"><BellOffIcon size={12} /></span>}
            {chat.isPinned && <span className="pin-mark" title="Закреплён"><PinIcon size={12} /></span>}
            <UnreadBadge count={chat.unreadCount} muted={chat.isMuted} />
          </span>
        </div>
      </div>
    </div>
  );
});
