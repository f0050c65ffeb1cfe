#pragma once
// What must hold in a data folder after any kill and the next start's work: the store opened as
// the program opens it and its unnamed files swept as the program sweeps them after its start,
// then each invariant checked against the rows, the files and the secrets.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace wrenpost::testing {

// Each invariant a violation belongs to.
enum class Invariant {
  store_opens,           // the store opens at all
  integrity,             // PRAGMA integrity_check
  search_index,          // the FTS5 integrity check; one search entry per letter
  server_letters,        // every server Message-ID stored exactly once
  letter_in_chat,        // every letter in a chat
  chat_counters,         // chat counters equal to a recount
  blob_files,            // no blob file without a reference, no reference without a file
  deleted_secrets,       // no secret of an account that is gone
  accepted_letters,      // every letter the SMTP server accepted: sent once, in its chat once
};

const char* invariant_name(Invariant invariant);

struct Violation {
  Invariant invariant;
  std::string text;
};

struct Expectations {
  // The Message-IDs the account must hold exactly once while it exists (none: not checked).
  std::optional<std::set<std::string>> server_ids;
  // The account must still exist (an operation that deletes it may have ended either way).
  bool account_kept = true;
  // Message-IDs the SMTP server accepted, each with how many times it did.
  std::vector<std::pair<std::string, int>> accepted;
};

// Opens the store in `data_dir` (secrets from the keyring file, or only secrets.bin when there is
// none), sweeps it and checks every invariant.
std::vector<Violation> check_store(const std::filesystem::path& data_dir,
                                   const std::optional<std::filesystem::path>& keyring, const Expectations& expected);

}  // namespace wrenpost::testing
