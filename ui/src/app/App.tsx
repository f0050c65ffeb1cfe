// The root component: owns the interface's state, runs the start-up, lays out the columns and dialogs.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from 'react';
import { errorText } from '../api/invoke';
import type { MailApi } from '../api/mailApi';
import type { AccountDto, AttachmentDto, ChatDto, ChatFlag, MailProviderDto, MessageDto, RawMessage, SearchHitDto, Settings } from '../api/records';
import { DEFAULT_SETTINGS, mergeSettings } from '../api/settings';
import { AccountRail } from '../areas/AccountRail';
import { AddAccountDialog } from '../areas/AddAccountDialog';
import { ChatInfoPanel } from '../areas/ChatInfoPanel';
import { ChatList, type ChatFilter } from '../areas/ChatList';
import { ConversationView } from '../areas/ConversationView';
import { Onboarding } from '../areas/Onboarding';
import { RawMessageDialog } from '../areas/RawMessageDialog';
import { SettingsDialog } from '../areas/SettingsDialog';
import { StatusPill } from '../areas/StatusPill';
import * as autostart from '../shell/autostart';
import { CHAT_PAGE, listAllChats } from './chatPages';
import { fitColumns, type ResizeSide } from './columns';
import { StartupError, StartupPlaceholder } from './StartupScreens';
import { readStartup, startAccount, type StartupData, type StartupRead } from './startup';
import { ToastContext, useToasts } from './toasts';
import { ToastStack } from './ToastStack';
import { useColumnResize } from './useColumnResize';
import { useConversation } from './useConversation';
import { useNewMailNotifier } from './newMailNotes';
import { useOutsideChat } from './useOutsideChat';
import { useShortcuts } from './useShortcuts';
import { useSync } from './useSync';
import { useThemeAttributes } from './theme';
import { useWindowWidth } from './useWindowWidth';


// The main screen's first state from the start-up's reads.
function startState(data: StartupData) {
  return {
    settings: mergeSettings(data.stored),
    accounts: data.accounts,
    providers: data.providers,
    onboarding: data.accounts.length === 0 || new URLSearchParams(window.location.search).get('onboarding') === '1',
    active: startAccount(data.accounts),
  };
}

// `startup`: the start-up's reads, begun before this first drawing (its first attempt uses them).
export function App({ mail, startup }: { mail: MailApi; startup?: StartupRead }) {
  // When they have already answered, the first drawing is the main layout itself.
  const [early] = useState(() => (startup?.data ? { ...startState(startup.data), chats: startup.data.first } : null));
  const [settings, setSettings] = useState<Settings>(early?.settings ?? DEFAULT_SETTINGS);
  const [ready, setReady] = useState(early !== null);
  const [startupError, setStartupError] = useState<string | null>(null);
  const [accounts, setAccounts] = useState<AccountDto[]>(early?.accounts ?? []);
  const [chats, setChats] = useState<ChatDto[]>(early?.chats ?? []);
  const [activeAccountId, setActiveAccountId] = useState<number | null>(early?.active ?? null);
  const [selectedChatId, setSelectedChatId] = useState<number | null>(null);
  const [chatFilter, setChatFilter] = useState<ChatFilter>('all');
  const [archiveView, setArchiveView] = useState(false);
  const [rawViewerMessage, setRawViewerMessage] = useState<RawMessage | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [addAccountOpen, setAddAccountOpen] = useState(false);
  const [showOnboarding, setShowOnboarding] = useState(early?.onboarding ?? false);
  const [providers, setProviders] = useState<MailProviderDto[]>(early?.providers ?? []);
  const [statusText, setStatusText] = useState<string | null>(null);
  const { toasts, push } = useToasts();

  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const activeRef = useRef({ activeAccountId, archiveView });
  activeRef.current = { activeAccountId, archiveView };

  useThemeAttributes(settings.theme, settings.density);

  const { selectedChat, ensureChat } = useOutsideChat(mail, chats, selectedChatId);

  // Each chat reload carries a number; an answer for an older view (another account, the archive) is dropped.
  // Every applied answer is checked for new mail worth a notification.
  const notifier = useNewMailNotifier(mail, settingsRef);
  const { observe: observeChats } = notifier;
  const chatsGeneration = useRef(0);
  // The view (account|archive) whose list the start-up already loaded; its first reload is skipped.
  const firstChatsKey = useRef<string | null>(null);

  // Start-up: its reads (see startup.ts); a failure shows its text with a retry.
  const [startupAttempt, setStartupAttempt] = useState(0);
  useEffect(() => {
    let mounted = true;
    setStartupError(null);
    const gen = ++chatsGeneration.current;
    const shown = early !== null && startupAttempt === 0;
    // The view whose list the start-up loads; the reload its first drawing would ask for is skipped.
    if (shown) firstChatsKey.current = `${early.active}|false`;
    (startupAttempt === 0 && startup ? startup.promise : readStartup(mail, () => mounted)).then(
      async (data) => {
        if (!mounted) return;
        const { first } = data;
        const start = startState(data);
        const key = `${start.active}|false`;
        if (!shown) {
          firstChatsKey.current = key;
          setSettings(start.settings);
          setAccounts(start.accounts);
          setProviders(start.providers);
          setShowOnboarding(start.onboarding);
          setActiveAccountId(start.active);
          if (first && gen === chatsGeneration.current) setChats(first);
          setReady(true);
        }
        if (!first) return;
        // The rest of the view's chats follow the first drawing. New-mail notes compare whole lists
        // only: a chat from a later page is not news.
        const all = first.length < CHAT_PAGE ? first : await listAllChats(mail, start.active, false, first).catch(() => null);
        if (!mounted || !all || gen !== chatsGeneration.current) return;
        if (all !== first) setChats(all);
        observeChats(all, key);
      },
      (e) => mounted && setStartupError(errorText(e)),
    );
    return () => {
      mounted = false;
    };
    // `early` and `startup` are the first drawing's, fixed for the component's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mail, startupAttempt, observeChats]);

  const reloadChats = useCallback(async (): Promise<ChatDto[] | null> => {
    const gen = ++chatsGeneration.current;
    const { activeAccountId: acc, archiveView: arch } = activeRef.current;
    try {
      const list = await listAllChats(mail, acc, arch);
      if (gen !== chatsGeneration.current) return null;
      setChats(list);
      observeChats(list, `${acc}|${arch}`);
      return list;
    } catch {
      return null;
    }
  }, [mail, observeChats]);

  const accountsGeneration = useRef(0);
  const reloadAccounts = useCallback(async () => {
    const gen = ++accountsGeneration.current;
    try {
      const list = await mail.listAccounts();
      if (gen === accountsGeneration.current) setAccounts(list);
      return list;
    } catch {
      return null;
    }
  }, [mail]);

  // Reading a chat changes its account's unread count too, which the rail shows.
  const reloadChatsAndAccounts = useCallback(async () => {
    await reloadChats();
    await reloadAccounts();
  }, [reloadChats, reloadAccounts]);

  const conversation = useConversation({
    mail, selectedChatId, setSelectedChatId, selectedChat, chats, accounts, archiveView, activeAccountId,
    reloadChats: reloadChatsAndAccounts, push,
  });
  const { setAllTopicsChatId, setJumpToMessageId, setReplyTo, reloadMessages } = conversation;
  const reloadAll = useCallback(async () => {
    await reloadChats();
    await reloadAccounts();
    await reloadMessages();
  }, [reloadChats, reloadAccounts, reloadMessages]);

  useEffect(() => {
    if (!ready) return;
    const key = `${activeAccountId}|${archiveView}`;
    if (firstChatsKey.current === key) {
      firstChatsKey.current = null;
      return;
    }
    firstChatsKey.current = null;
    void reloadChats();
  }, [ready, activeAccountId, archiveView, reloadChats]);

  const closeChat = useCallback(() => {
    setSelectedChatId(null);
    setAllTopicsChatId(null);
    setJumpToMessageId(null);
  }, [setAllTopicsChatId, setJumpToMessageId]);

  const sync = useSync({
    mail, ready, showOnboarding, accountCount: accounts.length, pollIntervalSecs: settings.pollIntervalSecs,
    initialSyncLimit: settings.initialSyncLimit, reloadChats, reloadAccounts, reloadMessages, reloadAll,
    setStatusText, push, notifier,
    onChatsRebuilt: () => {
      closeChat();
      void reloadChats().then(() => reloadAccounts());
    },
  });

  const focusSearch = useCallback(() => {
    document.querySelector<HTMLInputElement>('.search-box input')?.focus();
  }, []);

  useShortcuts({
    openSettings: () => setSettingsOpen(true),
    escape: () => {
      setReplyTo(null);
      setRawViewerMessage(null);
    },
    manualSync: () => void sync.manualSync(),
    focusSearch,
  });

  // Settings: applied at once; a failed save puts the previous record back.
  const applySettings = useCallback(
    async (record: Settings) => {
      const before = settingsRef.current;
      setSettings(record);
      try {
        await mail.saveSettings(record);
      } catch (e) {
        setSettings((now) => (now === record ? before : now));
        push(`Не удалось сохранить настройки: ${errorText(e)}`, 'error');
        return;
      }
      if (mail.isDesktopShell) {
        try {
          await (record.autostart ? autostart.enable() : autostart.disable());
        } catch {
          // Start at login is best effort.
        }
      }
      push('Настройки сохранены', 'success');
    },
    [mail, push],
  );

  const applyChatFlag = useCallback(
    async (chatId: number, flag: ChatFlag, value: boolean) => {
      const key = ({ pinned: 'isPinned', muted: 'isMuted', archived: 'isArchived' } as const)[flag];
      let before: ChatDto | undefined;
      setChats((list) => list.map((c) => (c.id === chatId ? ((before = c), { ...c, [key]: value }) : c)));
      try {
        await mail.setChatFlag(chatId, flag, value);
      } catch (e) {
        if (before) {
          const old = before;
          setChats((list) => list.map((c) => (c.id === chatId ? old : c)));
        }
        push(`Не удалось изменить чат: ${errorText(e)}`, 'error');
        return;
      }
      await reloadChats();
    },
    [mail, push, reloadChats],
  );

  const deleteChatConfirmed = useCallback(
    async (chatId: number) => {
      if (!window.confirm('Удалить переписку локально? Письма на сервере останутся.')) return;
      const before = chats;
      const wasOpen = selectedChatId === chatId;
      setChats((list) => list.filter((c) => c.id !== chatId));
      if (wasOpen) setSelectedChatId(null);
      try {
        await mail.deleteChat(chatId);
      } catch (e) {
        setChats(before);
        if (wasOpen) setSelectedChatId(chatId);
        push(`Не удалось удалить чат: ${errorText(e)}`, 'error');
        return;
      }
      await reloadChats();
      push('Чат удалён локально', 'success');
    },
    [mail, push, reloadChats, chats, selectedChatId],
  );

  const deleteAccountConfirmed = useCallback(
    async (account: AccountDto) => {
      if (!window.confirm(`Удалить аккаунт ${account.email}? Письма останутся на сервере, локальная копия и сохранённый пароль будут удалены.`)) return;
      const before = { accounts, activeAccountId, selectedChatId };
      const wasActive = activeAccountId === account.id;
      setAccounts((list) => list.filter((a) => a.id !== account.id));
      if (wasActive) {
        setActiveAccountId(null);
        setSelectedChatId(null);
      }
      try {
        await mail.deleteAccount(account.id);
      } catch (e) {
        setAccounts(before.accounts);
        setActiveAccountId(before.activeAccountId);
        setSelectedChatId(before.selectedChatId);
        push(`Не удалось удалить аккаунт: ${errorText(e)}`, 'error');
        return;
      }
      await reloadAccounts();
      if (!wasActive) await reloadChats();
      push('Аккаунт удалён', 'success');
    },
    [mail, push, reloadAccounts, reloadChats, accounts, activeAccountId, selectedChatId],
  );

  const saveAttachmentFile = useCallback(
    async (attachment: AttachmentDto) => {
      try {
        await mail.saveAttachment(attachment.id, attachment.filename);
      } catch (e) {
        push(`Не удалось сохранить файл: ${errorText(e)}`, 'error');
      }
    },
    [mail, push],
  );

  const openRawMessage = useCallback(
    async (message: MessageDto) => {
      try {
        const raw = await mail.rawMessage(message.id);
        if (raw) setRawViewerMessage(raw);
        else push('Оригинал недоступен', 'error');
      } catch {
        // Not reported.
      }
    },
    [mail, push],
  );

  // Column widths: dragged live, stored once when the drag ends.
  const windowWidth = useWindowWidth();
  const infoShown = settings.infoPanelOpen && selectedChat !== null;
  const fitted = fitColumns(settings.chatListWidth, settings.infoPanelWidth, infoShown, windowWidth);
  const startResize = useColumnResize(
    (side: ResizeSide) => (side === 'list' ? fitted.list : fitted.info),
    (side, width) => setSettings((s) => (side === 'list' ? { ...s, chatListWidth: width } : { ...s, infoPanelWidth: width })),
    () => void mail.saveSettings(settingsRef.current).catch(() => {}),
  );

  const toggleInfo = useCallback(() => setSettings((s) => ({ ...s, infoPanelOpen: !s.infoPanelOpen })), []);

  let screen;
  if (!ready) {
    screen = startupError !== null
      ? <StartupError text={startupError} onRetry={() => setStartupAttempt((n) => n + 1)} />
      : <StartupPlaceholder />;
  } else if (showOnboarding) {
    screen = (
      <Onboarding
        mail={mail}
        providers={providers}
        onDone={async (accountId: number) => {
          setShowOnboarding(false);
          const list = await reloadAccounts();
          if (list && list.length > 0) setActiveAccountId(list[0].id);
          // The mailbox is connected whatever happens here: its synchronisation starts, and a failed
          // reload becomes the connect form's toast rather than a retry that would find it connected.
          void sync.onboardingSync(list ? list.map((a) => a.id) : [accountId]);
          if (!list) throw new Error('Ящик подключён, но список аккаунтов не удалось загрузить');
        }}
        onSkip={() => setShowOnboarding(false)}
      />
    );
  } else {
    const layoutStyle = { '--chat-list-w': `${fitted.list}px`, '--info-w': `${fitted.info}px` } as CSSProperties;
    screen = (
      <>
        <div className="app" style={layoutStyle}>
          <AccountRail
            accounts={accounts}
            activeAccountId={activeAccountId}
            archiveView={archiveView}
            onSelectAccount={(id) => {
              setActiveAccountId(id);
              closeChat();
            }}
            onAddAccount={() => setAddAccountOpen(true)}
            onSettings={() => setSettingsOpen(true)}
            onSearch={focusSearch}
            onToggleArchive={() => {
              setArchiveView((v) => !v);
              closeChat();
            }}
            onSyncAccount={(id) => void sync.syncAccountGuarded(id)}
            onDeleteAccount={(a) => void deleteAccountConfirmed(a)}
          />
          <ChatList
            mail={mail}
            chats={chats}
            selectedId={selectedChatId}
            filter={chatFilter}
            accountId={activeAccountId}
            archiveOnly={archiveView}
            onSelect={(id) => {
              setSelectedChatId(id);
              setAllTopicsChatId(null);
              setJumpToMessageId(null);
            }}
            onFilter={setChatFilter}
            onFlag={(id, flag, value) => void applyChatFlag(id, flag, value)}
            onMarkRead={(id) => void mail.markChatRead(id, true).then(() => reloadChatsAndAccounts(), () => {})}
            onDelete={(id) => void deleteChatConfirmed(id)}
            onOpenHit={(hit: SearchHitDto) => {
              const chatId = hit.chatId;
              if (chatId === null) return;
              void ensureChat(chatId).then((found) => {
                if (!found) return push('Чат не найден', 'error');
                void conversation.openSearchHit(hit);
              });
            }}
          />
          <div className="resizer resizer-list" role="separator" aria-orientation="vertical"
            aria-label="Ширина списка чатов" onPointerDown={startResize('list')} />
          <ConversationView
            mail={mail}
            chat={selectedChat}
            messages={conversation.messages}
            loading={conversation.loadingMessages}
            replyTo={conversation.replyTo}
            openError={conversation.openError}
            onRetryOpen={conversation.retryOpen}
            loadRemoteImages={settings.loadRemoteImages}
            hasOlder={!conversation.noOlderHistory}
            loadingOlder={conversation.loadingOlder}
            jumpTo={conversation.jumpToMessageId}
            topics={conversation.topics}
            allTopics={conversation.allTopics}
            onOpenRaw={(m) => void openRawMessage(m)}
            onReply={setReplyTo}
            onCancelReply={() => setReplyTo(null)}
            onSend={conversation.sendMessage}
            onToggleInfo={toggleInfo}
            onMarkRead={() => {
              if (selectedChatId !== null) void mail.markChatRead(selectedChatId, true).catch(() => {});
            }}
            onLoadOlder={conversation.loadOlder}
            onSelectAllTopics={() =>
              setAllTopicsChatId((cur) => (cur === selectedChatId ? null : selectedChatId))
            }
            onSelectTopic={(chatId) => {
              setAllTopicsChatId(null);
              if (chatId !== selectedChatId) setSelectedChatId(chatId);
              else setJumpToMessageId(null);
            }}
          />
          {infoShown && selectedChat && (
            <>
              <div className="resizer" role="separator" aria-orientation="vertical" aria-label="Ширина панели"
                onPointerDown={startResize('info')} />
              <ChatInfoPanel
                chat={selectedChat}
                messages={conversation.messages}
                onClose={() => setSettings((s) => ({ ...s, infoPanelOpen: false }))}
                onFlag={(flag, value) => void applyChatFlag(selectedChat.id, flag, value)}
                onDelete={() => void deleteChatConfirmed(selectedChat.id)}
                onOpenAttachment={(a) => void saveAttachmentFile(a)}
              />
            </>
          )}
        </div>
        {statusText !== null && <StatusPill text={statusText} onHide={() => setStatusText(null)} />}
        {settingsOpen && (
          <SettingsDialog
            mail={mail}
            settings={settings}
            onClose={() => setSettingsOpen(false)}
            onSave={applySettings}
            onDataChanged={async () => {
              const list = await reloadAccounts();
              closeChat();
              if (list && list.length === 0) {
                setActiveAccountId(null);
                setShowOnboarding(true);
                setSettingsOpen(false);
              }
              await reloadChats();
            }}
          />
        )}
        {addAccountOpen && (
          <AddAccountDialog
            mail={mail}
            onClose={() => setAddAccountOpen(false)}
            onAdded={async (accountId) => {
              const list = await reloadAccounts();
              setActiveAccountId(accountId);
              push('Аккаунт добавлен. Идёт первая синхронизация…', 'success');
              void sync.firstSync(accountId);
              // The synchronisation's reloads show the account later; the failure itself becomes a toast.
              if (!list) throw new Error('Ящик подключён, но список аккаунтов не удалось загрузить');
            }}
          />
        )}
        {rawViewerMessage && <RawMessageDialog raw={rawViewerMessage} onClose={() => setRawViewerMessage(null)} />}
      </>
    );
  }

  return (
    <ToastContext.Provider value={push}>
      {screen}
      <ToastStack toasts={toasts} />
    </ToastContext.Provider>
  );
}
