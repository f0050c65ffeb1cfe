// A run of consecutive chat rows that the list virtualises as one item: while scrolling, rows come and
// go a block at a time, so most frames only move what is already drawn.
import { memo } from 'react';
import type { ChatDto } from '../../api/records';
import { ChatRow } from './ChatRow';

// Rows per block: half a list's height or so, so a fast flick mounts one block every few frames.
export const CHAT_BLOCK_ROWS = 8;
// A row's height, fixed in chatlist.css: the list places its blocks by this size alone.
export const CHAT_ROW_HEIGHT = 52;
export const CHAT_BLOCK_HEIGHT = CHAT_ROW_HEIGHT * CHAT_BLOCK_ROWS;

export interface ChatBlockProps {
  chats: readonly ChatDto[];
  // The open chat's id when it is in this block, else null: a new selection redraws two blocks only.
  selectedId: number | null;
  onSelect: (id: number) => void;
  onMenu: (chat: ChatDto, x: number, y: number) => void;
}

export const ChatBlock = memo(function ChatBlock({ chats, selectedId, onSelect, onMenu }: ChatBlockProps) {
  return (
    <>
      {chats.map((c) => (
        <ChatRow key={c.id} chat={c} selected={c.id === selectedId} onSelect={onSelect} onMenu={onMenu} />
      ))}
    </>
  );
});

export function chatBlocks(chats: readonly ChatDto[]): (readonly ChatDto[])[] {
  const blocks: (readonly ChatDto[])[] = [];
  for (let start = 0; start < chats.length; start += CHAT_BLOCK_ROWS) blocks.push(chats.slice(start, start + CHAT_BLOCK_ROWS));
  return blocks;
}
