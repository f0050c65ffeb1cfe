#pragma once
// Which parts of a message are its text bodies, its HTML bodies and its attachments, by the body
// rules of RFC 8621 (JMAP mail) section 4.1.4.
#include <vector>

#include <gmime/gmime.h>

namespace wrenpost::mime {

struct BodyParts {
  std::vector<GMimeObject*> text;
  std::vector<GMimeObject*> html;
  std::vector<GMimeObject*> attachments;
};

// Pointers stay valid while the message lives.
BodyParts body_parts_of(GMimeMessage* message);

}  // namespace wrenpost::mime
