#pragma once
// Emptying everything but the settings: the database, the secrets of the accounts it removed, and
// the folders of blobs, attachments and temporary files.
#include "secret/secret_store.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::api {

// The database wipe, then the credential entries and secrets.bin members of every account it
// removed, then the blobs, attachments and tmp folders emptied (recreated; file-system failures
// are ignored). A failing wipe touches no folder, and removes only the secrets of accounts gone.
Status wipe_all(const store::Store& store, const secret::SecretStore& secrets);

}  // namespace wrenpost::api
