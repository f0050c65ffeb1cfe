// The command facade: one method per native command with its argument keys and defaults, plus events.
import { invokeCommand } from './invoke';
import { listenEvent, type Unlisten } from './events';
import type {
  AccountConfig, AccountDto, AiProviderDto, AuthorizeResult, ChatDto, ChatFlag, ConnectionTestResult,
  DraftDto, DraftInput, MailProviderDto, MessageDto, OutgoingMail, RawMessage, SearchHitDto, ServerConfig,
  Settings, StorageStats, SyncProgress, Address,
} from './records';

const or = <T>(v: T | null | undefined, d: T): T => (v === undefined || v === null ? d : v);

export const mailApi = {
  isDesktopShell: false,

  listAccounts: () => invokeCommand<AccountDto[]>('list_accounts'),
  listProviders: () => invokeCommand<MailProviderDto[]>('list_providers'),
  detectProvider: (email: string) => invokeCommand<MailProviderDto>('detect_provider', { email }),
  addAccount: (cfg: AccountConfig, password: string) => invokeCommand<number>('add_account', { cfg, password }),
  deleteAccount: (id: number) => invokeCommand<null>('delete_account', { id }),
  testAccount: (imap: ServerConfig, smtp: ServerConfig, password: string) =>
    invokeCommand<ConnectionTestResult>('test_account', { imap, smtp, password }),
  googleAuthorize: () => invokeCommand<AuthorizeResult>('google_authorize'),
  addGmailAccount: (displayName: string, email: string, fromName: string) =>
    invokeCommand<number>('add_gmail_account', { displayName, email, fromName }),
  yandexAuthorize: () => invokeCommand<AuthorizeResult>('yandex_authorize'),
  addYandexAccount: (displayName: string, email: string, fromName: string) =>
    invokeCommand<number>('add_yandex_account', { displayName, email, fromName }),

  syncAccount: (id: number, limit?: number | null) => invokeCommand<null>('sync_account', { id, limit: or(limit, 500) }),
  syncInbox: (id: number, limit?: number | null) => invokeCommand<null>('sync_inbox', { id, limit: or(limit, 100) }),
  syncOlder: (id: number, limit?: number | null) => invokeCommand<number>('sync_older', { id, limit: or(limit, 300) }),
  syncAll: (limit?: number | null) => invokeCommand<null>('sync_all', { limit: or(limit, 300) }),

  listChats: (accountId: number | null, includeArchived: boolean, limit: number, offset: number) =>
    invokeCommand<ChatDto[]>('list_chats', { accountId, includeArchived, limit, offset }),
  getChat: (id: number) => invokeCommand<ChatDto | null>('get_chat', { id }),
  listMessages: (chatId: number, limit: number, before?: string | null) =>
    invokeCommand<MessageDto[]>('list_messages', { chatId, limit, before: or(before, null) }),
  listMessagesAround: (chatId: number, messageId: number, limit: number) =>
    invokeCommand<MessageDto[]>('list_messages_around', { chatId, messageId, limit }),
  listPeerMessages: (chatId: number, limit: number, before?: string | null, includeArchived?: boolean | null) =>
    invokeCommand<MessageDto[]>('list_peer_messages', {
      chatId, limit, before: or(before, null), includeArchived: or(includeArchived, false),
    }),
  markChatRead: (id: number, read: boolean) => invokeCommand<null>('mark_chat_read', { id, read }),
  setChatFlag: (id: number, flag: ChatFlag, value: boolean) => invokeCommand<null>('set_chat_flag', { id, flag, value }),
  deleteChat: (id: number) => invokeCommand<null>('delete_chat', { id }),
  deleteMessage: (id: number) => invokeCommand<null>('delete_message', { id }),
  rawMessage: (id: number) => invokeCommand<RawMessage | null>('raw_message', { id }),

  sendMail: (accountId: number, mail: OutgoingMail) => invokeCommand<number>('send_mail', { accountId, mail }),
  attachmentUrl: (id: number) => invokeCommand<string | null>('attachment_url', { id }),
  saveAttachment: (id: number, suggestedName: string) =>
    invokeCommand<string | null>('save_attachment', { id, suggestedName }),
  saveDraft: (id: number | null, draft: DraftInput) => invokeCommand<number>('save_draft', { id, draft }),
  deleteDraft: (id: number) => invokeCommand<null>('delete_draft', { id }),
  listDrafts: (accountId: number | null) => invokeCommand<DraftDto[]>('list_drafts', { accountId }),

  search: (query: string, accountId: number | null, limit: number, offset: number) =>
    invokeCommand<SearchHitDto[]>('search', { query, accountId, limit, offset }),
  suggestContacts: (prefix: string, limit: number) => invokeCommand<Address[]>('suggest_contacts', { prefix, limit }),

  getSettings: () => invokeCommand<Settings>('get_settings'),
  saveSettings: (settings: Settings) => invokeCommand<null>('save_settings', { settings }),
  listAiProviders: () => invokeCommand<AiProviderDto[]>('list_ai_providers'),
  storageStats: () => invokeCommand<StorageStats>('storage_stats'),
  rebuildChats: () => invokeCommand<number>('rebuild_chats'),
  wipeAll: () => invokeCommand<null>('wipe_all'),
  openExternal: (url: string) => invokeCommand<null>('open_external', { url }),
  notify: (title: string, body: string) => invokeCommand<null>('notify', { title, body }),
  setBadge: (count: number) => invokeCommand<null>('set_badge', { count }),

  onSyncProgress: (cb: (p: SyncProgress) => void): Promise<Unlisten> =>
    listenEvent('sync-progress', (p) => cb(p as SyncProgress)),
  onMailArrived: (cb: (accountId: number) => void): Promise<Unlisten> =>
    listenEvent('mail-arrived', (p) => cb(p as number)),
  onChatsRebuilt: (cb: () => void): Promise<Unlisten> => listenEvent('chats-rebuilt', () => cb()),
  onTraySync: (cb: () => void): Promise<Unlisten> => listenEvent('tray-sync', () => cb()),
};

export type MailApi = typeof mailApi;
