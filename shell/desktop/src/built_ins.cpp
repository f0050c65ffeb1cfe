/*
 * Carries out the shell calls that need no command dispatcher. Each call parses its arguments,
 * switches on the name and responds before returning, with JSON text on success or an error
 * message. The only state that changes here is the listener counter; holding and delivering events
 * is left to the bridge.
 */
#include "built_ins.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "page_policy.h"

namespace wrenpost::desktop {

namespace {

using Json = nlohmann::json;

// The text under `key`, or nothing when the arguments lack it or hold something else there.
std::optional<std::string> text_argument(const Json& args, const char* key) {
  // The order matters: operator[] on a const object requires the key to exist.
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

void answer(const Status& status, const Bridge::Respond& respond) {
  if (status) respond(true, "null");
  else respond(false, status.error().display());
}

}  // namespace

void BuiltIns::call(const std::string& name, const std::string& args_json, const Bridge::Respond& respond) {
  // Malformed text gives a discarded value instead of an exception; it is not an object, so
  // text_argument then finds nothing.
  const Json args = Json::parse(args_json, nullptr, false);
  // The look-up is dereferenced unchecked, so the name must be one find_built_in knows;
  // Bridge::handle tests that before calling.
  switch (*find_built_in(name)) {
    case BuiltIn::event_listen:
      if (!text_argument(args, "event")) return respond(false, "plugin:event|listen: нет аргумента event");
      // The id goes back as a JSON number, 1 for the first successful call and 2 for the next.
      return respond(true, std::to_string(next_listener_id_++));
    case BuiltIn::event_unlisten:
      // No subscription is stored here, so there is nothing to remove and the arguments are not
      // examined.
      return respond(true, "null");
    case BuiltIn::autostart_enable:
      return answer(autostart_.enable(), respond);
    case BuiltIn::autostart_disable:
      return answer(autostart_.disable(), respond);
    case BuiltIn::autostart_is_enabled:
      return respond(true, autostart_.is_enabled() ? "true" : "false");
    case BuiltIn::clipboard_write_text: {
      auto text = text_argument(args, "text");
      if (!text) return respond(false, "plugin:clipboard-manager|write_text: нет аргумента text");
      // GTK copies the text, so the local string may go once this returns.
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->data(),
                             static_cast<gint>(text->size()));
      return respond(true, "null");
    }
  }
}

}  // namespace wrenpost::desktop
