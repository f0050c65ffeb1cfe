// The native commands by name, with each argument's camelCase key and the kind of JSON value it takes.

export type ArgKind =
  | 'integer' // JSON integer, signed 64-bit; required
  | 'count' // JSON integer 0..4294967295; required
  | 'flag' // boolean; required
  | 'text' // string; required
  | 'optInteger' // integer, null or absent
  | 'optText' // string, null or absent
  | 'json' // any JSON value, null included; the key must be present
  | 'record'; // a JSON object; required

export interface ArgSpec {
  key: string;
  kind: ArgKind;
}

const a = (key: string, kind: ArgKind): ArgSpec => ({ key, kind });

export const COMMAND_TABLE = {
  list_accounts: [],
  list_providers: [],
  detect_provider: [a('email', 'text')],
  add_account: [a('cfg', 'record'), a('password', 'text')],
  test_account: [a('imap', 'record'), a('smtp', 'record'), a('password', 'text')],
  delete_account: [a('id', 'integer')],
  google_authorize: [],
  yandex_authorize: [],
  add_gmail_account: [a('displayName', 'text'), a('email', 'text'), a('fromName', 'text')],
  add_yandex_account: [a('displayName', 'text'), a('email', 'text'), a('fromName', 'text')],
  sync_account: [a('id', 'integer'), a('limit', 'count')],
  sync_inbox: [a('id', 'integer'), a('limit', 'count')],
  sync_older: [a('id', 'integer'), a('limit', 'count')],
  sync_all: [a('limit', 'count')],
  list_chats: [a('accountId', 'optInteger'), a('includeArchived', 'flag'), a('limit', 'integer'), a('offset', 'integer')],
  get_chat: [a('id', 'integer')],
  list_messages: [a('chatId', 'integer'), a('limit', 'integer'), a('before', 'optText')],
  list_messages_around: [a('chatId', 'integer'), a('messageId', 'integer'), a('limit', 'integer')],
  list_peer_messages: [a('chatId', 'integer'), a('limit', 'integer'), a('before', 'optText'), a('includeArchived', 'flag')],
  mark_chat_read: [a('id', 'integer'), a('read', 'flag')],
  set_chat_flag: [a('id', 'integer'), a('flag', 'text'), a('value', 'flag')],
  delete_chat: [a('id', 'integer')],
  delete_message: [a('id', 'integer')],
  raw_message: [a('id', 'integer')],
  attachment_url: [a('id', 'integer')],
  save_attachment: [a('id', 'integer'), a('suggestedName', 'text')],
  send_mail: [a('accountId', 'integer'), a('mail', 'json')],
  save_draft: [a('id', 'optInteger'), a('draft', 'json')],
  delete_draft: [a('id', 'integer')],
  list_drafts: [a('accountId', 'optInteger')],
  search: [a('query', 'text'), a('accountId', 'optInteger'), a('limit', 'integer'), a('offset', 'integer')],
  suggest_contacts: [a('prefix', 'text'), a('limit', 'integer')],
  get_settings: [],
  save_settings: [a('settings', 'record')],
  list_ai_providers: [],
  storage_stats: [],
  rebuild_chats: [],
  wipe_all: [],
  open_external: [a('url', 'text')],
  notify: [a('title', 'text'), a('body', 'text')],
  set_badge: [a('count', 'integer')],
} as const satisfies Record<string, readonly ArgSpec[]>;

export type CommandName = keyof typeof COMMAND_TABLE;

export const COMMAND_NAMES = Object.keys(COMMAND_TABLE) as CommandName[];

// Events the shell delivers to the page.
export const SHELL_EVENTS = ['sync-progress', 'mail-arrived', 'chats-rebuilt', 'tray-sync'] as const;
export type ShellEventName = (typeof SHELL_EVENTS)[number];

// Why one argument value breaks its kind's rule, or null when it is accepted.
export function argFault(arg: ArgSpec, args: Record<string, unknown> | undefined): string | null {
  const present = args !== undefined && Object.prototype.hasOwnProperty.call(args, arg.key);
  const v = present ? args![arg.key] : undefined;
  const isInt = (x: unknown) => typeof x === 'number' && Number.isSafeInteger(x);
  switch (arg.kind) {
    case 'integer':
      return isInt(v) ? null : `"${arg.key}" must be an integer`;
    case 'count':
      return isInt(v) && (v as number) >= 0 && (v as number) <= 4294967295 ? null : `"${arg.key}" must be a count`;
    case 'flag':
      return typeof v === 'boolean' ? null : `"${arg.key}" must be a boolean`;
    case 'text':
      return typeof v === 'string' ? null : `"${arg.key}" must be a string`;
    case 'optInteger':
      return v === undefined || v === null || isInt(v) ? null : `"${arg.key}" must be an integer or null`;
    case 'optText':
      return v === undefined || v === null || typeof v === 'string' ? null : `"${arg.key}" must be a string or null`;
    case 'json':
      return present && v !== undefined ? null : `"${arg.key}" is missing`;
    case 'record':
      return v !== null && typeof v === 'object' && !Array.isArray(v) ? null : `"${arg.key}" must be an object`;
  }
}

// Every fault of one call's arguments: broken kinds and keys the command does not take.
export function argFaults(cmd: string, args: Record<string, unknown> | undefined): string[] {
  const specs = (COMMAND_TABLE as Record<string, readonly ArgSpec[]>)[cmd];
  if (!specs) return [`unknown command "${cmd}"`];
  const faults = specs.map((s) => argFault(s, args)).filter((f): f is string => f !== null);
  const known = new Set(specs.map((s) => s.key));
  for (const key of Object.keys(args ?? {})) {
    if (!known.has(key)) faults.push(`"${key}" is not an argument of ${cmd}`);
  }
  return faults;
}
