#pragma once
// JSON forms of the remaining records: storage figures, AI provider presets, the settings record
// and the "sync-progress" event's payload.
#include "api/json.h"
#include "api/records.h"

namespace wrenpost::shell::records {

using api::json::Writer;

void write_storage_stats(Writer& w, const api::StorageStats& stats);
void write_ai_provider(Writer& w, const api::AiProviderDto& provider);
void write_settings(Writer& w, const api::Settings& settings);
void write_sync_progress(Writer& w, const api::SyncProgress& progress);

}  // namespace wrenpost::shell::records
