// A stand-in for the desktop shell: answers every command from fixtures, records each call with its
// argument faults, and can hold answers back, fail commands and emit the shell's events.
import { argFaults, COMMAND_TABLE, type CommandName } from '../api/commandTable';
import type { ChatDto, Settings } from '../api/records';
import type { ShellBridge } from '../shell/bridge';
import { FIXTURES, type FixtureData } from './fixtures';

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown> | undefined;
  faults: string[];
}

type Args = Record<string, unknown>;
type Handler = (args: Args, data: FixtureData) => unknown;

interface Held {
  release: () => void;
}

const PLUGIN_COMMANDS = new Set([
  'plugin:event|listen', 'plugin:event|unlisten', 'plugin:autostart|enable', 'plugin:autostart|disable',
  'plugin:autostart|is_enabled', 'plugin:clipboard-manager|write_text',
]);

const num = (v: unknown) => v as number;

function chatById(d: FixtureData, id: unknown): ChatDto {
  const c = d.chats.find((x) => x.id === id);
  if (!c) throw 'чат не найден';
  return c;
}

const HANDLERS: Record<CommandName, Handler> = {
  list_accounts: (_a, d) => d.accounts,
  list_providers: (_a, d) => d.providers,
  detect_provider: (a, d) => {
    const domain = String(a.email).trim().toLowerCase().split('@').pop() ?? '';
    return d.providers.find((p) => p.domains.includes(domain)) ?? d.providers[d.providers.length - 1];
  },
  add_account: (a, d) => {
    const cfg = a.cfg as { displayName: string; email: string; fromName: string; provider: string };
    const id = Math.max(0, ...d.accounts.map((x) => x.id)) + 1;
    d.accounts.push({ id, displayName: cfg.displayName, email: cfg.email, fromName: cfg.fromName, provider: cfg.provider,
      imapHost: '', imapPort: 993, smtpHost: '', smtpPort: 465, lastSyncAt: null, lastError: null, syncState: 'idle',
      unreadCount: 0 });
    return id;
  },
  test_account: () => ({ imapOk: true, imapError: null, smtpOk: true, smtpError: null }),
  delete_account: (a, d) => {
    d.accounts = d.accounts.filter((x) => x.id !== a.id);
    d.chats = d.chats.filter((c) => c.accountId !== a.id);
    return null;
  },
  google_authorize: () => ({ accessToken: 'token', expiresAt: 1800000000, hasRefreshToken: true, scope: null }),
  yandex_authorize: () => ({ accessToken: 'token', expiresAt: 1800000000, hasRefreshToken: true, scope: null }),
  add_gmail_account: (a, d) => HANDLERS.add_account({ cfg: { ...a, provider: 'gmail' } }, d),
  add_yandex_account: (a, d) => HANDLERS.add_account({ cfg: { ...a, provider: 'yandex' } }, d),
  sync_account: () => null,
  sync_inbox: () => null,
  sync_older: () => 0,
  sync_all: () => null,
  list_chats: (a, d) =>
    d.chats
      .filter((c) => (a.accountId == null || c.accountId === a.accountId) && (a.includeArchived || !c.isArchived))
      .slice(num(a.offset), num(a.offset) + num(a.limit)),
  get_chat: (a, d) => d.chats.find((c) => c.id === a.id) ?? null,
  list_messages: (a, d) =>
    d.messages.filter((m) => m.chatId === a.chatId && (a.before == null || m.date < String(a.before))).slice(-num(a.limit)),
  list_messages_around: (a, d) => d.messages.filter((m) => m.chatId === a.chatId).slice(-num(a.limit)),
  list_peer_messages: (a, d) => {
    const open = chatById(d, a.chatId);
    const peer = (open.peerEmail ?? '').toLowerCase();
    const same = (c: ChatDto | undefined) => !!c && c.accountId === open.accountId && (c.peerEmail ?? '').toLowerCase() === peer
      && (a.includeArchived || !c.isArchived);
    return d.messages
      .filter((m) => same(d.chats.find((c) => c.id === m.chatId)) && (a.before == null || m.date < String(a.before)))
      .sort((x, y) => (x.date < y.date ? -1 : x.date > y.date ? 1 : x.id - y.id))
      .slice(-num(a.limit));
  },
  mark_chat_read: (a, d) => {
    chatById(d, a.id).unreadCount = a.read ? 0 : chatById(d, a.id).unreadCount;
    return null;
  },
  set_chat_flag: (a, d) => {
    const c = chatById(d, a.id);
    const key = ({ pinned: 'isPinned', muted: 'isMuted', archived: 'isArchived' } as const)[a.flag as string];
    if (!key) throw `неизвестный флаг: ${String(a.flag)}`;
    c[key] = a.value as boolean;
    return null;
  },
  delete_chat: (a, d) => {
    d.chats = d.chats.filter((c) => c.id !== a.id);
    return null;
  },
  delete_message: (a, d) => {
    d.messages = d.messages.filter((m) => m.id !== a.id);
    return null;
  },
  raw_message: (a, d) => {
    const raw = d.raw[num(a.id)];
    if (raw === undefined) return null;
    return { headers: raw.split('\r\n\r\n')[0], raw, messageId: d.messages.find((m) => m.id === a.id)?.messageIdHeader ?? null };
  },
  attachment_url: () => null,
  save_attachment: (a) => `/home/user/Загрузки/${String(a.suggestedName)}`,
  send_mail: (_a, d) => Math.max(0, ...d.messages.map((m) => m.id)) + 1,
  save_draft: (a) => (a.id as number | null) ?? 1,
  delete_draft: () => null,
  list_drafts: () => [],
  search: (a, d) => {
    const q = String(a.query).toLowerCase();
    return d.messages
      .filter((m) => (a.accountId == null || m.accountId === a.accountId) && m.text.toLowerCase().includes(q))
      .slice(num(a.offset), num(a.offset) + num(a.limit))
      .map((m) => ({ messageId: m.id, chatId: m.chatId, chatTitle: d.chats.find((c) => c.id === m.chatId)?.title ?? '',
        subject: m.subject, snippet: m.text, date: m.date, fromName: m.fromName }));
  },
  suggest_contacts: () => [],
  get_settings: (_a, d) => d.settings,
  save_settings: (a, d) => {
    d.settings = { ...(a.settings as Settings) };
    return null;
  },
  list_ai_providers: (_a, d) => d.aiProviders,
  storage_stats: (_a, d) => ({ dbBytes: 1572864, messages: d.messages.length, chats: d.chats.length, attachments: 0, contacts: 4 }),
  rebuild_chats: (_a, d) => d.chats.length,
  wipe_all: (_a, d) => {
    d.accounts = [];
    d.chats = [];
    d.messages = [];
    return null;
  },
  open_external: () => null,
  notify: () => null,
  set_badge: () => null,
};

export class FakeBackend {
  data: FixtureData;
  readonly calls: FakeCall[] = [];
  private readonly holds = new Map<string, Held[] | 'holding'>();
  private readonly failures = new Map<string, { text: string; times: number }>();
  private readonly overrides = new Map<string, Handler>();
  private readonly listeners = new Map<string, Map<number, (payload: unknown) => void>>();
  private nextListenerId = 1;
  autostartEnabled = false;
  clipboard = '';

  constructor(fixture: string | FixtureData = 'two-accounts') {
    this.data = typeof fixture === 'string' ? FIXTURES[fixture]() : fixture;
  }

  // Answers of `cmd` wait until release(cmd).
  hold(cmd: string): void {
    if (!this.holds.has(cmd)) this.holds.set(cmd, 'holding');
  }

  // Lets every held call of `cmd` answer and stops holding it; with `index`, lets only that one of
  // the waiting calls answer (0 = the oldest) and keeps holding the rest.
  release(cmd: string, index?: number): void {
    const held = this.holds.get(cmd);
    if (index !== undefined) {
      if (Array.isArray(held)) held.splice(index, 1)[0]?.release();
      return;
    }
    this.holds.delete(cmd);
    if (Array.isArray(held)) held.forEach((h) => h.release());
  }

  heldCount(cmd: string): number {
    const held = this.holds.get(cmd);
    return Array.isArray(held) ? held.length : 0;
  }

  // The next `times` calls of `cmd` (every call when omitted) reject with `text`.
  fail(cmd: string, text: string, times = Infinity): void {
    this.failures.set(cmd, { text, times });
  }

  // Replaces the fixture answer of `cmd`.
  answer(cmd: string, handler: Handler | unknown): void {
    this.overrides.set(cmd, typeof handler === 'function' ? (handler as Handler) : () => handler);
  }

  emit(event: string, payload: unknown = null): void {
    for (const h of [...(this.listeners.get(event)?.values() ?? [])]) h(structuredClone(payload));
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  // Every argument fault of every recorded call, as "command: fault".
  argumentFaults(): string[] {
    return this.calls.flatMap((c) => c.faults.map((f) => `${c.cmd}: ${f}`));
  }

  async invoke(cmd: string, args?: Args): Promise<unknown> {
    const copy = args === undefined ? undefined : (JSON.parse(JSON.stringify(args)) as Args);
    const isPlugin = cmd.startsWith('plugin:');
    const faults = isPlugin ? (PLUGIN_COMMANDS.has(cmd) ? [] : [`shell refuses ${cmd}`]) : argFaults(cmd, copy);
    this.calls.push({ cmd, args: copy, faults });
    const held = this.holds.get(cmd);
    if (held) {
      await new Promise<void>((release) => {
        const list = Array.isArray(held) ? held : [];
        list.push({ release });
        this.holds.set(cmd, list);
      });
    } else {
      await Promise.resolve();
    }
    if (faults.length > 0) throw `invalid args for command ${cmd}: ${faults.join('; ')}`;
    const failure = this.failures.get(cmd);
    if (failure && failure.times > 0) {
      failure.times -= 1;
      throw failure.text;
    }
    if (isPlugin) return this.plugin(cmd, copy ?? {});
    const handler = this.overrides.get(cmd) ?? HANDLERS[cmd as CommandName];
    return JSON.parse(JSON.stringify(handler(copy ?? {}, this.data) ?? null));
  }

  private plugin(cmd: string, args: Args): unknown {
    switch (cmd) {
      case 'plugin:event|listen':
        return this.nextListenerId++;
      case 'plugin:autostart|enable':
        this.autostartEnabled = true;
        return null;
      case 'plugin:autostart|disable':
        this.autostartEnabled = false;
        return null;
      case 'plugin:autostart|is_enabled':
        return this.autostartEnabled;
      case 'plugin:clipboard-manager|write_text':
        this.clipboard = String(args.text);
        return null;
      default:
        return null;
    }
  }

  // The window.__shell object the page sees, built to the same contract as the desktop shell's.
  bridge(): ShellBridge {
    return Object.freeze({
      invoke: (cmd: string, args?: Args) => this.invoke(cmd, args),
      listen: async (event: string, handler: (payload: unknown) => void) => {
        const eventId = (await this.invoke('plugin:event|listen', { event })) as number;
        let map = this.listeners.get(event);
        if (!map) this.listeners.set(event, (map = new Map()));
        map.set(eventId, handler);
        let dropped = false;
        return async () => {
          if (dropped) return;
          dropped = true;
          this.listeners.get(event)?.delete(eventId);
          await this.invoke('plugin:event|unlisten', { event, eventId });
        };
      },
      __emit: (event: string, payload: unknown) => this.emit(event, payload),
    });
  }
}

export const ALL_COMMANDS = Object.keys(COMMAND_TABLE) as CommandName[];

// Puts a fake shell on window in place of the desktop bridge.
export function installFakeShell(fake: FakeBackend = new FakeBackend()): FakeBackend {
  Object.defineProperty(window, '__shell', { value: fake.bridge(), configurable: true, writable: false });
  return fake;
}

export function removeFakeShell(): void {
  delete (window as { __shell?: unknown }).__shell;
}
