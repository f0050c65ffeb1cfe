// The chat column: title, search, filter chips, chat rows and the chat menu.
import type { MailApi } from '../api/mailApi';
import type { ChatDto, ChatFlag, SearchHitDto } from '../api/records';

export type ChatFilter = 'all' | 'unread' | 'attachments';

export interface ChatListProps {
  mail: MailApi;
  chats: ChatDto[];
  selectedId: number | null;
  onSelect: (id: number) => void;
  filter: ChatFilter;
  onFilter: (value: ChatFilter) => void;
  onFlag: (id: number, flag: ChatFlag, value: boolean) => void;
  onMarkRead: (id: number) => void;
  onDelete: (id: number) => void;
  accountId: number | null;
  archiveOnly: boolean;
  onOpenHit: (hit: SearchHitDto) => void;
}

export function ChatList({ chats, selectedId, onSelect, archiveOnly }: ChatListProps) {
  return (
    <section className="chats" aria-label="Список чатов">
      <div className="chats-head">
        <div className="chats-title-row">
          <div className="chats-title">{archiveOnly ? 'Архив' : 'Чаты'}</div>
        </div>
        <div className="search-box">
          <input placeholder="Поиск по почте" aria-label="Поиск по почте" />
        </div>
      </div>
      <div className="chat-list" role="list">
        {chats
          .filter((c) => c.isArchived === archiveOnly)
          .map((c) => (
            <div key={c.id} className={`chat-row${c.id === selectedId ? ' selected' : ''}`} role="listitem" tabIndex={0}
              onClick={() => onSelect(c.id)}>
              <div className="chat-row-main">
                <div className="chat-row-title">{c.title}</div>
                <div className="chat-row-preview">{c.lastMessagePreview}</div>
              </div>
            </div>
          ))}
      </div>
    </section>
  );
}
