#pragma once
// The one initialisation of GMime for the whole process, safe to call from any thread: GMime's own
// guard is a plain counter, so the parser and the message builder must not each call g_mime_init.
namespace wrenpost::util {

void ensure_gmime_initialised();

}  // namespace wrenpost::util
