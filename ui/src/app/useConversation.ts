// The open conversation's messages: loading a chat, topics, history pages and sending.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { MailApi } from '../api/mailApi';
import type { ChatDto, MessageDto } from '../api/records';
import type { OutgoingFile } from '../areas/ConversationView';

export interface Topic {
  chatId: number;
  title: string;
  count: number;
  unread: number;
}

export const FIRST_PAGE = 50;

export function useConversation(mail: MailApi, selectedChat: ChatDto | null) {
  const [messages, setMessages] = useState<MessageDto[]>([]);
  const [loadingMessages, setLoadingMessages] = useState(false);
  const [loadingOlder] = useState(false);
  const [noOlderHistory] = useState(false);
  const [jumpToMessageId, setJumpToMessageId] = useState<number | null>(null);
  const [allTopicsChatId, setAllTopicsChatId] = useState<number | null>(null);
  // Every load carries a number; only the newest one's answer is applied.
  const generation = useRef(0);
  const chatId = selectedChat?.id ?? null;

  const reloadMessages = useCallback(async () => {
    const gen = ++generation.current;
    if (chatId === null) {
      setMessages([]);
      return;
    }
    try {
      const list = await mail.listMessages(chatId, FIRST_PAGE);
      if (gen === generation.current) setMessages(list);
    } catch {
      // The list stays as the last successful load left it.
    }
  }, [mail, chatId]);

  useEffect(() => {
    setMessages([]);
    if (chatId === null) return;
    setLoadingMessages(true);
    void reloadMessages().finally(() => setLoadingMessages(false));
  }, [chatId, reloadMessages]);

  const topics: Topic[] = [];
  const allTopics = chatId !== null && allTopicsChatId === chatId;

  const sendMessage = useCallback(async (_text: string, _attachments: OutgoingFile[]) => {
    throw new Error('Отправка ещё не подключена');
  }, []);
  const loadOlder = useCallback(async () => false, []);

  return {
    messages, loadingMessages, loadingOlder, noOlderHistory, jumpToMessageId, setJumpToMessageId,
    allTopicsChatId, setAllTopicsChatId, allTopics, topics, reloadMessages, sendMessage, loadOlder,
  };
}
