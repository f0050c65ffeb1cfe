#pragma once
// Mail as it really arrives, made readable for the MIME parser: what other readers forgive and
// GMime does not. The raw bytes the store keeps are never changed; only the parser's copy is.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gmime/gmime.h>

namespace wrenpost::mime {

// The bytes to give the parser: leading white space skipped, a blank line put where a header block
// (the message's or a part's) runs straight into its content, a line without a colon that more
// header lines follow indented as the fold it is, NULs in header lines as U+FFFD, and the bare LF
// before a CRLF boundary line written as CRLF.
// Returns a view of `raw` when nothing needed changing, else of `storage`.
std::string_view prepare_for_parse(std::string_view raw, std::string& storage);

// Multiparts the parser left without parts because their Content-Type did not read (a parameter
// without a value before "boundary=") get their parts from the boundary read anyway.
void recover_lost_parts(GMimeMessage* message);

// A Content-Type or Content-Disposition parameter as the sender meant it: encoded words decoded
// one at a time, and a type without a slash read as text/plain with its parameters kept.
std::optional<std::string> content_type_parameter(GMimeObject* part, const char* name);
std::optional<std::string> disposition_parameter(GMimeObject* part, const char* name);

// Each part of a message's multipart tree mapped to the multipart holding it (the message's own
// part to null); parts nested too deep to be looked at are left out.
using PartParents = std::unordered_map<GMimeObject*, GMimeObject*>;
PartParents part_parents(GMimeMessage* message);

// The bytes of an attached message as they stand in `input` (what the parser was given), or
// empty when they cannot be found there.
std::string attached_message_bytes(const PartParents& parents, GMimeMessagePart* part, std::string_view input);

}  // namespace wrenpost::mime
