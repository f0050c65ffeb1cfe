#pragma once
// The page's way into the shell: the frozen window.__shell script in the top frame, the message
// handler that answers every call as {ok, value} or {ok, error}, and events to every view.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "held_events.h"

namespace wrenpost::desktop {

class Bridge {
 public:
  // Answers one call exactly once, from any thread: a JSON value, or an error text.
  using Respond = std::function<void(bool ok, std::string json_or_error)>;
  // Gets a call on the GTK thread; answers through `respond`, at once or later.
  using Handler = std::function<void(const std::string& name, const std::string& args_json, Respond respond)>;

  // `built_ins` gets the granted "plugin:" names, `commands` everything else.
  Bridge(Handler built_ins, Handler commands);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Installs the script and the handler in the view; calls are served for the main view only,
  // and only while its page is ours. Events go to every attached view.
  void attach(WebKitWebView* view, bool is_main);
  // On the GTK thread: delivers an event to every view (hidden ones too); until the main page has
  // subscribed to its name the event is kept and delivered on subscription.
  void emit(const std::string& name, const std::string& payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(WebKitUserContentManager* manager, JSCValue* message, Respond respond);
  void deliver(const std::string& name, const std::string& payload_json);
  void page_listens(const std::string& args_json);

  std::string token_;  // known only to our script: a frame that posts on its own lacks it
  std::vector<WebKitWebView*> views_;
  WebKitWebView* main_view_ = nullptr;
  Handler built_ins_;
  Handler commands_;
  HeldEvents held_;
};

// The answer envelope the page's script unwraps: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string reply_envelope(bool ok, const std::string& json_or_error);

}  // namespace wrenpost::desktop
