/*
 * Turns the mail records kept as text into compact JSON and back. Writing builds the text with a
 * json::Writer and takes its buffer; reading goes through read_record, which parses the whole text
 * first and then runs a lambda that pulls typed members out of the document. Inside those lambdas
 * a bad type, range or missing member throws ReadError, and read_record turns it into the returned
 * error. Members a reader doesn't ask for are ignored, so the keys in a serializer and its parser
 * must be changed together.
 */
#include "model/records.h"

#include <fmt/format.h>

#include "model/json.h"

namespace wrenpost::model {

namespace {

using json::Document;
using json::ObjectReader;
using json::ReadError;

// Runs a typed read over the parsed document; every failure becomes one error whose outer text
// names the record that was expected.
template <typename T, typename Read>
Result<T> read_record(std::string_view text, std::string_view record, Read read,
                      json::DuplicateKeys duplicates = json::DuplicateKeys::refuse) {
  const std::string outer = fmt::format("cannot read {}", record);
  auto document = json::parse_document(text, duplicates);
  if (!document) return std::move(document).error().context(outer);
  try {
    // The document dies when this function returns, so `read` must return a value that owns its
    // data, with no reference or view into the document.
    return read(*document);
  } catch (const ReadError& e) {
    return Error(e.text).context(outer);
  }
}

// A null name and an absent one both read as no name, while "" stays a present, empty name. A null
// or missing email throws.
Address read_address(const Document& value) {
  ObjectReader r(value, "struct Address");
  Address address;
  address.name = r.optional_string("name");
  address.email = r.required_string("email");
  return address;
}

// An absent name is still written, as null. Broken UTF-8 in either field comes back as U+FFFD, so
// a round trip need not give the same bytes.
void write_address(json::Writer& w, const Address& a) {
  w.begin_object().key("name").optional_string(a.name).key("email").string(a.email).end_object();
}

// The reference returned points into `value` and is valid only as long as the document is.
const Document::array_t& as_array(const Document& value, std::string_view expected) {
  if (!value.is_array())
    throw ReadError{fmt::format("invalid type: {}, expected {}", json::type_phrase(value), expected)};
  return value.get_ref<const Document::array_t&>();
}

}  // namespace

std::string Address::serialize() const {
  json::Writer w;
  write_address(w, *this);
  return w.take();
}

std::string serialize_address_list(const std::vector<Address>& addresses) {
  json::Writer w;
  w.begin_array();
  for (const auto& a : addresses) write_address(w, a);
  w.end_array();
  return w.take();
}

Result<std::vector<Address>> parse_address_list(std::string_view text) {
  return read_record<std::vector<Address>>(text, "a list of struct Address", [](const Document& doc) {
    std::vector<Address> out;
    // One bad element fails the whole list; the addresses read before it are dropped.
    for (const auto& item : as_array(doc, "a sequence of struct Address")) out.push_back(read_address(item));
    return out;
  });
}

std::string serialize_string_list(const std::vector<std::string>& items) {
  json::Writer w;
  w.begin_array();
  for (const auto& item : items) w.string(item);
  w.end_array();
  return w.take();
}

Result<std::vector<std::string>> parse_string_list(std::string_view text) {
  return read_record<std::vector<std::string>>(text, "a list of strings", [](const Document& doc) {
    std::vector<std::string> out;
    for (const auto& item : as_array(doc, "a sequence of strings"))
      out.push_back(ObjectReader::as_string(item, fmt::format("element {}", out.size())));
    return out;
  });
}

// noiseRemoved is written as a plain number even when zero, since the reader requires it.
std::string HiddenParts::serialize() const {
  json::Writer w;
  w.begin_object()
      .key("signature").optional_string(signature)
      .key("quote").optional_string(quote)
      .key("noiseRemoved").unsigned_integer(noise_removed)
      .end_object();
  return w.take();
}

Result<HiddenParts> parse_hidden_parts(std::string_view text) {
  return read_record<HiddenParts>(text, "struct HiddenParts", [](const Document& doc) {
    ObjectReader r(doc, "struct HiddenParts");
    HiddenParts parts;
    parts.signature = r.optional_string("signature");
    parts.quote = r.optional_string("quote");
    parts.noise_removed = r.required_u64("noiseRemoved");
    return parts;
  });
}

std::string OAuthToken::serialize() const {
  json::Writer w;
  w.begin_object()
      .key("accessToken").string(access_token)
      .key("refreshToken").optional_string(refresh_token)
      .key("expiresAt").integer(expires_at)
      .key("tokenType").string(token_type)
      .key("scope").optional_string(scope)
      .end_object();
  return w.take();
}

Result<OAuthToken> parse_oauth_token(std::string_view text) {
  return read_record<OAuthToken>(text, "struct OAuthToken", [](const Document& doc) {
    ObjectReader r(doc, "struct OAuthToken");
    OAuthToken token;
    token.access_token = r.required_string("accessToken");
    token.refresh_token = r.optional_string("refreshToken");
    // A whole number is needed here: 3600 is read, but 3600.0 and "3600" are refused.
    token.expires_at = r.required_i64("expiresAt");
    token.token_type = r.required_string("tokenType");
    token.scope = r.optional_string("scope");
    return token;
  });
}

// The keys are in snake case here and in camel case in OAuthToken, so neither parser accepts the
// other's text. Only access_token is required.
Result<TokenResponse> parse_token_response(std::string_view text) {
  return read_record<TokenResponse>(text, "struct TokenResponse", [](const Document& doc) {
    ObjectReader r(doc, "struct TokenResponse");
    TokenResponse reply;
    reply.access_token = r.required_string("access_token");
    reply.refresh_token = r.optional_string("refresh_token");
    reply.expires_in = r.optional_i64("expires_in");
    reply.token_type = r.optional_string("token_type");
    reply.scope = r.optional_string("scope");
    return reply;
  });
}

std::string serialize_secrets_map(const SecretsMap& secrets) {
  json::Writer w;
  w.begin_object();
  // The name is known only at run time, so the writer checks it and escapes it where needed: a"b
  // goes out as "a\"b".
  for (const auto& [name, secret] : secrets) w.key(name).string(secret);
  w.end_object();
  return w.take();
}

Result<SecretsMap> parse_secrets_map(std::string_view text) {
  return read_record<SecretsMap>(
      text, "a map of secrets",
      [](const Document& doc) {
        if (!doc.is_object())
          throw ReadError{fmt::format("invalid type: {}, expected a map", json::type_phrase(doc))};
        SecretsMap out;
        // With last_wins the document already holds one value per name: {"k":"1","k":"2"} arrives
        // as k = "2", so emplace meets no duplicates. A null secret is an error, unlike a null
        // optional field.
        for (const auto& [name, value] : doc.get_ref<const Document::object_t&>())
          out.emplace(name, ObjectReader::as_string(value, "a secret"));
        return out;
      },
      json::DuplicateKeys::last_wins);
}

}  // namespace wrenpost::model
