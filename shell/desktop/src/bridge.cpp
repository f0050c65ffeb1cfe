/*
 * Carries calls from the page to native handlers and events back. A message arrives in on_message,
 * which wraps WebKit's reply in a PendingReply; handle then checks the sender, picks the built-in
 * or command handler by name, and the answer returns to the GTK thread as one JSON string. Events
 * take the other way: emit asks held_ whether the page listens yet, and a successful look-up of a
 * listen call releases what was kept. Views and held events are plain members without a lock, so
 * everything but answering belongs on the GTK thread.
 */
#include "bridge.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <random>

#include "bridge_script.h"
#include "main_thread.h"
#include "page_policy.h"
#include "util/log.h"

namespace wrenpost::desktop {

namespace {

// The token is made of decimal digits only, so it can be put into the script text without
// escaping.
std::string random_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) token += std::to_string(random());
  return token;
}

std::string script_with_token(const std::string& token) {
  std::string script(kBridgeScript);
  // 7 is the length of the placeholder. The script must contain it: otherwise find gives npos and
  // replace throws.
  script.replace(script.find("@TOKEN@"), 7, token);
  return script;
}

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  // A missing or non-string property reads as empty text, so callers need no separate check.
  if (jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  g_object_unref(value);
  return text;
}

// Holds the page's pending promise until the one answer arrives; a call dropped unanswered
// still settles it, so the page never waits forever.
class PendingReply {
 public:
  // Both references taken here are released in the closure that answer posts, not in the
  // destructor. The destructor's own answer makes sure that closure is posted once even if nobody
  // replied.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() { answer(false, "нет ответа на вызов"); }

  void answer(bool ok, std::string json_or_error) {
    // The atomic exchange lets one caller through when threads race, and turns the destructor's
    // late answer into a no-op.
    if (answered_.exchange(true)) return;
    // The envelope goes over as one string the page parses: building the answer's objects here and
    // copying them into the page took far longer than the page's own JSON.parse of a large list.
    run_on_main([reply = reply_, context = context_, envelope = reply_envelope(ok, json_or_error)] {
      JSCValue* value = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_ = false;
};

}  // namespace

std::string reply_envelope(bool ok, const std::string& json_or_error) {
  if (ok) {
    // One allocation and one copy of the answer (a list may be hundreds of kilobytes).
    constexpr std::string_view head = "{\"ok\":true,\"value\":";
    // An empty answer becomes null, giving {"ok":true,"value":null}. Other text is inserted
    // unparsed, so a handler must pass valid JSON.
    const std::string_view value = json_or_error.empty() ? std::string_view("null") : std::string_view(json_or_error);
    std::string envelope;
    envelope.reserve(head.size() + value.size() + 1);
    envelope.append(head).append(value).push_back('}');
    return envelope;
  }
  // Error text may hold broken UTF-8, such as bytes from a file name; the replace mode substitutes
  // them where dump would otherwise throw.
  return "{\"ok\":false,\"error\":" +
         nlohmann::json(json_or_error).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

Bridge::Bridge(Handler built_ins, Handler commands)
    : token_(random_token()), built_ins_(std::move(built_ins)), commands_(std::move(commands)) {}

void Bridge::attach(WebKitWebView* view, bool is_main) {
  views_.push_back(view);
  if (is_main) main_view_ = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const std::string pages = std::string(kPageOrigin) + "/*";
  const char* allowed[] = {pages.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      script_with_token(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc", nullptr);
  // The signal keeps a bare pointer to this object, so the bridge must outlive the view's content
  // manager or at least its messages.
  g_signal_connect(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), this);
  if (!is_main) return;
  // A new document (a reload after a crash included) has no listeners until it subscribes again.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<Bridge*>(self)->held_.page_replaced();
                   }),
                   this);
}

gboolean Bridge::on_message(WebKitUserContentManager* manager, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  // Shared because std::function needs a copyable closure. When the last copy of the responder
  // goes, the destructor settles the promise.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  static_cast<Bridge*>(self)->handle(manager, message, [pending](bool ok, std::string text) {
    pending->answer(ok, std::move(text));
  });
  return TRUE;
}

void Bridge::handle(WebKitUserContentManager* manager, JSCValue* message, Respond respond) {
  // The signal names the content manager, not the view, so the sender is recognised by comparing
  // managers.
  const bool from_main_view = main_view_ && webkit_web_view_get_user_content_manager(main_view_) == manager;
  const char* page = from_main_view ? webkit_web_view_get_uri(main_view_) : nullptr;
  // All conditions are tested before the command name is read, and the null test on `page` must
  // come before is_own_page.
  if (!from_main_view || !page || !is_own_page(page) || !jsc_value_is_object(message) ||
      string_property(message, "token") != token_)
    return respond(false, "вызов отклонён: он пришёл не от страницы главного окна");

  const std::string name = string_property(message, "cmd");
  JSCValue* args = jsc_value_object_get_property(message, "args");
  // Missing or non-object arguments become "{}", so handlers get the text of a JSON object either
  // way.
  char* args_text = jsc_value_is_object(args) ? jsc_value_to_json(args, 0) : nullptr;
  const std::string args_json = args_text ? args_text : "{}";
  g_free(args_text);
  g_object_unref(args);

  if (!is_built_in_name(name)) return commands_(name, args_json, std::move(respond));
  // A name of the built-in form that is not granted is refused here and does not fall through to
  // commands_.
  if (!find_built_in(name)) return respond(false, "команда оболочки не разрешена: " + name);
  built_ins_(name, args_json, std::move(respond));
  // The page's handler is registered before it subscribes, so what was kept for it can go now.
  if (find_built_in(name) == BuiltIn::event_listen) page_listens(args_json);
}

void Bridge::page_listens(const std::string& args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, false);
  // Bad arguments are passed over quietly: the call has already been answered by the built-in
  // handler.
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) return;
  for (const auto& event : held_.listened(args["event"].get<std::string>())) {
    log::info("wrenpost", "событие передано странице после её подписки", {{"event", event.name}});
    deliver(event.name, event.payload_json);
  }
}

void Bridge::emit(const std::string& name, const std::string& payload_json) {
  // A false result means the event was not for delivery now; page_listens later sends what was
  // held.
  if (held_.offer(name, payload_json)) deliver(name, payload_json);
}

void Bridge::deliver(const std::string& name, const std::string& payload_json) {
  // The payload is spliced in as script source and must be valid JSON, while the name is quoted
  // here. "tray-sync" with "null" gives window.__shell && window.__shell.__emit("tray-sync",
  // null); and the guard makes it do nothing in a document without the bridge script.
  const std::string script = "window.__shell && window.__shell.__emit(" + nlohmann::json(name).dump() + ", " +
                             (payload_json.empty() ? "null" : payload_json) + ");";
  for (WebKitWebView* view : views_)
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace wrenpost::desktop
