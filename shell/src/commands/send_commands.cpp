#include "commands/send_commands.h"

#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "api/network.h"
#include "records/mail_records.h"
#include "runtime/completion.h"
#include "runtime/runtime.h"
#include "util/durable_file.h"
#include "util/encoding.h"

namespace wrenpost::shell::commands {

namespace {

// The Base64 length of 27 MiB: a little over the decoded limit, so padding and rounding never refuse
// an attachment that decodes to 25 MiB.
constexpr std::size_t kMaxBase64Chars = 37'748'736;
constexpr std::uint64_t kMaxAttachmentBytes = 25ull * 1024 * 1024;
constexpr std::uint64_t kMaxTotalBytes = 50ull * 1024 * 1024;

// Decoded size of Base64 text that has already been checked.
std::uint64_t decoded_size(std::string_view base64) {
  std::uint64_t size = base64.size() / 4 * 3;
  if (base64.ends_with("==")) size -= 2;
  else if (base64.ends_with("=")) size -= 1;
  return size;
}

// Everything up to the send: the letter read and checked, the account's server and secret.
struct ReadyToSend {
  api::AccountServers account;
  api::SmtpSecret secret;
  api::OutgoingMessage message;
};

// Each attachment is checked by its Base64 length first and decoded alone to prove it decodes; the
// bytes are kept only once the sizes (known exactly from the text) pass, so a heap of oversize
// attachments is never decoded all at once.
Result<ReadyToSend> prepare(const api::Core& core, std::int64_t account_id, const JsonValue& mail_json) {
  auto input = WP_TRY(records::read_outgoing_mail(mail_json));
  for (const auto& a : input.attachments) {
    if (a.data_base64.size() > kMaxBase64Chars)
      return Error(fmt::format("вложение {} слишком большое (максимум ~25 МБ)", a.filename));
    auto decoded = util::base64_decode(a.data_base64);
    if (!decoded) return Error(fmt::format("вложение {} не декодируется: {}", a.filename, decoded.error().display()));
  }
  auto account = WP_TRY(core.get_account_servers(account_id));
  if (!account) return Error("аккаунт не найден");
  auto secret = WP_TRY(core.smtp_login_secret(account_id, account->email));
  std::uint64_t total = 0;
  for (const auto& a : input.attachments) {
    const std::uint64_t size = decoded_size(a.data_base64);
    if (size > kMaxAttachmentBytes) return Error(fmt::format("вложение больше {} МБ не поддерживается", 25));
    total += size;
  }
  if (total > kMaxTotalBytes) return Error(fmt::format("суммарный размер вложений больше {} МБ", 50));

  api::OutgoingMail& mail = input.mail;
  for (auto& a : input.attachments) {
    auto bytes = WP_TRY(util::base64_decode(a.data_base64));
    std::string().swap(a.data_base64);
    mail.attachments.push_back({std::move(a.filename), std::move(a.content_type), std::move(bytes)});
  }
  if (!mail.message_id) mail.message_id = api::make_message_id(account->email);
  auto message = WP_TRY(api::build_outgoing_message(mail));
  return ReadyToSend{std::move(*account), std::move(secret), std::move(message)};
}

// RFC 2045 token characters: what may stand on either side of the slash of a media type.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// The stored type when it is a plain type/subtype (parameters dropped); anything else could break
// out of the data URL, so it becomes application/octet-stream.
std::string data_url_type(std::string_view stored) {
  std::string_view type = stored.substr(0, stored.find(';'));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front()))) type.remove_prefix(1);
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.remove_suffix(1);
  const auto slash = type.find('/');
  if (slash != std::string_view::npos && is_token(type.substr(0, slash)) && is_token(type.substr(slash + 1)))
    return std::string(type);
  return "application/octet-stream";
}

// The last path component: a name from mail must not steer the dialog into another folder.
std::string base_name(std::string_view name) {
  const auto cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

bool is_blank(std::string_view text) {
  for (unsigned char c : text)
    if (!std::isspace(c)) return false;
  return true;
}

// Written beside the target and renamed over it: a failed write leaves the chosen file as it was.
Status write_file(const std::filesystem::path& target, std::string_view bytes) {
  const auto temp = target.parent_path() / ("." + target.filename().string() + ".wrenpost-part");
  Status written = util::write_file_durably(target, temp, bytes, 0644);
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
  }
  return written;
}

}  // namespace

Answer attachment_url(const CommandContext& ctx, const IdArgs& args) {
  auto content = WP_TRY(ctx.core().attachment_content(args.id));
  if (!content) return null_answer();
  return text_answer(
      fmt::format("data:{};base64,{}", data_url_type(content->content_type), util::base64_encode(content->data)));
}

asio::awaitable<Answer> save_attachment(const CommandContext& ctx, SaveAttachmentArgs args) {
  auto content = co_await on_blocking_pool(ctx.runtime, [&ctx, id = args.id] { return ctx.core().attachment_content(id); });
  if (!content) co_return std::move(content).error();
  if (!*content) co_return null_answer();
  auto host = ctx.app();
  if (!host) co_return std::move(host).error();

  std::string name = base_name(is_blank(args.suggested_name) ? (*content)->filename : args.suggested_name);
  if (is_blank(name)) name = base_name((*content)->filename);
  using Picked = std::optional<std::filesystem::path>;
  Picked path = co_await await_completion<Picked>([&](auto done) { (*host)->pick_save_path(name, std::move(done)); });
  if (!path) co_return null_answer();

  Status written =
      co_await on_blocking_pool(ctx.runtime, [&] { return write_file(*path, (*content)->data); });
  if (!written) co_return std::move(written).error();
  co_return text_answer(path->string());
}

asio::awaitable<Answer> send_mail(const CommandContext& ctx, SendMailArgs args) {
  // Decoding, the store and a token refresh (HTTPS) run on the blocking pool.
  auto ready = co_await on_blocking_pool(ctx.runtime, [&ctx, &args] {
    return prepare(ctx.core(), args.account_id, args.mail);
  });
  if (!ready) co_return std::move(ready).error();
  auto transport = api::smtp_transport(ctx.core(), ready->account.smtp, ready->secret);
  if (!transport) co_return std::move(transport).error();
  // Kept before it goes, so that a letter the server took is filed even if the program dies first.
  auto letter = co_await on_blocking_pool(ctx.runtime, [&ctx, &ready, id = args.account_id] {
    return ctx.core().begin_letter(id, ready->message.stored);
  });
  if (!letter) co_return std::move(letter).error();
  Status sent = co_await api::send_message(*transport, ready->message, [&ctx, id = *letter] {
    (void)ctx.core().letter_accepted(id);
  });
  if (!sent) {
    co_await on_blocking_pool(ctx.runtime, [&ctx, id = *letter] {
      ctx.core().drop_letter(id);
      return true;
    });
    co_return std::move(sent).error();
  }

  // From here on the letter is out: a failure must say so, or the user would send it again.
  auto stored = co_await on_blocking_pool(ctx.runtime, [&ctx, &ready, id = args.account_id, letter = *letter] {
    return ctx.core().file_sent_letter(letter, id, ready->account.email, std::move(ready->message.stored));
  });
  if (!stored) co_return Error(fmt::format("письмо отправлено, но не сохранено: {}", stored.error().display()));
  co_return id_answer(stored->message_id);
}

}  // namespace wrenpost::shell::commands
