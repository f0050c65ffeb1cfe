#pragma once
// Owning handles and small readers over GMime objects.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gmime/gmime.h>

namespace wrenpost::mime {

void ensure_gmime();

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Parses a whole message; null when GMime rejects the bytes. The message reads its parts'
// contents from `raw`, which must outlive it.
GPtr<GMimeMessage> gmime_parse(std::string_view raw);

// The last occurrence of a header (names compared without regard to ASCII case), unfolded;
// GMime's own getter returns the first.
std::optional<std::string> last_header(GMimeObject* object, std::string_view name);
bool has_header(GMimeObject* object, std::string_view name);

// The bytes an object writes, or a part's content with its transfer encoding undone.
std::string object_bytes(GMimeObject* object);
std::string decoded_content(GMimePart* part);

// "type/subtype" in lower case; a Content-Type that names no type/subtype reads as text/plain
// (RFC 2045), where GMime would make it application/octet-stream.
std::string lower_media_type(GMimeObject* object);
bool has_invalid_media_type(GMimeObject* object);

}  // namespace wrenpost::mime
