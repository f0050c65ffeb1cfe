// The chat column: title, search, filter chips, chat rows (virtualised) and the chat menu.
import { useCallback, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { MailApi } from '../api/mailApi';
import type { ChatDto, ChatFlag, SearchHitDto } from '../api/records';
import { CloseIcon, SearchIcon } from '../widgets/icons';
import { BlockWindow } from './chatlist/BlockWindow';
import { ChatBlock, chatBlocks, CHAT_BLOCK_HEIGHT } from './chatlist/ChatBlock';
import { ChatMenu } from './chatlist/ChatMenu';
import { SearchHits } from './chatlist/SearchHits';
import { ListStatus } from './chatlist/ListStatus';
import { useChatSearch } from './chatlist/useChatSearch';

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

const FILTERS: { value: ChatFilter; label: string; empty: string }[] = [
  { value: 'all', label: 'Все', empty: 'Пока нет переписки.' },
  { value: 'unread', label: 'Непрочитанные', empty: 'Нет непрочитанных чатов.' },
  { value: 'attachments', label: 'С файлами', empty: 'Нет чатов с файлами.' },
];
const ARCHIVE_EMPTY = 'Архив пуст. В архив можно отправить чат правым кликом.';

export function visibleChats(chats: ChatDto[], archiveOnly: boolean, filter: ChatFilter): ChatDto[] {
  return chats.filter((c) => c.isArchived === archiveOnly
    && (filter === 'unread' ? c.unreadCount > 0 : filter === 'attachments' ? c.hasAttachments : true));
}

// Blocks for a list as tall as the screen. The list keeps to the blocks it drew first until it is
// scrolled, so they fill the list in any window the screen can hold.
export function screenBlocks(): number {
  return Math.ceil(Math.max(window.screen.height, window.innerHeight) / CHAT_BLOCK_HEIGHT);
}

interface ChatMenuState {
  chat: ChatDto;
  x: number;
  y: number;
}

export function ChatList({
  mail, chats, selectedId, onSelect, filter, onFilter, onFlag, onMarkRead, onDelete, accountId, archiveOnly, onOpenHit,
}: ChatListProps) {
  const [query, setQuery] = useState('');
  const [menu, setMenu] = useState<ChatMenuState | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const search = useChatSearch(mail, query, accountId);
  const [firstBlocks] = useState(screenBlocks);
  const searchShown = query.trim() !== '';

  const shown = useMemo(() => visibleChats(chats, archiveOnly, filter), [chats, archiveOnly, filter]);
  const blocks = useMemo(() => chatBlocks(shown), [shown]);
  const openMenu = useCallback((chat: ChatDto, x: number, y: number) => setMenu({ chat, x, y }), []);
  // The menu acts on the freshest record of its chat (a reload may have changed its flags).
  const menuChat = menu ? (chats.find((c) => c.id === menu.chat.id) ?? menu.chat) : null;

  const onSearchKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Escape') return;
    // Escape here clears the search only; it does not reach the window's shortcuts.
    e.stopPropagation();
    setQuery('');
    inputRef.current?.blur();
  };

  let body;
  if (searchShown) {
    body = <SearchHits query={query} search={search} onOpenHit={onOpenHit} />;
  } else if (shown.length === 0) {
    body = <ListStatus text={(archiveOnly ? ARCHIVE_EMPTY : FILTERS.find((f) => f.value === filter)?.empty) ?? ''} />;
  } else {
    body = (
      // The list's items are blocks of rows, so scrolling mounts rows a block at a time. The first
      // blocks are drawn before the list has measured its height, so its first drawing has its rows.
      <BlockWindow scrollRef={scrollRef} blockHeight={CHAT_BLOCK_HEIGHT} blocks={blocks} firstBlocks={firstBlocks}>
        {(block: readonly ChatDto[], index: number) => (
          <ChatBlock key={index} chats={block} onSelect={onSelect} onMenu={openMenu}
            selectedId={block.some((c) => c.id === selectedId) ? selectedId : null} />
        )}
      </BlockWindow>
    );
  }

  return (
    <section className="chats" aria-label="Список чатов">
      <div className="chats-head">
        <div className="chats-title-row">
          <h1 className="chats-title">{archiveOnly ? 'Архив' : 'Чаты'}</h1>
        </div>
        <div className="search-box">
          <SearchIcon size={14} className="search-box-icon" />
          <input ref={inputRef} value={query} placeholder="Поиск по почте" aria-label="Поиск по почте"
            onChange={(e) => setQuery(e.target.value)} onKeyDown={onSearchKey} />
          {query !== '' && (
            <button type="button" className="icon-btn search-clear" aria-label="Очистить" onClick={() => setQuery('')}>
              <CloseIcon size={12} />
            </button>
          )}
        </div>
      </div>
      <div className="chats-filters">
        {FILTERS.map((f) => (
          <button key={f.value} type="button" className={f.value === filter ? 'chip active' : 'chip'}
            aria-pressed={f.value === filter} onClick={() => onFilter(f.value)}>
            {f.label}
          </button>
        ))}
      </div>
      <div className="chat-list" role="list" ref={scrollRef}>
        {body}
      </div>
      {menu && menuChat && (
        <ChatMenu chat={menuChat} x={menu.x} y={menu.y} onClose={() => setMenu(null)} onFlag={onFlag}
          onMarkRead={onMarkRead} onDelete={onDelete} />
      )}
    </section>
  );
}
