#pragma once
// Drafts: messages begun and not sent, saved, listed and deleted by the composer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/records.h"
#include "store/store.h"
#include "util/error.h"

namespace wrenpost::store {

// A draft as the composer sends it.
struct DraftInput {
  std::int64_t account_id = 0;  // used only when the draft is created
  std::optional<std::int64_t> chat_id;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::string subject;
  std::string body_text;
  std::vector<model::Address> to;
  std::vector<model::Address> cc;
  std::vector<model::Address> bcc;
};

struct DraftDto {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::optional<std::int64_t> chat_id;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;  // empty when the stored text does not read
  std::string subject;
  std::string body_text;
  std::vector<model::Address> to;  // each empty when its stored text does not read
  std::vector<model::Address> cc;
  std::vector<model::Address> bcc;
  std::string updated_at;
};

// The draft's lists as the row stores them.
struct DraftJson {
  std::string to;
  std::string cc;
  std::string bcc;
  std::string references;
};

// Saves the draft stamped with the current time and returns the id it is stored under: the given
// id when that draft exists, otherwise a new one.
Result<std::int64_t> save_draft(const Store& store, std::optional<std::int64_t> draft_id, const DraftInput& draft);

// With an id, updates that draft (its account stays the first one). Without an id, or when the id
// names no stored draft (deleted meanwhile), inserts a new draft and returns its id, so a save is
// never reported with nothing stored. An unknown account is refused by the foreign key.
Result<std::int64_t> write_draft(const Store& store, std::optional<std::int64_t> draft_id, const DraftInput& draft,
                                 const DraftJson& json, std::string_view updated_at);

// One account's drafts (every account's without an id), most recently saved first.
Result<std::vector<DraftDto>> list_drafts(const Store& store, std::optional<std::int64_t> account_id);
// An unknown id is no error.
Status delete_draft(const Store& store, std::int64_t draft_id);

}  // namespace wrenpost::store
