/*
 * Passes the interface's requests to the desktop through the application host, which is fetched
 * first, so opening and notifying fail early without one. Opening is a coroutine because it may
 * block; the other two answer directly.
 */
#include "commands/system_commands.h"

#include "commands/external_address.h"
#include "runtime/runtime.h"
#include "util/log.h"

namespace wrenpost::shell::commands {

asio::awaitable<Answer> open_external(const CommandContext& ctx, OpenExternalArgs args) {
  auto app = ctx.app();
  if (!app) co_return std::move(app).error();
  auto address = address_to_open(args.url);
  // What is opened below is the returned address, not args.url, so a refused address never reaches
  // the opener.
  if (!address) co_return std::move(address).error();
  // Launching the handler may wait on D-Bus or a spawned program: not on the network thread.
  Status opened = co_await on_blocking_pool(ctx.runtime, [&app, &address] { return (*app)->open_uri(*address); });
  if (!opened) co_return std::move(opened).error();
  co_return null_answer();
}

Answer notify(const CommandContext& ctx, const NotifyArgs& args) {
  auto app = WP_TRY(ctx.app());
  WP_TRY(app->notify(args.title, args.body));
  return null_answer();
}

Answer set_badge(const CommandContext&, const SetBadgeArgs& args) {
  log::debug("wrenpost", "badge requested", {{"count", args.count}});
  return null_answer();
}

}  // namespace wrenpost::shell::commands
