// Desktop notifications about new mail, decided at every chat reload from how unread counts changed.
import { useCallback, useRef, type RefObject } from 'react';
import type { MailApi } from '../api/mailApi';
import type { ChatDto, Settings } from '../api/records';

export const NEW_MAIL_TEXT = 'Новое письмо';

// The unread counts of the last applied chat list and the list view (account, archive) they belong to.
export interface UnreadMemory {
  view: string;
  counts: Map<number, number>;
}

export interface NoteContext {
  view: string;
  enabled: boolean;
  // The user is looking at the window: it is visible and has the focus.
  watching: boolean;
  // Accounts whose first synchronisation is filling the list: their chats are not news.
  quietAccounts: ReadonlySet<number>;
}

export interface Note {
  title: string;
  body: string;
}

// A chat notifies when its unread count grew since the last reload, or when it is new in a list whose
// view did not change (a first letter from a new correspondent) and has unread mail. Never on the first
// reload, never for a muted chat, at most once per chat and reload.
export function newMailNotes(previous: UnreadMemory | null, chats: ChatDto[], ctx: NoteContext): {
  memory: UnreadMemory;
  notes: Note[];
} {
  const counts = new Map<number, number>();
  const notes: Note[] = [];
  for (const chat of chats) {
    counts.set(chat.id, chat.unreadCount);
    if (previous === null || chat.isMuted || !ctx.enabled || ctx.watching) continue;
    const before = previous.counts.get(chat.id);
    const grew = before !== undefined
      ? chat.unreadCount > before
      : previous.view === ctx.view && chat.unreadCount > 0 && !ctx.quietAccounts.has(chat.accountId);
    if (grew) {
      notes.push({
        title: chat.title || chat.peerEmail || NEW_MAIL_TEXT,
        body: chat.lastMessagePreview || NEW_MAIL_TEXT,
      });
    }
  }
  return { memory: { view: ctx.view, counts }, notes };
}

export interface NewMailNotifier {
  observe: (chats: ChatDto[], view: string) => void;
  // Forget the counts (after the chats were regrouped under new ids).
  reset: () => void;
  quietAccounts: Set<number>;
}

export function useNewMailNotifier(mail: MailApi, settingsRef: RefObject<Settings>): NewMailNotifier {
  const memory = useRef<UnreadMemory | null>(null);
  const quiet = useRef(new Set<number>());
  const observe = useCallback(
    (chats: ChatDto[], view: string) => {
      const watching = document.visibilityState !== 'hidden' && document.hasFocus();
      const { memory: next, notes } = newMailNotes(memory.current, chats, {
        view, enabled: settingsRef.current.notifications, watching, quietAccounts: quiet.current,
      });
      memory.current = next;
      for (const n of notes) void mail.notify(n.title, n.body).catch(() => {});
    },
    [mail, settingsRef],
  );
  const reset = useCallback(() => {
    memory.current = null;
  }, []);
  return { observe, reset, quietAccounts: quiet.current };
}
