// The message parser on arbitrary bytes: no crash, and whatever it yields is clean: valid UTF-8
// texts and HTML that can neither run script nor load anything before consent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clean/safety_check.h"
#include "mime/parse.h"
#include "util/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto parsed = wrenpost::mime::parse_message(raw, std::nullopt);
  if (!parsed) return 0;
  const auto& m = *parsed;
  if (m.size != size || m.raw_hash.size() != 64 || m.date.empty()) __builtin_trap();
  for (const auto* text : {&m.subject, &m.from_name, &m.from_email, &m.body_text})
    if (!wrenpost::util::is_valid_utf8(*text)) __builtin_trap();
  if (m.body_html && wrenpost::clean::unsafe_reason(*m.body_html)) __builtin_trap();
  // A quote the window shows as HTML must be safe HTML; a plain-text letter's quote is shown as text.
  if (m.body_html && m.hidden.quote && wrenpost::clean::quote_reads_as_html(*m.hidden.quote) &&
      wrenpost::clean::unsafe_reason(*m.hidden.quote))
    __builtin_trap();
  for (const auto& a : m.attachments)
    if (a.filename.empty() || a.filename.find('/') != std::string::npos) __builtin_trap();
  (void)wrenpost::mime::body_text_of(m);
  return 0;
}
