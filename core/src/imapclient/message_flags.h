#pragma once
// A message's flags as FETCH FLAGS lists them: the system flags as a set, keywords by name.
#include <cstdint>
#include <string>
#include <vector>

#include "imapclient/response.h"

namespace wrenpost::imapclient {

enum class SystemFlag : std::uint8_t { seen = 1, answered = 2, flagged = 4, deleted = 8, draft = 16, recent = 32 };

class MessageFlags {
 public:
  // From the parenthesised list; flag names compare without regard to ASCII case, so "\SEEN" is
  // \Seen while "$NotSeen" or "Seen" are keywords.
  static MessageFlags read(const Value& list);

  bool has(SystemFlag flag) const { return (system_ & static_cast<std::uint8_t>(flag)) != 0; }
  // Every other flag ("$Junk", "$Forwarded", an unknown "\Something"), as the server sent it.
  const std::vector<std::string>& keywords() const { return keywords_; }

 private:
  std::uint8_t system_ = 0;
  std::vector<std::string> keywords_;
};

}  // namespace wrenpost::imapclient
