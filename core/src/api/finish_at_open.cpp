/*
 * Runs the recovery steps of an open one after another, the wipe first, so the later steps work on
 * whatever it leaves behind. An error is returned only when the check for an unfinished wipe
 * fails; a wipe that fails again is logged and the remaining steps still run.
 */
#include "api/finish_at_open.h"

#include "api/blob_sweep.h"
#include "api/letters_in_flight.h"
#include "api/wipe.h"
#include "store/unfinished_work.h"
#include "util/log.h"

namespace wrenpost::api {

namespace {
constexpr std::string_view kTarget = "wrenpost_core::api";
}

Status finish_cut_short_work(const CoreState& state, std::optional<std::filesystem::file_time_type> opened_at) {
  const store::Store& store = state.store;
  const secret::SecretStore& secrets = state.secrets;
  if (WP_TRY(store::wipe_unfinished(store))) {
    log::info(kTarget, "удаление всех данных было прервано, завершаю", {});
    if (Status wiped = wipe_all(store, secrets); !wiped.ok())
      log::error(kTarget, "удаление всех данных не завершено", {{"error", wiped.error().full_text()}});
  }
  remove_secrets_of_deleted_accounts(store, secrets);
  finish_letters_in_flight(state);
  // With no start time the removal is not even called, as there is nothing to compare the file's
  // age with.
  if (opened_at && remove_cut_short_secrets_file(store.data_dir(), *opened_at))
    log::info(kTarget, "удалены файлы, на которые ничто не ссылается", {{"blobs", 0}, {"temporary", 1}});
  return ok_status();
}

}  // namespace wrenpost::api
