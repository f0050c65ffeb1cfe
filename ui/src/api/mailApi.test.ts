import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { COMMAND_NAMES } from './commandTable';
import { setListen } from './events';
import { invokeCommand, setInvoke } from './invoke';
import { mailApi } from './mailApi';
import { FakeBackend } from '../testing/fakeBackend';
import { FIXTURES, STORED_SETTINGS } from '../testing/fixtures';
import type { AccountConfig, ServerConfig } from './records';

const server: ServerConfig = { host: 'imap.example.org', port: 993, security: 'tls', username: 'anna' };
const cfg: AccountConfig = { displayName: 'Работа', email: 'anna@work.example', fromName: 'Анна', imap: server, smtp: server, provider: 'custom' };

// Each facade method with the call it must make: the command and exactly these arguments.
const CASES: [string, () => Promise<unknown>, string, Record<string, unknown> | undefined][] = [
  ['listAccounts', () => mailApi.listAccounts(), 'list_accounts', undefined],
  ['listProviders', () => mailApi.listProviders(), 'list_providers', undefined],
  ['detectProvider', () => mailApi.detectProvider('a@ya.ru'), 'detect_provider', { email: 'a@ya.ru' }],
  ['addAccount', () => mailApi.addAccount(cfg, 'pw'), 'add_account', { cfg, password: 'pw' }],
  ['deleteAccount', () => mailApi.deleteAccount(1), 'delete_account', { id: 1 }],
  ['testAccount', () => mailApi.testAccount(server, server, 'pw'), 'test_account', { imap: server, smtp: server, password: 'pw' }],
  ['googleAuthorize', () => mailApi.googleAuthorize(), 'google_authorize', undefined],
  ['addGmailAccount', () => mailApi.addGmailAccount('G', 'g@gmail.com', 'Г'), 'add_gmail_account', { displayName: 'G', email: 'g@gmail.com', fromName: 'Г' }],
  ['yandexAuthorize', () => mailApi.yandexAuthorize(), 'yandex_authorize', undefined],
  ['addYandexAccount', () => mailApi.addYandexAccount('Я', 'y@ya.ru', 'Я'), 'add_yandex_account', { displayName: 'Я', email: 'y@ya.ru', fromName: 'Я' }],
  ['syncAccount default', () => mailApi.syncAccount(1), 'sync_account', { id: 1, limit: 500 }],
  ['syncAccount null limit', () => mailApi.syncAccount(1, null), 'sync_account', { id: 1, limit: 500 }],
  ['syncAccount limit 0 is kept', () => mailApi.syncAccount(1, 0), 'sync_account', { id: 1, limit: 0 }],
  ['syncInbox default', () => mailApi.syncInbox(2), 'sync_inbox', { id: 2, limit: 100 }],
  ['syncOlder default', () => mailApi.syncOlder(2), 'sync_older', { id: 2, limit: 300 }],
  ['syncAll default', () => mailApi.syncAll(), 'sync_all', { limit: 300 }],
  ['syncAll given', () => mailApi.syncAll(2000), 'sync_all', { limit: 2000 }],
  ['listChats all accounts', () => mailApi.listChats(null, false, 200, 0), 'list_chats', { accountId: null, includeArchived: false, limit: 200, offset: 0 }],
  ['getChat', () => mailApi.getChat(11), 'get_chat', { id: 11 }],
  ['listMessages default before', () => mailApi.listMessages(11, 50), 'list_messages', { chatId: 11, limit: 50, before: null }],
  ['listMessagesAround', () => mailApi.listMessagesAround(11, 100, 40), 'list_messages_around', { chatId: 11, messageId: 100, limit: 40 }],
  ['listPeerMessages defaults', () => mailApi.listPeerMessages(11, 50), 'list_peer_messages', { chatId: 11, limit: 50, before: null, includeArchived: false }],
  ['markChatRead', () => mailApi.markChatRead(11, true), 'mark_chat_read', { id: 11, read: true }],
  ['setChatFlag', () => mailApi.setChatFlag(11, 'pinned', false), 'set_chat_flag', { id: 11, flag: 'pinned', value: false }],
  ['deleteChat', () => mailApi.deleteChat(12), 'delete_chat', { id: 12 }],
  ['deleteMessage', () => mailApi.deleteMessage(100), 'delete_message', { id: 100 }],
  ['rawMessage', () => mailApi.rawMessage(100), 'raw_message', { id: 100 }],
  ['sendMail', () => mailApi.sendMail(1, { to: [{ name: null, email: 'x@y.z' }] }), 'send_mail', { accountId: 1, mail: { to: [{ name: null, email: 'x@y.z' }] } }],
  ['attachmentUrl', () => mailApi.attachmentUrl(5), 'attachment_url', { id: 5 }],
  ['saveAttachment', () => mailApi.saveAttachment(5, 'отчёт.pdf'), 'save_attachment', { id: 5, suggestedName: 'отчёт.pdf' }],
  ['saveDraft new', () => mailApi.saveDraft(null, { accountId: 1, references: [], subject: '', bodyText: 'x', to: [], cc: [], bcc: [] }),
    'save_draft', { id: null, draft: { accountId: 1, references: [], subject: '', bodyText: 'x', to: [], cc: [], bcc: [] } }],
  ['deleteDraft', () => mailApi.deleteDraft(3), 'delete_draft', { id: 3 }],
  ['listDrafts', () => mailApi.listDrafts(null), 'list_drafts', { accountId: null }],
  ['search', () => mailApi.search('отчёт', 1, 40, 0), 'search', { query: 'отчёт', accountId: 1, limit: 40, offset: 0 }],
  ['suggestContacts', () => mailApi.suggestContacts('ив', 8), 'suggest_contacts', { prefix: 'ив', limit: 8 }],
  ['getSettings', () => mailApi.getSettings(), 'get_settings', undefined],
  ['saveSettings', () => mailApi.saveSettings(STORED_SETTINGS), 'save_settings', { settings: STORED_SETTINGS }],
  ['listAiProviders', () => mailApi.listAiProviders(), 'list_ai_providers', undefined],
  ['storageStats', () => mailApi.storageStats(), 'storage_stats', undefined],
  ['rebuildChats', () => mailApi.rebuildChats(), 'rebuild_chats', undefined],
  ['wipeAll', () => mailApi.wipeAll(), 'wipe_all', undefined],
  ['openExternal', () => mailApi.openExternal('https://example.org'), 'open_external', { url: 'https://example.org' }],
  ['notify', () => mailApi.notify('Новое письмо', 'Иван'), 'notify', { title: 'Новое письмо', body: 'Иван' }],
  ['setBadge', () => mailApi.setBadge(3), 'set_badge', { count: 3 }],
];

describe('mailApi', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    fake = new FakeBackend();
    setInvoke((cmd, args) => fake.invoke(cmd, args));
    setListen(fake.bridge().listen);
  });
  afterEach(() => {
    setInvoke(null);
    setListen(null);
  });

  it.each(CASES)('%s sends its command with exactly the table keys', async (_name, call, cmd, args) => {
    await call();
    expect(fake.calls).toEqual([{ cmd, args, faults: [] }]);
  });

  it('covers every command of the table', () => {
    expect(new Set(CASES.map((c) => c[2]))).toEqual(new Set(COMMAND_NAMES));
  });

  it('rejects with the command error text as it came', async () => {
    fake.fail('delete_chat', 'чат занят');
    await expect(mailApi.deleteChat(11)).rejects.toBe('чат занят');
  });

  it('before an invoke function is installed, rejects naming the command', async () => {
    setInvoke(null);
    await expect(invokeCommand('list_accounts')).rejects.toThrow(/^IPC недоступен: команда list_accounts/);
    expect(fake.calls).toEqual([]);
  });

  it('passes event payloads to subscribers and stops after unsubscribing', async () => {
    const got: unknown[] = [];
    const off = await mailApi.onMailArrived((id) => got.push(id));
    const offRebuilt = await mailApi.onChatsRebuilt(() => got.push('rebuilt'));
    fake.emit('mail-arrived', 2);
    fake.emit('chats-rebuilt');
    await off();
    await off();
    fake.emit('mail-arrived', 3);
    await offRebuilt();
    expect(got).toEqual([2, 'rebuilt']);
    expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(2);
  });
});

describe('fake backend argument checks', () => {
  it.each([
    ['a missing key', 'delete_chat', {}, /"id" must be an integer/],
    ['a fraction', 'sync_all', { limit: 1.5 }, /"limit" must be a count/],
    ['a negative count', 'sync_inbox', { id: 1, limit: -1 }, /"limit" must be a count/],
    ['null for a flag', 'mark_chat_read', { id: 1, read: null }, /"read" must be a boolean/],
    ['a snake_case key', 'list_chats', { account_id: 1, includeArchived: false, limit: 1, offset: 0 }, /"account_id" is not an argument/],
    ['an absent JSON value', 'send_mail', { accountId: 1 }, /"mail" is missing/],
  ])('refuses %s', async (_what, cmd, args, fault) => {
    const fake = new FakeBackend(FIXTURES['one-account']());
    await expect(fake.invoke(cmd, args)).rejects.toMatch(fault);
    expect(fake.argumentFaults()).toHaveLength(1);
  });
});
