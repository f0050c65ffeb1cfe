// The open conversation: header, topic bar, the message feed with its scroll rules, and the composer.
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'react';
import type { MailApi } from '../api/mailApi';
import type { ChatDto, MessageDto } from '../api/records';
import { buildFeedItems, firstItemInView, topicTitle } from '../conversation/feedItems';
import type { OutgoingFile } from '../conversation/outgoing';
import { formatFullDate } from '../format/dates';
import { formatLetterCount } from '../format/numbers';
import { Avatar } from '../widgets/Avatar';
import { ArrowDownIcon, ChatBubbleIcon, GroupIcon, InfoIcon, LayersIcon } from '../widgets/icons';
import { Composer } from './Composer';
import { letterFrameHeight, MessageBubble } from './MessageBubble';
import { useMessageResizes, type HeldMessage } from './useMessageResizes';

export type { OutgoingFile };

export interface ConversationViewProps {
  mail: MailApi;
  chat: ChatDto | null;
  messages: MessageDto[];
  loading: boolean;
  openError?: string | null;
  onRetryOpen?: () => void;
  replyTo: MessageDto | null;
  loadRemoteImages: boolean;
  hasOlder: boolean;
  loadingOlder: boolean;
  jumpTo: number | null;
  topics: ChatDto[];
  allTopics: boolean;
  onOpenRaw: (message: MessageDto) => void;
  onReply: (message: MessageDto) => void;
  onCancelReply: () => void;
  onSend: (text: string, attachments: OutgoingFile[]) => Promise<void>;
  onToggleInfo: () => void;
  onMarkRead: () => void;
  onLoadOlder: () => Promise<boolean>;
  onSelectAllTopics: () => void;
  onSelectTopic: (chatId: number) => void;
}

const AT_BOTTOM = 60;
const OWN_SCROLL_MS = 120;
const OLDER_ZONE = 120;
const SMOOTH_SCROLL_MS = 700;

export function TopicBar({ topics, activeChatId, allActive, onSelectAll, onSelect }: {
  topics: ChatDto[]; activeChatId: number | null; allActive: boolean; onSelectAll: () => void; onSelect: (id: number) => void;
}) {
  const total = topics.reduce((sum, t) => sum + t.messageCount, 0);
  return (
    <div className="topic-bar" role="tablist" aria-label="Темы переписки">
      <button type="button" role="tab" aria-selected={allActive} className={`topic-chip${allActive ? ' active' : ''}`}
        title="Все темы одной лентой" onClick={onSelectAll}>
        <LayersIcon size={12} /><span className="topic-chip-label">Общее</span><span className="topic-count">{total}</span>
      </button>
      <span className="topic-sep" />
      {topics.map((t) => {
        const active = !allActive && t.id === activeChatId;
        const title = topicTitle(t);
        return (
          <button key={t.id} type="button" role="tab" aria-selected={active} className={`topic-chip${active ? ' active' : ''}`}
            title={`${title} · ${formatLetterCount(t.messageCount)}`} onClick={() => onSelect(t.id)}>
            <span className="topic-chip-label">{title}</span>
            <span className="topic-count">{t.messageCount}</span>
            {t.unreadCount > 0 && !active && <span className="topic-unread">{t.unreadCount}</span>}
          </button>
        );
      })}
    </div>
  );
}

const NO_MESSAGES: MessageDto[] = [];

// How much of the window the newest messages cover, counting each at its least height: more than the
// feed shows, so a reader who scrolls up at once finds them drawn.
const NEWEST_SCREENS = 1.25;

const sharesMessage = (a: MessageDto[], b: MessageDto[]) => {
  const ids = new Set(a.map((m) => m.id));
  return b.some((m) => ids.has(m.id));
};

// Whether this render is the first frame of messages new to the feed (another chat opened): that
// frame draws only the newest in full, and one render right after it is painted draws the rest, as
// one task (a deferred value drew them in slices between frames, several times as long in all). Any
// other change of the list (a send, an older page) draws in full at once and needs no second render.
function useFirstFrame(messages: MessageDto[], drawAllAtOnce: boolean): boolean {
  const drawnInFull = useRef(NO_MESSAGES);
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const firstFrame = !drawAllAtOnce && drawnInFull.current !== messages && !sharesMessage(drawnInFull.current, messages);
  useEffect(() => {
    if (!firstFrame) {
      drawnInFull.current = messages;
      return undefined;
    }
    let cancelled = false;
    // A message posted from a frame's callback is handled once that frame is painted.
    const frame = requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        if (cancelled) return;
        drawnInFull.current = messages;
        redraw();
      };
      channel.port2.postMessage(0);
    });
    return () => {
      cancelled = true;
      cancelAnimationFrame(frame);
    };
  }, [messages, firstFrame]);
  return firstFrame;
}

export function MessageFeed({ mail, messages, loadRemoteImages, onOpenRaw, onReply, showTopicBreaks, drawAllAtOnce = false }: {
  mail: MailApi; messages: MessageDto[]; loadRemoteImages: boolean; onOpenRaw: (m: MessageDto) => void;
  onReply: (m: MessageDto) => void; showTopicBreaks: boolean; drawAllAtOnce?: boolean;
}) {
  const items = useMemo(() => buildFeedItems(messages, showTopicBreaks), [messages, showTopicBreaks]);
  // The browser skips the layout of messages far from the view and lays them out once they come near,
  // which for the messages in view means a second layout of the page. The feed shows its newest
  // messages first, so those that can fill the window are always laid out.
  const firstInView = firstItemInView(items, NEWEST_SCREENS * window.innerHeight, letterFrameHeight);
  // Messages new to the feed (another chat opened) show at the newest one: their first frame draws
  // only those in full, the others as boxes of the size the browser counts for a message it skips (all
  // it would lay out of them), and a render of its own draws them right after that frame. A search hit
  // to centre needs every message drawn at once.
  const firstFrame = useFirstFrame(messages, drawAllAtOnce);
  // The bubbles get the same two handlers on every render, which call the latest ones given: a render
  // that changes no message (the chat list reloaded after reading, say) draws no bubble again.
  const handlers = useRef({ onOpenRaw, onReply });
  handlers.current = { onOpenRaw, onReply };
  const openRaw = useCallback((m: MessageDto) => handlers.current.onOpenRaw(m), []);
  const reply = useCallback((m: MessageDto) => handlers.current.onReply(m), []);
  return (
    <>
      {items.map((item, index) => {
        if (item.type === 'day') return <div key={`day-${item.key}`} className="day-sep">{item.label}</div>;
        if (item.type === 'topic') {
          return <div key={`topic-${item.key}-${item.label}`} className="topic-divider"><span>{item.label}</span></div>;
        }
        return (
          <MessageBubble key={item.message.id} mail={mail} m={item.message} sameSender={item.sameSender}
            showSender={item.showSender} hideSubject={item.hideSubject} loadRemoteImages={loadRemoteImages}
            onOpenRaw={openRaw} onReply={reply}
            layout={index >= firstInView ? 'always' : firstFrame ? 'placeholder' : undefined} />
        );
      })}
    </>
  );
}

// The scroll rules of the feed: pinned to the newest message while letters load and grow, the
// reader's place kept when older pages arrive above, a search hit centred once.
function useFeedScroll(props: ConversationViewProps) {
  const { chat, messages, jumpTo, hasOlder, loadingOlder, onLoadOlder, onMarkRead } = props;
  const bodyRef = useRef<HTMLDivElement>(null);
  const [atBottom, setAtBottom] = useState(true);
  const [scrollDown, setScrollDown] = useState(false);
  const userAway = useRef(false);
  const ownScroll = useRef(false);
  const ownTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const olderInFlight = useRef(false);
  const centred = useRef<number | null>(null);
  const held = useRef<HeldMessage | null>(null);
  const live = useRef(props);
  live.current = props;

  const isAtBottom = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight < AT_BOTTOM;

  const pinToBottom = useCallback(() => {
    const el = bodyRef.current;
    if (!el) return;
    ownScroll.current = true;
    clearTimeout(ownTimer.current);
    ownTimer.current = setTimeout(() => (ownScroll.current = false), OWN_SCROLL_MS);
    el.scrollTop = el.scrollHeight;
  }, []);

  // Another chat starts at its newest message, even when the reader had scrolled away in the last one.
  // The feed is pinned once that chat's messages are in it (the effect below): pinning what is shown
  // while they load would only lay the page out once more.
  const chatId = chat?.id ?? null;
  useLayoutEffect(() => {
    userAway.current = false;
    held.current = null;
    setAtBottom(true);
    setScrollDown(false);
  }, [chatId]);

  useEffect(() => {
    if (chat && chat.unreadCount > 0) onMarkRead();
    // Only when another chat opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chatId]);

  // An older page arrives above what the reader sees: once it is in the document, the feed moves by
  // as much as the first message in view was pushed down, so the messages on screen stay where they
  // were (whatever else changed height while the page was on its way).
  const olderAnchor = useRef<{ height: number; el: Element | null; top: number } | null>(null);
  const keepPlace = useCallback(() => {
    const el = bodyRef.current;
    const anchor = olderAnchor.current;
    if (!el || !anchor || el.scrollHeight === anchor.height) return;
    olderAnchor.current = null;
    if (anchor.el?.isConnected) el.scrollTop += anchor.el.getBoundingClientRect().top - anchor.top;
  }, []);

  useLayoutEffect(keepPlace, [messages, keepPlace]);

  // After an older page: once it is drawn and the place kept, letters that came in between those in
  // view can leave the reader at the top, where scrolling up moves nothing and asks for nothing, so
  // the next older page is asked for at once. Checked only after the render that drew the page: before
  // it the feed still has its old top, and asking then would load a second page unseen.
  const afterOlder = useRef(false);
  const continueOlder = useCallback(() => {
    requestAnimationFrame(() => {
      keepPlace();
      const now = bodyRef.current;
      if (now && inOlderZone(now) && live.current.hasOlder && !live.current.loadingOlder) void loadOlderRef.current();
    });
  }, [keepPlace]);
  useLayoutEffect(() => {
    if (!afterOlder.current) return;
    afterOlder.current = false;
    continueOlder();
  }, [messages, continueOlder]);

  useLayoutEffect(() => {
    const el = bodyRef.current;
    if (jumpTo !== null && jumpTo !== centred.current) {
      const target = document.getElementById(`msg-${jumpTo}`);
      if (!target || !el) return;
      // Centring needs the real heights around the target, not the estimates of skipped messages:
      // every message is laid out until the browser has remembered their sizes.
      el.classList.add('lay-out-all');
      target.scrollIntoView({ block: 'center' });
      requestAnimationFrame(() => requestAnimationFrame(() => el.classList.remove('lay-out-all')));
      held.current = { el: target, top: target.getBoundingClientRect().top };
      centred.current = jumpTo;
      setScrollDown(false);
      userAway.current = true;
      return;
    }
    if (!el || messages.length === 0) return;
    if (atBottom && !userAway.current) pinToBottom();
    else setScrollDown(true);
  }, [messages, atBottom, jumpTo, pinToBottom]);

  const inOlderZone = (el: HTMLElement) => el.scrollTop < OLDER_ZONE && el.scrollHeight > el.clientHeight + 40;

  const loadOlder = useCallback(async () => {
    const el = bodyRef.current;
    if (!el || olderInFlight.current || !live.current.hasOlder) return;
    olderInFlight.current = true;
    const viewTop = el.getBoundingClientRect().top;
    const seen = [...el.querySelectorAll('.msg')].find((m) => m.getBoundingClientRect().bottom > viewTop) ?? null;
    olderAnchor.current = { height: el.scrollHeight, el: seen, top: seen?.getBoundingClientRect().top ?? 0 };
    let loaded = false;
    const drawn = live.current.messages;
    try {
      loaded = await live.current.onLoadOlder();
      if (!loaded) olderAnchor.current = null;
    } finally {
      olderInFlight.current = false;
    }
    if (!loaded) return;
    if (live.current.messages !== drawn) continueOlder();
    else afterOlder.current = true;
  }, [continueOlder]);
  const loadOlderRef = useRef(loadOlder);
  loadOlderRef.current = loadOlder;

  const onScroll = () => {
    const el = bodyRef.current;
    if (!el) return;
    const bottom = isAtBottom(el);
    setAtBottom(bottom);
    if (bottom) setScrollDown(false);
    if (!ownScroll.current) userAway.current = !bottom;
    if (inOlderZone(el) && hasOlder && !loadingOlder) void loadOlder();
  };

  useMessageResizes(bodyRef, chat !== null, messages, userAway, held, pinToBottom);
  useEffect(() => () => clearTimeout(ownTimer.current), []);

  const markAway = () => {
    userAway.current = true;
    held.current = null;
  };
  // A click or a key in the feed (the scroll bar, Page Up) lets a held search hit go.
  const releaseHeld = () => {
    held.current = null;
  };
  const showScrollDown = !atBottom || scrollDown;
  // Letters that load on the way down make the feed taller than the smooth scroll's target, so once
  // it has ended the view settles on the bottom and stays there.
  const settle = useRef<ReturnType<typeof setTimeout>>(undefined);
  const scrollToBottom = () => {
    const el = bodyRef.current;
    el?.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    clearTimeout(settle.current);
    held.current = null;
    settle.current = setTimeout(() => {
      userAway.current = false;
      pinToBottom();
    }, SMOOTH_SCROLL_MS);
  };
  useEffect(() => () => clearTimeout(settle.current), []);
  return { bodyRef, onScroll, markAway, releaseHeld, showScrollDown, scrollToBottom, onLoadOlder };
}

export function ConversationView(props: ConversationViewProps) {
  const {
    mail, chat, messages, loading, openError, onRetryOpen, replyTo, loadRemoteImages, hasOlder, loadingOlder, topics,
    allTopics, onOpenRaw, onReply, onCancelReply, onSend, onToggleInfo, onSelectAllTopics, onSelectTopic,
  } = props;
  const scroll = useFeedScroll(props);

  if (!chat) {
    return (
      <main className="conv">
        <div className="empty">
          <ChatBubbleIcon size={38} />
          <h2>Выберите чат</h2>
          <p>Переписка показывается как мессенджер: собеседник, сообщения по порядку, вложения внутри ленты. Оригинальные письма сохраняются — их можно открыть в любой момент.</p>
        </div>
      </main>
    );
  }

  const count = allTopics ? topics.reduce((s, t) => s + t.messageCount, 0) : chat.messageCount;
  const last = allTopics
    ? topics.reduce<string | null>((max, t) => (t.lastMessageAt && (!max || t.lastMessageAt > max) ? t.lastMessageAt : max), null)
    : chat.lastMessageAt;
  const summary = `${allTopics ? 'Все темы · ' : ''}${formatLetterCount(count)}${last ? ` · последнее ${formatFullDate(last)}` : ''}`;

  return (
    <main className="conv" aria-label={`Переписка с ${chat.title}`}>
      <header className="conv-head">
        <Avatar name={chat.title} email={chat.peerEmail ?? chat.title} size={34} />
        <div className="conv-peer" title="Информация о чате" onClick={onToggleInfo}>
          <div className="conv-peer-title">{chat.title}</div>
          <div className="conv-peer-status">
            {chat.isGroup ? <><GroupIcon size={11} /> {chat.subtitle}</> : chat.peerEmail}
          </div>
        </div>
        <div className="conv-actions">
          <button type="button" className="icon-btn" title="Информация" aria-label="Информация о чате" onClick={onToggleInfo}>
            <InfoIcon size={16} />
          </button>
        </div>
      </header>
      {topics.length > 0 && (
        <TopicBar topics={topics} activeChatId={chat.id} allActive={allTopics} onSelectAll={onSelectAllTopics} onSelect={onSelectTopic} />
      )}
      <div className="conv-body" ref={scroll.bodyRef} onScroll={scroll.onScroll} onWheel={scroll.markAway} onTouchStart={scroll.markAway}
        onPointerDown={scroll.releaseHeld} onKeyDown={scroll.releaseHeld}>
        <div className="msg-scroller-inner">
          <div className="history-note">{summary}</div>
          {loadingOlder && <div className="history-note">Загружаем историю…</div>}
          {!hasOlder && messages.length > 0 && !loadingOlder && <div className="history-note dim">Начало переписки</div>}
          {openError ? (
            <div className="alert error conv-error" role="alert">
              <span>Не удалось открыть переписку: {openError}</span>
              <button type="button" className="btn btn-ghost" onClick={onRetryOpen}>Повторить</button>
            </div>
          ) : loading && messages.length === 0 ? (
            <div className="conv-skeleton" aria-busy="true">
              <div className="skeleton" style={{ width: 200, height: 12 }} />
              <div className="skeleton" style={{ width: 260, height: 12 }} />
            </div>
          ) : (
            <MessageFeed mail={mail} messages={messages} loadRemoteImages={loadRemoteImages} onOpenRaw={onOpenRaw}
              onReply={onReply} showTopicBreaks={allTopics} drawAllAtOnce={props.jumpTo !== null} />
          )}
        </div>
      </div>
      {scroll.showScrollDown && (
        <div className="scroll-down-anchor">
          <button type="button" className="scroll-down" aria-label="Прокрутить вниз" onClick={scroll.scrollToBottom}>
            <ArrowDownIcon size={16} />
          </button>
        </div>
      )}
      <Composer chatKey={chat.id} replyTo={replyTo} onCancelReply={onCancelReply} onSend={onSend}
        hint={chat.isGroup ? `Сообщение в «${chat.title}»` : 'Сообщение'} />
    </main>
  );
}
