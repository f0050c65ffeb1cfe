// What a reply is made of: its subject, recipients, thread references and the pending bubble shown
// while it is being sent. Built only from the open chat's own messages.
import type { AccountDto, Address, ChatDto, MessageDto, OutgoingMail } from '../api/records';

export interface OutgoingFile {
  filename: string;
  contentType: string;
  dataBase64: string;
  sizeBytes: number;
}

export function replySubject(subject: string | null | undefined): string {
  const s = (subject ?? '').trim();
  if (s === '') return 'Re:';
  const lower = s.toLowerCase();
  if (lower.startsWith('re:') || lower.startsWith('ответ:')) return s;
  return `Re: ${s}`;
}

const ADDRESS_IN_TEXT = /[^\s<>@]+@[^\s<>@]+/u;

// Messages that may be answered or referred to: drafts never are.
export const sentOrReceived = (messages: MessageDto[]) => messages.filter((m) => !m.isDraft);

// A group chat answers everyone who took part except the user; any other chat its correspondent,
// or the address written in its title.
export function recipientsFor(chat: ChatDto, account: AccountDto, messages: MessageDto[]): Address[] {
  const own = account.email.toLowerCase();
  if (chat.isGroup) {
    const seen = new Set<string>([own]);
    const out: Address[] = [];
    const add = (a: Address) => {
      const key = a.email.trim().toLowerCase();
      if (key === '' || seen.has(key)) return;
      seen.add(key);
      out.push({ name: a.name, email: a.email.trim() });
    };
    for (const m of sentOrReceived(messages).filter((x) => x.chatId === chat.id)) {
      if (!m.fromMe) add({ name: m.fromName || null, email: m.fromEmail });
      m.to.forEach(add);
      m.cc.forEach(add);
    }
    if (out.length > 0) return out;
  }
  const peer = (chat.peerEmail ?? '').trim();
  const fromTitle = ADDRESS_IN_TEXT.exec(chat.title)?.[0] ?? '';
  const email = peer !== '' && peer.toLowerCase() !== own ? peer : fromTitle || peer;
  return [{ name: chat.title, email }];
}

export interface ReplyPlan {
  chatId: number;
  subject: string;
  references: string[];
  inReplyTo: string | null;
  to: Address[];
}

export function planReply(chat: ChatDto, account: AccountDto, messages: MessageDto[], allTopics: boolean,
  replyTo: MessageDto | null): ReplyPlan {
  const thread = sentOrReceived(messages);
  const last = thread.length > 0 ? thread[thread.length - 1] : null;
  const source = allTopics && last ? thread.filter((m) => m.chatId === last.chatId) : thread;
  const fromView = source.map((m) => m.messageIdHeader).filter((id): id is string => !!id).slice(-8);
  const subject = replyTo ? replySubject(replyTo.subject) : last ? replySubject(last.subject) : '';
  const references = replyTo
    ? [...replyTo.references, ...(replyTo.messageIdHeader ? [replyTo.messageIdHeader] : [])]
    : fromView;
  return {
    chatId: allTopics && last ? last.chatId : chat.id,
    subject,
    references,
    inReplyTo: replyTo?.messageIdHeader ?? null,
    to: recipientsFor(chat, account, messages),
  };
}

export function pendingMessage(id: number, plan: ReplyPlan, chat: ChatDto, account: AccountDto, text: string,
  files: OutgoingFile[], now: Date): MessageDto {
  return {
    id, chatId: plan.chatId, accountId: chat.accountId, fromMe: true, fromName: account.fromName || account.email,
    fromEmail: account.email, to: plan.to, cc: [], bcc: [], subject: plan.subject, date: now.toISOString(), text,
    html: null, hidden: null,
    attachments: files.map((f, i) => ({
      id: id * 100 - i, messageId: id, filename: f.filename, contentType: f.contentType, sizeBytes: f.sizeBytes,
      isDownloaded: true, isInline: false, contentId: null, isImage: f.contentType.startsWith('image/'),
    })),
    isRead: true, isDraft: false, isOutgoingPending: true, hasHtml: false, messageIdHeader: null,
    inReplyTo: plan.inReplyTo, references: plan.references, sizeBytes: 0,
  };
}

export function outgoingMail(plan: ReplyPlan, account: AccountDto, text: string, files: OutgoingFile[]): OutgoingMail {
  return {
    fromName: account.fromName, fromEmail: account.email, to: plan.to, cc: [], bcc: [], replyTo: [],
    subject: plan.subject, messageId: null, inReplyTo: plan.inReplyTo, references: plan.references, bodyText: text,
    bodyHtml: null,
    attachments: files.map((f) => ({ filename: f.filename, contentType: f.contentType, dataBase64: f.dataBase64 })),
  };
}

// The view after new messages arrived: the union by date text (ties by id), the newest `limit` kept.
// Messages already in view stay as they are.
export function mergeMessages(view: MessageDto[], page: MessageDto[], limit: number): MessageDto[] {
  const all = union(view, page);
  return all === view ? view : all.slice(-limit);
}

// The view with older letters added while the reader is at its top: past the limit the newest go.
export function withOlder(view: MessageDto[], older: MessageDto[], limit: number): MessageDto[] {
  const all = union(view, older);
  return all === view ? view : all.slice(0, limit);
}

// The view's letters and the page's new ones by date, ties by id; the view itself when none is new.
function union(view: MessageDto[], page: MessageDto[]): MessageDto[] {
  const have = new Set(view.map((m) => m.id));
  const added = page.filter((m) => !have.has(m.id) && have.add(m.id));
  if (added.length === 0) return view;
  return [...view, ...added].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : a.id - b.id));
}

// The correspondent's topics: chats of the same account and archive state with the same peer,
// newest activity first. None for a chat without a peer or with the user's own address as peer.
export function topicsOf(chat: ChatDto | null, chats: ChatDto[], accounts: AccountDto[]): ChatDto[] {
  const peer = (chat?.peerEmail ?? '').toLowerCase();
  if (!chat || peer === '') return [];
  const account = accounts.find((a) => a.id === chat.accountId);
  if (account && account.email.toLowerCase() === peer) return [];
  return chats
    .filter((c) => c.accountId === chat.accountId && c.isArchived === chat.isArchived && (c.peerEmail ?? '').toLowerCase() === peer)
    .sort((a, b) => {
      const x = a.lastMessageAt ?? '';
      const y = b.lastMessageAt ?? '';
      return x < y ? 1 : x > y ? -1 : a.id - b.id;
    });
}
