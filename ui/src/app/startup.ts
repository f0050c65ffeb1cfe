// What the interface reads before its main layout can be drawn. The page's script begins the reads
// before React's first drawing, so they overlap it; when they have answered by then, the first
// drawing is already the main layout with its chat rows.
import type { MailApi } from '../api/mailApi';
import type { AccountDto, ChatDto, MailProviderDto, Settings } from '../api/records';
import { listFirstChats } from './chatPages';

export interface StartupData {
  stored: Settings;
  accounts: AccountDto[];
  providers: MailProviderDto[];
  // The view's first page of chats; null when it could not be read (the full reload follows).
  first: ChatDto[] | null;
}

// A start-up read in flight; `data` is set once it has answered.
export interface StartupRead {
  promise: Promise<StartupData>;
  data?: StartupData;
}

// With one account that account is shown, otherwise all of them.
export const startAccount = (accounts: AccountDto[]): number | null => (accounts.length === 1 ? accounts[0].id : null);

// The three calls at once, then the first page of chats of the view they select, unless the reader
// has gone (`wanted` false) by then.
export async function readStartup(mail: MailApi, wanted = () => true): Promise<StartupData> {
  const [stored, accounts, providers] = await Promise.all([mail.getSettings(), mail.listAccounts(), mail.listProviders()]);
  const first = wanted() ? await listFirstChats(mail, startAccount(accounts), false).catch(() => null) : null;
  return { stored, accounts, providers, first };
}

export function beginStartup(mail: MailApi): StartupRead {
  const read: StartupRead = { promise: readStartup(mail) };
  // A failure is shown by the interface once it awaits the read.
  read.promise.then((data) => (read.data = data), () => {});
  return read;
}
