#pragma once
// A read-only GMime stream over bytes it does not own: the parser reads a message where it lies
// (GMime's memory stream copies it first, a second copy of a large message while it is parsed).
#include <string_view>

#include <gmime/gmime.h>

namespace wrenpost::mime {

// The stream and every substream of it (the parts' contents) read `bytes`, which must outlive
// them all. Writing fails.
GMimeStream* view_stream_new(std::string_view bytes);

}  // namespace wrenpost::mime
