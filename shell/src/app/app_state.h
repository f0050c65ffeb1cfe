#pragma once
// The application state every command and handler receives: the opened core, the registry of
// running IDLE watchers (the watching set and each watcher's stop flag) and the chat page read for
// the interface's start. Built once, right after the store opens, and never replaced.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "api/core.h"
#include "api/network.h"
#include "commands/first_chat_page.h"

namespace wrenpost::shell {

// Connecting a mailbox through a browser sign-in.
struct OAuthAccountOptions {
  // The sign-in and both logins together; the texts speak of 7 minutes.
  std::chrono::milliseconds connect_limit{420'000};
  // The IMAP and SMTP servers of a provider ("gmail", "yandex"); none: the provider table's hosts
  // with implicit TLS on 993 and 465. Tests point them at their own servers.
  std::function<std::pair<api::ServerConfig, api::ServerConfig>(std::string_view provider)> servers;
};

struct AppState {
  explicit AppState(std::shared_ptr<const api::Core> opened) : core(std::move(opened)) {}

  std::shared_ptr<const api::Core> core;
  api::IdleWatchers watchers;
  // How the watchers reconnect (tests shorten the pauses).
  api::WatcherOptions watcher_options;
  OAuthAccountOptions oauth_accounts;
  // Read while the window starts; the interface's first list_chats is answered from it.
  commands::FirstChatPage first_chats;
};

}  // namespace wrenpost::shell
