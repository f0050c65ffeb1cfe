// The open conversation: opening a chat (at a search hit when asked), topics of one correspondent,
// older history page by page, reloads and sending with a pending bubble. Answers for a view that is
// no longer open are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { errorText } from '../api/invoke';
import type { MailApi } from '../api/mailApi';
import type { AccountDto, ChatDto, MessageDto, SearchHitDto } from '../api/records';
import {
  mergeMessages, withOlder, outgoingMail, pendingMessage, planReply, topicsOf, type OutgoingFile,
} from '../conversation/outgoing';
import type { PushToast } from './toasts';

export const FIRST_PAGE = 200;
export const AROUND_LIMIT = 300;
export const OLDER_PAGE_SIZE = 100;
export const MAX_MESSAGES_IN_VIEW = 1000;
export const OLDER_SYNC_LIMIT = 300;

// Ids of pending messages are never reused while the interface runs.
let pendingIdCounter = 0;

export interface ConversationInputs {
  mail: MailApi;
  selectedChatId: number | null;
  setSelectedChatId: (id: number | null) => void;
  selectedChat: ChatDto | null;
  chats: ChatDto[];
  accounts: AccountDto[];
  archiveView: boolean;
  activeAccountId: number | null;
  reloadChats: () => Promise<unknown>;
  push: PushToast;
}

export function useConversation(inputs: ConversationInputs) {
  const { mail, selectedChatId, setSelectedChatId, selectedChat, chats, accounts, archiveView, activeAccountId } = inputs;
  const [messages, setMessages] = useState<MessageDto[]>([]);
  // The feed as last set, ahead of the render that draws it: a history page asked for before that
  // render must start below the letters just added, and every change merges into what is really there.
  const feed = useRef<MessageDto[]>([]);
  const show = useCallback((next: MessageDto[]) => {
    feed.current = next;
    setMessages(next);
  }, []);
  const [loadingMessages, setLoadingMessages] = useState(false);
  const [openError, setOpenError] = useState<string | null>(null);
  const [openAttempt, setOpenAttempt] = useState(0);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [noOlderHistory, setNoOlderHistory] = useState(false);
  const [jumpToMessageId, setJumpToMessageId] = useState<number | null>(null);
  const [allTopicsChatId, setAllTopicsChatId] = useState<number | null>(null);
  const [replyTo, setReplyTo] = useState<MessageDto | null>(null);
  const pendingJumpRef = useRef<number | null>(null);
  const loadingOlderRef = useRef(false);
  const openGeneration = useRef(0);

  const allTopics = selectedChatId !== null && allTopicsChatId === selectedChatId;
  const topics = useMemo(() => topicsOf(selectedChat, chats, accounts), [selectedChat, chats, accounts]);

  // What the running callbacks read: the latest values, and the key of the view now open.
  const viewKey = `${selectedChatId}|${allTopics}|${archiveView}`;
  const live = useRef({ ...inputs, allTopics, topics, messages, replyTo, viewKey });
  live.current = { ...inputs, allTopics, topics, messages, replyTo, viewKey };
  const stillOpen = (key: string) => live.current.viewKey === key;

  const firstPage = useCallback(
    (chatId: number, all: boolean, archive: boolean) =>
      all ? mail.listPeerMessages(chatId, FIRST_PAGE, null, archive) : mail.listMessages(chatId, FIRST_PAGE, null),
    [mail],
  );

  const loadChatWithJump = useCallback(async (chatId: number, target: number | null) => {
    const list = await mail.listMessages(chatId, FIRST_PAGE, null);
    if (target === null || list.some((m) => m.id === target)) return list;
    try {
      const around = await mail.listMessagesAround(chatId, target, AROUND_LIMIT);
      return around.some((m) => m.id === target) ? around : list;
    } catch {
      return list;
    }
  }, [mail]);

  useEffect(() => {
    setReplyTo(null);
  }, [selectedChatId]);

  // Opening: the feed empties at once, so nothing of the previous chat is shown, answered or quoted
  // while the new one loads; a failed opening shows its error with a retry.
  useEffect(() => {
    const gen = ++openGeneration.current;
    setOpenError(null);
    show([]);
    if (selectedChatId === null) {
      setLoadingMessages(false);
      return;
    }
    setLoadingMessages(true);
    setNoOlderHistory(false);
    setLoadingOlder(false);
    loadingOlderRef.current = false;
    const target = pendingJumpRef.current;
    pendingJumpRef.current = null;
    const chatId = selectedChatId;
    const all = allTopics;
    void (async () => {
      let list: MessageDto[];
      try {
        list = all && target === null ? await firstPage(chatId, true, archiveView) : await loadChatWithJump(chatId, target);
      } catch (e) {
        if (gen !== openGeneration.current) return;
        setLoadingMessages(false);
        setOpenError(errorText(e));
        return;
      }
      if (gen !== openGeneration.current) return;
      // Drawn in the task the answer arrives in, so no frame goes by with the skeleton once the
      // messages are here.
      flushSync(() => {
        show(list);
        setLoadingMessages(false);
      });
      if (target !== null && !list.some((m) => m.id === target)) setJumpToMessageId(null);
      const ids = new Set([chatId, ...(all ? live.current.topics.map((t) => t.id) : [])]);
      await Promise.allSettled([...ids].map((id) => mail.markChatRead(id, true)));
      if (gen !== openGeneration.current) return;
      await live.current.reloadChats();
    })();
  }, [mail, selectedChatId, allTopics, archiveView, activeAccountId, openAttempt, firstPage, loadChatWithJump, show]);

  const retryOpen = useCallback(() => setOpenAttempt((n) => n + 1), []);

  const openSearchHit = useCallback(async (hit: SearchHitDto) => {
    if (hit.chatId === null) return;
    setJumpToMessageId(hit.messageId);
    setAllTopicsChatId(null);
    if (hit.chatId !== live.current.selectedChatId) {
      pendingJumpRef.current = hit.messageId;
      setSelectedChatId(hit.chatId);
      return;
    }
    const key = `${hit.chatId}|false|${live.current.archiveView}`;
    const list = await loadChatWithJump(hit.chatId, hit.messageId).catch(() => null);
    if (!list || !stillOpen(key)) return;
    show(list);
    if (!list.some((m) => m.id === hit.messageId)) setJumpToMessageId(null);
  }, [loadChatWithJump, setSelectedChatId, show]);

  const reloadMessages = useCallback(async () => {
    const { selectedChatId: chatId, allTopics: all, archiveView: archive, viewKey: key } = live.current;
    if (chatId === null) return;
    try {
      const page = await firstPage(chatId, all, archive);
      if (stillOpen(key)) show(mergeMessages(feed.current, page, MAX_MESSAGES_IN_VIEW));
    } catch {
      // The view stays as it is; the next reload tries again.
    }
  }, [firstPage, show]);

  const loadOlder = useCallback(async (): Promise<boolean> => {
    const { selectedChatId: chatId, selectedChat: chat, allTopics: all, archiveView: archive, viewKey: key,
      push, reloadChats } = live.current;
    const view = feed.current;
    if (chatId === null || noOlderHistory || loadingOlderRef.current || view.length === 0
      || view.length + OLDER_PAGE_SIZE > MAX_MESSAGES_IN_VIEW) return false;
    loadingOlderRef.current = true;
    setLoadingOlder(true);
    const bound = view[0].date;
    const fetchPage = () =>
      all ? mail.listPeerMessages(chatId, OLDER_PAGE_SIZE, bound, archive) : mail.listMessages(chatId, OLDER_PAGE_SIZE, bound);
    let stored = 0;
    try {
      let page = await fetchPage();
      for (let tries = 0; page.length === 0 && tries < 2; tries += 1) {
        const accountId = chat?.accountId ?? view[0].accountId;
        const fetched = await mail.syncOlder(accountId, OLDER_SYNC_LIMIT);
        if (fetched === 0) {
          if (stillOpen(key)) setNoOlderHistory(true);
          break;
        }
        stored += fetched;
        page = await fetchPage();
      }
      // The server's older mail can fall between the letters in view, not only before them (the
      // user's replies kept in another folder): the range in view is read again from its newest
      // letter down, together with the older page, so no letter of the chat is skipped.
      let range: MessageDto[] = [];
      if (stored > 0) {
        const newest = view[view.length - 1].date;
        const sameDate = view.filter((m) => m.date === newest).length;
        const limit = Math.min(MAX_MESSAGES_IN_VIEW - sameDate, view.length + stored + OLDER_PAGE_SIZE);
        range = all ? await mail.listPeerMessages(chatId, limit, newest, archive) : await mail.listMessages(chatId, limit, newest);
      }
      // The feed may have changed meanwhile (a reload, a send, a jump): the letters join it by id, and
      // only while the letter they were asked below is still its oldest, so no gap opens between them.
      const cur = feed.current;
      if (!stillOpen(key) || cur[0]?.id !== view[0].id) return false;
      const next = withOlder(cur, [...page, ...range], MAX_MESSAGES_IN_VIEW);
      if (next === cur) return false;
      show(next);
      return true;
    } catch (e) {
      push(`Не удалось загрузить историю: ${errorText(e)}`, 'error');
      return false;
    } finally {
      if (stillOpen(key)) {
        loadingOlderRef.current = false;
        setLoadingOlder(false);
      }
      // Letters stored from the server change the chats' counts, dates and previews: the list is
      // read again (not awaited, so the next older page need not wait for it).
      if (stored > 0) void reloadChats();
    }
  }, [mail, noOlderHistory, show]);

  const sendMessage = useCallback(async (text: string, files: OutgoingFile[]) => {
    const { selectedChatId: chatId, selectedChat: chat, accounts: accs, allTopics: all, viewKey: key,
      replyTo: target, push, reloadChats } = live.current;
    const view = feed.current;
    const account = chat ? accs.find((a) => a.id === chat.accountId) : undefined;
    if (chatId === null || !chat || !account) {
      const reason = chatId === null || !chat ? 'чат не открыт' : 'аккаунт этого чата удалён';
      push(`Не удалось отправить: ${reason}`, 'error');
      throw new Error(reason);
    }
    const plan = planReply(chat, account, view, all, target);
    pendingIdCounter += 1;
    const pendingId = -pendingIdCounter;
    show([...feed.current, pendingMessage(pendingId, plan, chat, account, text, files, new Date())]);
    setReplyTo(null);
    let storedId: number;
    try {
      storedId = await mail.sendMail(chat.accountId, outgoingMail(plan, account, text, files));
    } catch (e) {
      if (stillOpen(key)) {
        show(feed.current.filter((m) => m.id !== pendingId));
        setReplyTo((now) => now ?? target);
      }
      push(`Не удалось отправить: ${errorText(e)}`, 'error');
      throw e;
    }
    // The newest letters, the sent one among them, are read again and take the bubble's place; older
    // history in view stays.
    try {
      const fresh = await firstPage(chatId, all, live.current.archiveView);
      if (stillOpen(key)) show(mergeMessages(feed.current.filter((m) => m.id !== pendingId), fresh, MAX_MESSAGES_IN_VIEW));
    } catch {
      if (stillOpen(key)) {
        show(feed.current.map((m) => (m.id === pendingId ? { ...m, id: storedId, isOutgoingPending: false } : m)));
      }
    }
    await reloadChats();
  }, [mail, firstPage, show]);

  return {
    messages, loadingMessages, openError, retryOpen, loadingOlder, noOlderHistory, jumpToMessageId,
    setJumpToMessageId, allTopicsChatId, setAllTopicsChatId, allTopics, topics, replyTo, setReplyTo,
    openSearchHit, reloadMessages, loadOlder, sendMessage,
  };
}
