#pragma once
// Emptying the whole store: every account with its mail, chats, drafts, contacts and blobs, and
// the secrets of the removed accounts. Settings stay, and row ids keep counting where they were.
#include "secret/secret_store.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

// Deletes every row but the settings, the search index with its storage, then compacts the file.
// Statements commit one by one: a failure stops the batch with the earlier deletions done.
Status wipe(const Store& store);

// wipe(), then the credential entries and secrets.bin members of every account it removed, then
// the blobs, attachments and tmp folders emptied (recreated; file-system failures are ignored).
// A failing wipe touches no folder, and removes only the secrets of accounts already gone.
Status wipe_all(const Store& store, const secret::SecretStore& secrets);

}  // namespace wrenpost::store
