#pragma once
// What the web view may do beyond showing our page: navigation, new windows, downloads,
// permissions, the context menu, and recovery from a crashed web process.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace wrenpost::desktop {

struct WebViewPolicy {
  // Gets the http, https and mailto addresses of new-window requests (a link clicked in a letter).
  std::function<void(const std::string& address)> open_external;
  // Test builds keep the whole context menu (the inspector); otherwise only editing items stay.
  bool full_context_menu = false;
};

void apply_web_view_policy(WebKitWebContext* context, WebKitWebView* view, WebViewPolicy policy);

}  // namespace wrenpost::desktop
