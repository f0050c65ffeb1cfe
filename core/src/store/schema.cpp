/*
 * Keeps the database layout as SQL text in two constant batches and hands each out through a
 * function; nothing is executed here. The first batch builds tables, the full-text table and their
 * indexes, the second adds an index that serves speed alone. The second names columns of `chats`,
 * so on a new database it has to run after the first. Each statement carries IF NOT EXISTS, which
 * lets both batches run again on a database that already has everything. That test looks at the
 * name only: editing a definition here changes new databases and leaves existing ones with the old
 * one.
 */
#include "store/schema.h"

namespace wrenpost::store {

namespace {

// Deleting an account removes its mailboxes, chats, messages, drafts, outbox rows and letters in
// flight by cascade, and attachments follow their messages; deleting a mailbox only clears
// `mailbox_id`. SQLite does this only on connections with foreign keys switched on. Rows in
// `sync_log`, `blobs` and `messages_fts` have no such link and must be removed by code; search
// joins `messages_fts.rowid` to `messages.id`, so the two must stay equal. The unique index on
// `dedup_key` is partial: rows keeping the column's default are outside it and may repeat, while
// other keys are unique within an account.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  display_name TEXT NOT NULL,
  email TEXT NOT NULL,
  from_name TEXT NOT NULL DEFAULT '',
  provider TEXT NOT NULL DEFAULT 'custom',
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL,
  imap_security TEXT NOT NULL DEFAULT 'tls',
  imap_user TEXT NOT NULL,
  smtp_host TEXT NOT NULL,
  smtp_port INTEGER NOT NULL,
  smtp_security TEXT NOT NULL DEFAULT 'starttls',
  smtp_user TEXT NOT NULL,
  created_at TEXT NOT NULL,
  last_sync_at TEXT DEFAULT NULL,
  last_error TEXT DEFAULT NULL,
  sync_state TEXT NOT NULL DEFAULT 'idle',
  imap_uidvalidity INTEGER DEFAULT NULL,
  mailboxes_json TEXT NOT NULL DEFAULT '[]',
  sort_order INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS mailboxes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT 'other',
  uidvalidity INTEGER NOT NULL DEFAULT 0,
  uidnext INTEGER NOT NULL DEFAULT 1,
  last_seen_uid INTEGER NOT NULL DEFAULT 0,
  UNIQUE (account_id, name)
);

CREATE TABLE IF NOT EXISTS chats (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  peer_key TEXT NOT NULL,
  subject_key TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL,
  subtitle TEXT NOT NULL DEFAULT '',
  peer_email TEXT DEFAULT NULL,
  is_group INTEGER NOT NULL DEFAULT 0,
  is_pinned INTEGER NOT NULL DEFAULT 0,
  is_muted INTEGER NOT NULL DEFAULT 0,
  is_archived INTEGER NOT NULL DEFAULT 0,
  unread_count INTEGER NOT NULL DEFAULT 0,
  message_count INTEGER NOT NULL DEFAULT 0,
  has_attachments INTEGER NOT NULL DEFAULT 0,
  last_message_at TEXT DEFAULT NULL,
  last_preview TEXT DEFAULT NULL,
  last_from_me INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  UNIQUE (account_id, peer_key, subject_key)
);

CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  mailbox_id INTEGER DEFAULT NULL REFERENCES mailboxes(id) ON DELETE SET NULL,
  uid INTEGER DEFAULT NULL,
  uidvalidity INTEGER DEFAULT NULL,
  message_id_hdr TEXT DEFAULT NULL,
  in_reply_to TEXT DEFAULT NULL,
  references_json TEXT NOT NULL DEFAULT '[]',
  subject TEXT NOT NULL DEFAULT '',
  subject_key TEXT NOT NULL DEFAULT '',
  from_name TEXT NOT NULL DEFAULT '',
  from_email TEXT NOT NULL DEFAULT '',
  to_json TEXT NOT NULL DEFAULT '[]',
  cc_json TEXT NOT NULL DEFAULT '[]',
  bcc_json TEXT NOT NULL DEFAULT '[]',
  reply_to_json TEXT NOT NULL DEFAULT '[]',
  date TEXT NOT NULL,
  internal_date TEXT DEFAULT NULL,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  is_read INTEGER NOT NULL DEFAULT 0,
  is_flagged INTEGER NOT NULL DEFAULT 0,
  is_draft INTEGER NOT NULL DEFAULT 0,
  is_deleted INTEGER NOT NULL DEFAULT 0,
  is_pending INTEGER NOT NULL DEFAULT 0,
  has_html INTEGER NOT NULL DEFAULT 0,
  attachment_count INTEGER NOT NULL DEFAULT 0,
  snippet TEXT NOT NULL DEFAULT '',
  body_text TEXT NOT NULL DEFAULT '',
  body_html TEXT DEFAULT NULL,
  hidden_json TEXT DEFAULT NULL,
  raw_hash TEXT DEFAULT NULL,
  header_hash TEXT DEFAULT NULL,
  chat_id INTEGER DEFAULT NULL REFERENCES chats(id) ON DELETE CASCADE,
  folder_role TEXT NOT NULL DEFAULT 'inbox',
  is_bulk INTEGER NOT NULL DEFAULT 0,
  fetched_at TEXT NOT NULL,
  dedup_key TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS attachments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  part_index INTEGER NOT NULL DEFAULT 0,
  filename TEXT NOT NULL DEFAULT '',
  content_type TEXT NOT NULL DEFAULT 'application/octet-stream',
  size_bytes INTEGER NOT NULL DEFAULT 0,
  blob_hash TEXT DEFAULT NULL,
  content_id TEXT DEFAULT NULL,
  is_inline INTEGER NOT NULL DEFAULT 0,
  is_image INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS blobs (
  hash TEXT PRIMARY KEY,
  size_bytes INTEGER NOT NULL,
  refcount INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS drafts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  chat_id INTEGER DEFAULT NULL,
  in_reply_to TEXT DEFAULT NULL,
  references_json TEXT NOT NULL DEFAULT '[]',
  subject TEXT NOT NULL DEFAULT '',
  body_text TEXT NOT NULL DEFAULT '',
  to_json TEXT NOT NULL DEFAULT '[]',
  cc_json TEXT NOT NULL DEFAULT '[]',
  bcc_json TEXT NOT NULL DEFAULT '[]',
  updated_at TEXT NOT NULL,
  server_uid INTEGER DEFAULT NULL
);

CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  chat_id INTEGER DEFAULT NULL,
  payload TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'queued',
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT DEFAULT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS contacts (
  email TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  msg_count INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS sync_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT DEFAULT NULL,
  fetched INTEGER NOT NULL DEFAULT 0,
  error TEXT DEFAULT NULL
);

-- Accounts whose rows are gone but whose secrets may still be kept: a row is written with the
-- deletion and goes once the secrets are removed, so a crash in between is finished at the next open.
CREATE TABLE IF NOT EXISTS deleted_account_secrets (
  account_id INTEGER PRIMARY KEY
);

-- Store-wide jobs under way that run in several commits (the wipe); the next open finishes each.
CREATE TABLE IF NOT EXISTS unfinished_jobs (
  job TEXT PRIMARY KEY,
  started_at TEXT NOT NULL
);

-- Letters being sent, their raw bytes kept as a blob until the sent copy is stored. `accepted`
-- turns 1 when the server has taken the letter: the next open stores such a letter's copy and
-- forgets the others (they may have reached the server, so they are never sent again).
CREATE TABLE IF NOT EXISTS letters_in_flight (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  raw_hash TEXT NOT NULL,
  accepted INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);

CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(
  subject, body, from_name, recipients,
  tokenize = 'unicode61 remove_diacritics 2'
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_accounts_email ON accounts(email);
CREATE INDEX IF NOT EXISTS idx_chats_order ON chats(account_id, is_archived, last_message_at DESC);
CREATE UNIQUE INDEX IF NOT EXISTS idx_messages_dedup ON messages(account_id, dedup_key) WHERE dedup_key <> '';
CREATE INDEX IF NOT EXISTS idx_messages_chat ON messages(chat_id, date);
-- Everything a chat's counters are computed from: read from the rows instead, these columns sit
-- behind the bodies and every message of the chat costs a walk over its overflow pages.
CREATE INDEX IF NOT EXISTS idx_messages_chat_counts
  ON messages(chat_id, is_deleted, date, is_read, is_draft, attachment_count, folder_role);
CREATE INDEX IF NOT EXISTS idx_messages_mid ON messages(account_id, message_id_hdr);
CREATE INDEX IF NOT EXISTS idx_messages_uid ON messages(mailbox_id, uid);
CREATE INDEX IF NOT EXISTS idx_messages_date ON messages(account_id, date DESC);
CREATE INDEX IF NOT EXISTS idx_messages_unread ON messages(account_id, is_read, folder_role);
CREATE INDEX IF NOT EXISTS idx_attachments_msg ON attachments(message_id);
CREATE INDEX IF NOT EXISTS idx_drafts_chat ON drafts(chat_id);
CREATE INDEX IF NOT EXISTS idx_outbox_state ON outbox(state, created_at);
)sql";

// The chat list's order, with what its filter reads: a page far down the list walks this index
// and skips the rows before it, instead of sorting every chat row on each call.
constexpr std::string_view kAddedIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_chats_list
  ON chats(is_pinned DESC, coalesce(last_message_at, '') DESC, is_archived, account_id);
)sql";

}  // namespace

// Returns a view of the literal, which lives as long as the program, so callers may keep it
// without copying. The text holds many statements separated by semicolons: it needs a call that
// runs a whole batch, since preparing it as one statement would compile only the first. The batch
// neither opens a transaction nor sets `user_version`, so both are up to the caller. A new table
// can simply be added to the batch and reaches older databases on the next run, but a new column
// in an existing table does not, and needs an ALTER TABLE of its own.
std::string_view schema_batch() { return kSchema; }

// Kept apart from the schema batch so that it can run on databases already at the current version,
// without raising the version number. It fails where `chats` does not exist yet. SQLite uses an
// index on an expression only when the query writes the same expression, so the chat list's ORDER
// BY has to keep `coalesce(last_message_at, '')` and the directions given here; otherwise the list
// is still right but is sorted on each call. To change this index, give it a new name, because a
// database that already has one called `idx_chats_list` skips the statement.
std::string_view added_indexes_batch() { return kAddedIndexes; }

}  // namespace wrenpost::store
