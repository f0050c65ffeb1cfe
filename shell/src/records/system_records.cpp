/*
 * Streams each record into the caller's Writer as one JSON value, checking nothing and keeping no
 * state between calls. The settings are passed on as serialized text, while the other records are
 * built key by key.
 */
#include "records/system_records.h"

namespace wrenpost::shell::records {

void write_storage_stats(Writer& w, const api::StorageStats& s) {
  w.begin_object()
      .key("dbBytes").unsigned_integer(s.db_bytes)
      .key("messages").integer(s.messages)
      .key("chats").integer(s.chats)
      .key("attachments").integer(s.attachments)
      .key("contacts").integer(s.contacts)
      .end_object();
}

void write_ai_provider(Writer& w, const api::AiProviderDto& p) {
  w.begin_object()
      .key("id").string(p.id)
      .key("name").string(p.name)
      .key("baseUrl").string(p.base_url)
      .key("defaultModel").string(p.default_model)
      .key("requiresKey").boolean(p.requires_key)
      .key("note").string(p.note)
      .end_object();
}

// The store keeps the settings in exactly the interface's form.
void write_settings(Writer& w, const api::Settings& settings) { w.raw(settings.serialize()); }

// The state goes through the same sync_state_text as in write_account, so an account row and a
// progress event name a state alike. `done` and `total` are written as given, without being
// compared.
void write_sync_progress(Writer& w, const api::SyncProgress& p) {
  w.begin_object()
      .key("accountId").integer(p.account_id)
      .key("state").string(api::sync_state_text(p.state))
      .key("phase").string(p.phase)
      .key("done").unsigned_integer(p.done)
      .key("total").unsigned_integer(p.total)
      .key("message").optional_string(p.message)
      .end_object();
}

}  // namespace wrenpost::shell::records
