// JSON records exchanged with the native commands, key for key as the commands write and read them.

export type SyncState = 'idle' | 'syncing' | 'offline' | 'error';
export type Security = 'tls' | 'starttls' | 'plain';
export type Theme = 'light' | 'dark' | 'system';
export type ViewMode = 'chat' | 'threads';
export type Density = 'compact' | 'comfortable';
export type ChatFlag = 'pinned' | 'muted' | 'archived';

export interface AccountDto {
  id: number;
  displayName: string;
  email: string;
  fromName: string;
  provider: string;
  imapHost: string;
  imapPort: number;
  smtpHost: string;
  smtpPort: number;
  lastSyncAt: string | null;
  lastError: string | null;
  syncState: SyncState;
  unreadCount: number;
}

export interface MailProviderDto {
  id: string;
  name: string;
  domains: string[];
  imapHost: string;
  imapPort: number;
  smtpHost: string;
  smtpPort: number;
  passwordHint: string;
  docsUrl: string;
}

export interface ChatDto {
  id: number;
  accountId: number;
  title: string;
  subtitle: string;
  peerEmail: string | null;
  isGroup: boolean;
  unreadCount: number;
  isPinned: boolean;
  isMuted: boolean;
  isArchived: boolean;
  lastMessageAt: string | null;
  lastMessagePreview: string | null;
  lastMessageFromMe: boolean;
  subjectKey: string | null;
  messageCount: number;
  hasAttachments: boolean;
}

export interface Address {
  name: string | null;
  email: string;
}

export interface HiddenParts {
  signature: string | null;
  quote: string | null;
  noiseRemoved: number;
}

export interface AttachmentDto {
  id: number;
  messageId: number;
  filename: string;
  contentType: string;
  sizeBytes: number;
  isDownloaded: boolean;
  isInline: boolean;
  contentId: string | null;
  isImage: boolean;
}

export interface MessageDto {
  id: number;
  chatId: number;
  accountId: number;
  fromMe: boolean;
  fromName: string;
  fromEmail: string;
  to: Address[];
  cc: Address[];
  bcc: Address[];
  subject: string;
  date: string;
  text: string;
  html: string | null;
  hidden: HiddenParts | null;
  attachments: AttachmentDto[];
  isRead: boolean;
  isDraft: boolean;
  isOutgoingPending: boolean;
  hasHtml: boolean;
  messageIdHeader: string | null;
  inReplyTo: string | null;
  references: string[];
  sizeBytes: number;
}

export interface SearchHitDto {
  messageId: number;
  chatId: number | null;
  chatTitle: string;
  subject: string;
  snippet: string;
  date: string;
  fromName: string;
}

export interface DraftDto {
  id: number;
  accountId: number;
  chatId: number | null;
  inReplyTo: string | null;
  references: string[];
  subject: string;
  bodyText: string;
  to: Address[];
  cc: Address[];
  bcc: Address[];
  updatedAt: string;
}

export interface RawMessage {
  headers: string;
  raw: string;
  messageId: string | null;
}

export interface StorageStats {
  dbBytes: number;
  messages: number;
  chats: number;
  attachments: number;
  contacts: number;
}

export interface AiProviderDto {
  id: string;
  name: string;
  baseUrl: string;
  defaultModel: string;
  requiresKey: boolean;
  note: string;
}

export interface ConnectionTestResult {
  imapOk: boolean;
  imapError: string | null;
  smtpOk: boolean;
  smtpError: string | null;
}

export interface AuthorizeResult {
  accessToken: string;
  expiresAt: number;
  hasRefreshToken: boolean;
  scope: string | null;
}

export interface SyncProgress {
  accountId: number;
  state: SyncState;
  phase: string;
  done: number;
  total: number;
  message: string | null;
}

export interface AiSettings {
  enabled: boolean;
  consentGiven: boolean;
  provider: string;
  baseUrl: string;
  model: string;
  hasApiKey: boolean;
  maxContextChars: number;
}

export interface Settings {
  theme: Theme;
  locale: string;
  pollIntervalSecs: number;
  initialSyncLimit: number;
  syncSent: boolean;
  syncDrafts: boolean;
  notifications: boolean;
  notifyOnlyInbox: boolean;
  autostart: boolean;
  closeToTray: boolean;
  loadRemoteImages: boolean;
  viewMode: ViewMode;
  chatListWidth: number;
  infoPanelWidth: number;
  infoPanelOpen: boolean;
  ai: AiSettings;
  density: Density;
  googleClientId?: string | null;
  googleClientSecret?: string | null;
}

// Input records.

export interface ServerConfig {
  host: string;
  port: number;
  security: Security;
  username: string;
}

export interface AccountConfig {
  displayName: string;
  email: string;
  fromName: string;
  imap: ServerConfig;
  smtp: ServerConfig;
  provider: string;
}

export interface DraftInput {
  accountId: number;
  chatId?: number | null;
  inReplyTo?: string | null;
  references: string[];
  subject: string;
  bodyText: string;
  to: Address[];
  cc: Address[];
  bcc: Address[];
}

export interface OutgoingAttachmentDto {
  filename: string;
  contentType: string;
  dataBase64: string;
}

export interface OutgoingMail {
  fromName?: string;
  fromEmail?: string;
  to: Address[];
  cc?: Address[];
  bcc?: Address[];
  replyTo?: Address[];
  subject?: string;
  messageId?: string | null;
  inReplyTo?: string | null;
  references?: string[];
  bodyText?: string;
  bodyHtml?: string | null;
  attachments?: OutgoingAttachmentDto[];
}
