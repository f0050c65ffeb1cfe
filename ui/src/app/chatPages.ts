// The whole chat list of a view, asked for page by page: filters and the archive view work on every
// chat, not only on the newest page.
import type { MailApi } from '../api/mailApi';
import type { ChatDto } from '../api/records';

export const CHAT_PAGE = 200;

export function listFirstChats(mail: MailApi, accountId: number | null, includeArchived: boolean): Promise<ChatDto[]> {
  return mail.listChats(accountId, includeArchived, CHAT_PAGE, 0);
}

// `firstPage`: the answer of listFirstChats when it was already asked for (the start-up draws it
// before the rest comes).
export async function listAllChats(mail: MailApi, accountId: number | null, includeArchived: boolean,
  firstPage?: ChatDto[]): Promise<ChatDto[]> {
  const all: ChatDto[] = [];
  const seen = new Set<number>();
  for (let offset = 0; ; offset += CHAT_PAGE) {
    const page = offset === 0 && firstPage ? firstPage : await mail.listChats(accountId, includeArchived, CHAT_PAGE, offset);
    // Pages asked while new mail reorders the list may overlap: a chat keeps its first place. A page
    // that brings nothing new ends the walk, whatever its length.
    const before = all.length;
    for (const c of page) {
      if (!seen.has(c.id)) {
        seen.add(c.id);
        all.push(c);
      }
    }
    if (page.length < CHAT_PAGE || all.length === before) return all;
  }
}
