#pragma once
// Emptying the whole database: every account with its mail, chats, drafts, contacts and blob
// rows. Settings stay, and row ids keep counting where they were.
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

// Deletes every row but the settings, the search index with its storage, then compacts the file.
// Statements commit one by one: a failure stops the batch with the earlier deletions done.
Status wipe(const Store& store);

// wipe(), first noting in one commit that a wipe is under way (the next open finishes it until
// end_wipe() says it is done) and that the secrets of every account are to be removed.
Status wipe_noting_secrets(const Store& store);

}  // namespace wrenpost::store
