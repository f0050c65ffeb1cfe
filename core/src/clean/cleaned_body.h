#pragma once
// The result of cleaning one message body: what the bubble shows and what was set aside.
#include <optional>
#include <string>

#include "model/records.h"

namespace wrenpost::clean {

struct CleanedBody {
  std::optional<std::string> text;  // visible text; absent only when there was nothing to show
  std::optional<std::string> html;  // sanitised HTML of the visible part; absent on the text path
  model::HiddenParts hidden;
  bool operator==(const CleanedBody&) const = default;
};

}  // namespace wrenpost::clean
