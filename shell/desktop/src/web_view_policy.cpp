/*
 * Decides each request the web view makes beyond showing the page, through signal handlers that
 * apply_web_view_policy connects once. Navigation stays within the page's own addresses,
 * new-window requests may turn into a call to open_external, and permissions and downloads are
 * turned down. The handlers on the view share one WebViewPolicy, owned by that view. A web process
 * that dies leads back to the start page.
 */
#include "web_view_policy.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "page_policy.h"
#include "util/log.h"

namespace wrenpost::desktop {

namespace {

bool allowed_navigation(const char* uri) {
  // about:srcdoc and about:blank are the letter frame's own documents.
  return uri && (is_own_page(uri) || std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0);
}

// Returns TRUE on every path, which tells WebKit that the decision has been made here; each path
// therefore has to call use or ignore itself.
gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* policy = static_cast<WebViewPolicy*>(data);
  // Responses are handled first because the cast below is valid only for the two navigation types.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Anything the view would not display itself would become a download.
    if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
      webkit_policy_decision_ignore(decision);
    else webkit_policy_decision_use(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Never a second window: a web address goes to the desktop's handler, anything else nowhere.
    if (auto address = uri ? address_for_opener(uri) : std::nullopt) policy->open_external(*address);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // A missing address is refused too, since allowed_navigation tests for null before comparing.
  if (allowed_navigation(uri)) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean keep_editing_items(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  static constexpr std::array kEditing = {
      WEBKIT_CONTEXT_MENU_ACTION_COPY,          WEBKIT_CONTEXT_MENU_ACTION_CUT,
      WEBKIT_CONTEXT_MENU_ACTION_PASTE,         WEBKIT_CONTEXT_MENU_ACTION_DELETE,
      WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
      WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
      WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
      WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
  };
  for (GList* item = webkit_context_menu_get_items(menu); item;) {
    // Read before the removal, which frees the list node being visited.
    GList* next = item->next;
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    const auto action = webkit_context_menu_item_get_stock_action(entry);
    // Separators report no stock action of their own, so they are removed along with the other
    // entries that are not listed.
    if (std::find(kEditing.begin(), kEditing.end(), action) == kEditing.end())
      webkit_context_menu_remove(menu, entry);
    item = next;
  }
  // No menu at all rather than an empty one.
  return webkit_context_menu_get_n_items(menu) == 0;
}

void reload_after_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // we ended it ourselves
  log::error("wrenpost", "процесс веб-страницы завершился, страница загружена заново",
             {{"reason", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory" : "crash"}});
  // The string supplies the terminating zero that WebKit needs and a string_view does not promise.
  // The start page is loaded, not the address that was open when the process ended.
  const std::string start(kStartPage);
  webkit_web_view_load_uri(view, start.c_str());
}

}  // namespace

void apply_web_view_policy(WebKitWebContext* context, WebKitWebView* view, WebViewPolicy policy) {
  auto* kept = new WebViewPolicy(std::move(policy));
  // Ties the settings to the view: they are deleted with it, so the handlers can use the bare
  // pointer for as long as the view emits signals.
  g_object_set_data_full(G_OBJECT(view), "wrenpost-policy", kept,
                         +[](gpointer data) { delete static_cast<WebViewPolicy*>(data); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide), kept);
  g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                                               gpointer) -> gboolean {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(reload_after_crash), nullptr);
  // The setting is read once here; changing it later would not connect or disconnect the filter.
  if (!kept->full_context_menu) g_signal_connect(view, "context-menu", G_CALLBACK(keep_editing_items), nullptr);
  // Connected to the context, not the view, so it cancels downloads of every view that shares this
  // context.
  g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download,
                                                               gpointer) { webkit_download_cancel(download); }),
                   nullptr);
}

}  // namespace wrenpost::desktop
