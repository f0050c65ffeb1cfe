#pragma once
// Emptying everything but the settings: the database, the secrets of the accounts it removed, the
// folders of blobs, attachments and temporary files, and the plain database kept from the switch
// to encryption. Noted as under way until it is done, so the next open finishes a wipe cut short.
#include "secret/secret_store.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::api {

// The database wipe, then the credential entries and secrets.bin members of every account it
// removed, then the blobs, attachments and tmp folders emptied (recreated; file-system failures
// are ignored). A failing wipe touches no folder, removes only the secrets of accounts gone, and
// stays noted as unfinished.
Status wipe_all(const store::Store& store, const secret::SecretStore& secrets);

// The secrets of every account noted as deleted whose row is gone; the notes go with them.
void remove_secrets_of_deleted_accounts(const store::Store& store, const secret::SecretStore& secrets);

}  // namespace wrenpost::api
