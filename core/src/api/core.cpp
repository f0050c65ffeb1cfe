/*
 * Opens a data folder into a Core, which then serves settings, login secrets and the file sweep.
 * Core::open() runs its steps in a fixed order, stops at the first one that fails, and passes the
 * store, blobs and secrets on as one CoreState. The constructor builds an AccountLogin over those
 * secrets, and the login methods forward to it. Settings are a single text record that is read
 * from the store again on each request.
 */
#include "api/core.h"

#include <fmt/format.h>

#include "api/blob_conversion.h"
#include "api/blob_sweep.h"
#include "api/damaged_store.h"
#include "api/finish_at_open.h"
#include "api/open_lock.h"
#include "secret/data_dir.h"
#include "secret/database_file.h"
#include "secret/wipe.h"
#include "store/accounts.h"
#include "store/export.h"
#include "util/large_buffers.h"
#include "util/log.h"

namespace wrenpost::api {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "wrenpost_core::api";
// The settings table key of the user's settings record.
constexpr std::string_view kSettingsKey = "app.settings";

// Runs at most once per database: the setting is written even when there was nothing to convert.
Status encrypt_plain_blobs_once(const store::Store& store, const blob::BlobStore& blobs) {
  // Only the presence of the setting counts, not its value.
  if (WP_TRY(store.get_setting(kBlobEncryptionSetting))) return {};
  std::error_code ec;
  if (fs::is_directory(blobs.root(), ec)) {
    std::uint64_t converted = 0;
    encrypt_existing_blobs(blobs.root(), blobs, converted);
    if (converted > 0) log::info(kTarget, "блобы переведены на шифрование", {{"count", converted}});
  }
  // Written last, so a conversion cut short leaves no mark and the next open walks the folder
  // again.
  return store.put_setting(kBlobEncryptionSetting, "1");
}

}  // namespace

Result<std::shared_ptr<const Core>> Core::open(const fs::path& data_dir, const CoreOptions& options) {
  util::keep_large_buffers_mapped();
  // Taken before the first step that touches the folder, so files written during the open count as
  // new and the sweep leaves them.
  const fs::file_time_type opened_at = fs::file_time_type::clock::now();
  WP_TRY(secret::ensure_data_dirs(data_dir));
  // Until the store is open and its blobs converted, another process starting on this folder
  // waits: it then finds the key and the database made here instead of making its own.
  OpenLock creating = WP_TRY(OpenLock::take(data_dir));
  secret::SecretStore secrets(data_dir, options.credentials);
  WP_TRY(refuse_damaged_store(data_dir, secrets));
  WP_TRY(convert_plain_database(data_dir, secrets, options.exporter ? options.exporter : store::export_encrypted,
                                options.conversion_checkpoint));

  // Blob files beside a database made only now are no orphans: they are what a lost database
  // named, and must never be swept.
  std::error_code ec;
  // Has to be asked before Store::open, which may create the file. On failure file_size gives the
  // largest possible number, which passes the > 0 test, so ec is checked as well; it is read only
  // after the call has set it. An empty file counts as no database.
  const bool database_existed = fs::file_size(data_dir / store::kDatabaseFileName, ec) > 0 && !ec;
  if (!fs::exists(secret::database_path(data_dir), ec)) WP_TRY(mark_database_creation(data_dir));
  std::string key = WP_TRY(secrets.database_key());
  // Declared after the key and so destroyed before it, on the early returns below too.
  secret::WipeOnExit wipe_key(key);
  store::Store store = WP_TRY(store::Store::open(data_dir, key));
  // The blobs use the same key as the database, so losing that key loses both.
  blob::BlobStore blobs = WP_TRY(blob::BlobStore::create(data_dir, key));
  WP_TRY(encrypt_plain_blobs_once(store, blobs));
  CoreState state(store, blobs, secrets);
  // Without a time there is nothing to compare files with, and sweep_unreferenced_files() then
  // does nothing for the life of this Core.
  const auto sweep_before = database_existed ? std::optional(opened_at) : std::nullopt;
  WP_TRY(finish_cut_short_work(state, sweep_before));
  return std::shared_ptr<const Core>(new Core(data_dir, std::move(state), options, sweep_before));
}

Core::Core(fs::path data_dir, CoreState state, const CoreOptions& options,
           std::optional<fs::file_time_type> sweep_before)
    : data_dir_(std::move(data_dir)), sweep_before_(sweep_before), trust_(options.trust), state_(std::move(state)) {
  // Taken from the member, as the parameter has already been moved from. The callback below keeps
  // its own copy of the store instead of pointing back to this Core, and reads the settings
  // whenever it is called, so saved changes reach later logins.
  store::Store settings_store = state_.store;
  logins_ = std::make_unique<oauth::AccountLogin>(
      state_.secrets, [settings_store]() -> Result<settings::Settings> {
        return settings::settings_from_stored(WP_TRY(settings_store.get_setting(kSettingsKey)));
      },
      options.oauth);
}

Status Core::sweep_unreferenced_files() const {
  // The exchange lets one caller through even when several arrive at once. The flag is set before
  // the work, so a sweep that fails is not tried again by this Core.
  if (!sweep_before_ || swept_.exchange(true)) return ok_status();
  // The api:: prefix is needed because the method of the same name hides the free function.
  const SweptFiles swept = WP_TRY(api::sweep_unreferenced_files(store(), *state_.store_gate, *sweep_before_));
  if (swept.blobs + swept.temporary > 0)
    log::info(kTarget, "удалены файлы, на которые ничто не ссылается",
              {{"blobs", swept.blobs}, {"temporary", swept.temporary}});
  return ok_status();
}

Result<settings::Settings> Core::get_settings() const {
  return settings::settings_from_stored(WP_TRY(store().get_setting(kSettingsKey)));
}

// Replaces the whole record under the key that get_settings() and the login callback read.
Status Core::save_settings(const settings::Settings& settings) const {
  return store().put_setting(kSettingsKey, settings.serialize());
}

Result<sync::ImapLogin> Core::imap_login(std::int64_t account_id) const {
  // An unknown account is told apart here from a failed read, before any secret is looked up.
  auto servers = WP_TRY(store::get_account_servers(store(), account_id));
  if (!servers) return Error(fmt::format("аккаунт {} не найден", account_id));
  auto secret = WP_TRY(imap_login_secret(account_id, servers->email));
  return sync::ImapLogin{servers->imap, std::move(secret)};
}

Result<std::string> Core::login_secret(std::int64_t account_id, std::string_view user, std::string_view kind) const {
  return logins_->login_secret(account_id, user, kind);
}

// The oauth flag picks the login method, not the look of the text, so a password that resembles a
// token is still sent as a password.
Result<imapclient::LoginSecret> Core::imap_login_secret(std::int64_t account_id, std::string_view user) const {
  auto resolved = WP_TRY(logins_->resolve_secret(account_id, user, "imap"));
  if (resolved.oauth) return imapclient::LoginSecret::xoauth2(std::move(resolved.value));
  return imapclient::LoginSecret::password(std::move(resolved.value));
}

Result<SmtpSecret> Core::smtp_login_secret(std::int64_t account_id, std::string_view user) const {
  auto resolved = WP_TRY(logins_->resolve_secret(account_id, user, "smtp"));
  // The kind travels with the secret, so the SMTP side need not guess it from the text.
  return SmtpSecret{std::move(resolved.value), resolved.oauth ? SecretKind::token : SecretKind::password};
}

Status Core::store_oauth_token(std::int64_t account_id, const std::string& email, const std::string& provider,
                               const model::OAuthToken& token) const {
  return logins_->store_oauth_token(account_id, email, provider, token);
}

oauth::ClientCredentials Core::google_oauth_client() const { return logins_->google_oauth_client(); }

std::optional<oauth::OAuthProviderConfig> Core::oauth_provider(std::string_view name) const {
  return logins_->oauth_provider(name);
}

}  // namespace wrenpost::api
