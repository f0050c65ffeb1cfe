/*
 * Runs one browser sign-in on the calling thread while a second thread serves the redirect. The
 * listener is bound first because its port goes into the authorization address; then the browser
 * is started, the code comes back through a promise, and it is exchanged for a grant. The state
 * ties the redirect to this attempt, and the verifier and redirect URI made along with the address
 * are kept for the exchange. Leaving the function stops and joins the listener thread, except when
 * the browser could not be started.
 */
#include "oauth/sign_in.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <charconv>
#include <future>
#include <thread>

#include "oauth/form.h"
#include "oauth/redirect_listener.h"
#include "oauth/token_requests.h"
#include "util/encoding.h"
#include "util/log.h"
#include "util/percent_encoding.h"

// POSIX has the program declare this itself; open_browser passes it on so that the launcher gets
// our environment.
extern char** environ;

namespace wrenpost::oauth {
namespace {

constexpr std::string_view kTarget = "wrenpost_core::oauth";

Result<std::string> random_token(std::size_t bytes) {
  auto random = WP_TRY(util::random_bytes(bytes));
  return util::base64url_encode(random);
}

// "http://127.0.0.1:56443/" -> 56443
std::optional<std::uint16_t> port_of(std::string_view redirect_uri) {
  while (!redirect_uri.empty() && redirect_uri.back() == '/') redirect_uri.remove_suffix(1);
  std::size_t colon = redirect_uri.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view digits = redirect_uri.substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The number must reach the end of the text and fit 16 bits, so "8080/callback" and "70000" give
  // nothing. A URI without a port fails here as well, since its last colon is the one after the
  // scheme.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return port;
}

// Joins the launcher's child so it does not linger as a zombie.
void reap_in_background(pid_t pid) {
  // Detached because the launcher may run as long as the browser does, and waiting for it would
  // block the sign-in.
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt waitpid while the child still runs, so only EINTR is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Result<Pkce> new_pkce() {
  Pkce pkce;
  pkce.verifier = WP_TRY(random_token(32));
  // The hash covers the 43 characters of the verifier text, not the 32 random bytes, because the
  // provider hashes the text it receives in the exchange.
  auto digest = util::sha256(std::span(reinterpret_cast<const std::uint8_t*>(pkce.verifier.data()),
                                       pkce.verifier.size()));
  pkce.challenge = util::base64url_encode(digest);
  return pkce;
}

Result<AuthorizationRequest> authorization_url(const OAuthProviderConfig& provider, std::uint16_t port) {
  Pkce pkce = WP_TRY(new_pkce());
  AuthorizationRequest request;
  // 16 random bytes become 22 base64url characters.
  request.state = WP_TRY(random_token(16));
  request.code_verifier = pkce.verifier;
  // A configured URI is sent exactly as written; port is used only when there is none.
  request.redirect_uri = provider.redirect_uri ? *provider.redirect_uri : fmt::format("http://127.0.0.1:{}", port);

  std::string scope;
  for (const auto& s : provider.scopes) scope += (scope.empty() ? "" : " ") + s;
  std::vector<std::pair<std::string, std::string>> params = {{"client_id", provider.client_id},
                                                             {"redirect_uri", request.redirect_uri},
                                                             {"response_type", "code"},
                                                             {"scope", scope},
                                                             {"state", request.state}};
  if (provider.use_pkce) {
    params.emplace_back("code_challenge", pkce.challenge);
    params.emplace_back("code_challenge_method", "S256");
  }
  for (const auto& extra : provider.extra_params) params.push_back(extra);

  std::string query;
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    // Only values are encoded, so the names in extra_params must need no encoding.
    query += name + "=" + util::percent_encode(value);
  }
  request.url = provider.auth_url + "?" + query;
  return request;
}

bool open_browser(const std::string& url, const BrowserLauncher& launcher) {
  if (launcher.argv.empty()) return false;
  std::vector<std::string> args = launcher.argv;
  args.push_back(url);
  // These pointers lead into the strings of args, so the address is appended first and args must
  // not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The browser may live on long after us: it must not inherit our sockets and files (Asio opens
  // sockets without close-on-exec), or it would keep mail connections and ports open.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  // Searches PATH, so "xdg-open" needs no directory. A failure is the returned number, not -1 with
  // errno.
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  reap_in_background(pid);
  return true;
}

Result<OAuthToken> oauth_authorize(const OAuthProviderConfig& provider, const SignInOptions& options) {
  std::optional<LoopbackListener> listener;
  if (!provider.redirect_uri) {
    listener.emplace(WP_TRY(bind_loopback(0)));
  } else {
    auto port = port_of(*provider.redirect_uri);
    if (!port) return Error(fmt::format("некорректный redirect URI: {}", *provider.redirect_uri));
    auto bound = bind_loopback(*port);
    if (!bound) {
      // Only the last entry, the system's own text, is kept as the cause under the new message.
      const auto& chain = bound.error().chain();
      return Error(chain.back()).context(fmt::format("порт {} занят другим приложением, вход невозможен", *port));
    }
    listener.emplace(std::move(bound).value());
  }
  AuthorizationRequest request = WP_TRY(authorization_url(provider, listener->port()));

  RedirectOptions redirect;
  redirect.wait = options.timeouts.oauth_sign_in;
  redirect.read = options.timeouts.oauth_redirect_read;
  // Taken before the listener moves into its thread; afterwards this handle is the only way to
  // stop it from here.
  auto stop = listener->stop_handle();
  std::promise<Result<std::string>> sent;
  std::future<Result<std::string>> received = sent.get_future();
  // The thread owns copies or moved values of everything it uses, so it may outlive this stack
  // frame when it is detached.
  std::thread listener_thread([l = std::move(*listener), state = request.state, redirect,
                               sent = std::move(sent)]() mutable {
    sent.set_value(handle_redirect(std::move(l), state, redirect));
  });
  // A sign-in that gives up also stops its listener, so a fixed port is free for the next try at
  // once; one whose address the user is told to open by hand leaves it waiting for its own limit.
  struct StopOnExit {
    std::shared_ptr<asio::io_context> stop;
    std::thread& thread;
    bool keep_waiting = false;
    ~StopOnExit() {
      if (keep_waiting) {
        thread.detach();  // it owns the listener and ends by its own time limit
        return;
      }
      // Stopping must come before joining, or the join would last until the listener's own limit.
      // This object is declared after the thread and so destroyed before it; a std::thread
      // destroyed while still joinable ends the program.
      stop_listener(stop);
      thread.join();
    }
  } stop_on_exit{stop, listener_thread};

  if (!open_browser(request.url, options.browser)) {
    stop_on_exit.keep_waiting = true;
    return Error(fmt::format("не удалось открыть браузер. Откройте вручную: {}", request.url));
  }

  if (received.wait_for(options.timeouts.oauth_sign_in) != std::future_status::ready)
    return Error("истекло время ожидания входа");
  // A ready future may still hold an error, such as the provider's refusal, which is returned from
  // here.
  std::string code = WP_TRY(received.get());

  log::info(kTarget, "OAuth: код получен, меняю на токен", {{"provider", provider.id}});
  HttpsClient default_client;
  // options.http is borrowed and must live until this call returns; default_client stands at
  // function scope so that the reference to it stays valid.
  const HttpsClient& http = options.http ? *options.http : default_client;
  // The redirect URI has to equal the one in the authorization request, so the stored string is
  // passed instead of being built again.
  OAuthToken token = WP_TRY(exchange_code(http, provider, code, request.redirect_uri, request.code_verifier));
  log::info(kTarget, "OAuth: токен получен", {{"provider", provider.id}});
  return token;
}

}  // namespace wrenpost::oauth
