// The HTML path on arbitrary bytes: after cleaning, nothing can run script and nothing outside
// cid: and data:image/ can load; the plain-text path never fails either. The one-pass text reading
// gives what the chain of pattern rewrites defining it gives.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clean/html_body.h"
#include "clean/safety_check.h"
#include "clean/sanitize.h"
#include "clean/text_body.h"
#include "util/mail_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  if (wrenpost::util::html_to_text(html) != wrenpost::util::html_to_text_by_patterns(html)) __builtin_trap();
  if (wrenpost::clean::unsafe_reason(wrenpost::clean::sanitize_html(html))) __builtin_trap();
  auto cleaned = wrenpost::clean::clean_html_body(html);
  if (!cleaned.html || !cleaned.text) __builtin_trap();
  if (wrenpost::clean::unsafe_reason(*cleaned.html)) __builtin_trap();
  if (*cleaned.text != wrenpost::util::html_to_text(*cleaned.html)) __builtin_trap();
  if (cleaned.hidden.quote && wrenpost::clean::unsafe_reason(*cleaned.hidden.quote)) __builtin_trap();
  // The direct route for plain-text bodies must agree with the parser's reading of the escaped text.
  if (wrenpost::clean::clean_plain_text_as_html(html) !=
      wrenpost::clean::clean_html_body(wrenpost::clean::plain_text_to_html(html)))
    __builtin_trap();
  auto text = wrenpost::clean::split_text_body(html);
  (void)text;
  return 0;
}
