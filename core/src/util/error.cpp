/*
 * Joins an error's chain of texts into one line and gives each error kind a fixed name.
 */
#include "util/error.h"

namespace wrenpost {

std::string Error::full_text() const {
  std::string text;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    // The chain is outer first, so "send failed" over "timed out" reads "send failed: timed out".
    if (i) text += ": ";
    text += chain_[i];
  }
  return text;
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::other: return "other";
    case ErrorKind::timeout: return "timeout";
    case ErrorKind::closed: return "closed";
    case ErrorKind::io: return "io";
    case ErrorKind::too_long: return "too_long";
    case ErrorKind::tls: return "tls";
    case ErrorKind::protocol: return "protocol";
    case ErrorKind::refused: return "refused";
    case ErrorKind::bad_command: return "bad_command";
    case ErrorKind::unsupported: return "unsupported";
    case ErrorKind::storage: return "storage";
    case ErrorKind::no_space: return "no_space";
    case ErrorKind::damaged: return "damaged";
    case ErrorKind::key_mismatch: return "key_mismatch";
    case ErrorKind::not_found: return "not_found";
    case ErrorKind::invalid_input: return "invalid_input";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "other";
}

}  // namespace wrenpost
