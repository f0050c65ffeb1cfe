#pragma once
// What an IMAP server says it can do: the words of its CAPABILITY answers, upper-cased once.
#include <string>
#include <string_view>
#include <vector>

#include "imapclient/response.h"

namespace wrenpost::imapclient {

class Capabilities {
 public:
  // Takes the words of a "* CAPABILITY ..." response; false (and nothing taken) for any other.
  bool read(const Response& response);

  // `name` as written in the protocol ("IDLE", "AUTH=XOAUTH2"), in any ASCII case.
  bool has(std::string_view name) const;
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
};

}  // namespace wrenpost::imapclient
