#include "util/error.h"

namespace wrenpost {

std::string Error::full_text() const {
  std::string text;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i) text += ": ";
    text += chain_[i];
  }
  return text;
}

}  // namespace wrenpost
