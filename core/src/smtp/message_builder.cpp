/*
 * Builds one GMime message from an OutgoingMail, writes it twice, with and without Bcc, and lists
 * the envelope addresses. A bad address or id stops the build, while line breaks in names, subject
 * and file names are only flattened. The body grows from the inside out: plain text, then an
 * alternative part with the HTML, then a mixed part with the attachments. GMime objects are
 * reference counted and containers take their own reference, so the code here still has to drop
 * the one it holds.
 */
#include "smtp/message_builder.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>

#include "smtp/address_syntax.h"
#include "util/clock.h"
#include "util/encoding.h"
#include "util/gmime_init.h"
#include "util/mail_text.h"
#include "util/unicode.h"

namespace wrenpost::smtp {
namespace {

// Deleter for GPtr: it gives up one reference, so an object that was also added to a container
// lives on there.
struct GUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref>;

using util::trim;

// Free text from the page: a line break or NUL would end the header early and let the rest pose as
// new headers, so each becomes a space.
std::string flatten_free_text(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

// Ids are refused rather than flattened: a space put inside an id would change it and break the
// link to the message it names.
Status check_id(std::string_view header, std::string_view id) {
  if (has_line_break_or_nul(id))
    return Error("некорректный " + std::string(header) + " " + visible_controls(id) +
                 ": содержит перевод строки или нулевой байт");
  return {};
}

// A MIME token: printable ASCII without spaces or the listed separators. For "text/plain" both
// "text" and "plain" must pass.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?=").find(ch) != std::string_view::npos)
      return false;
  }
  return true;
}

// "type/subtype" with optional parameters, nothing that could break the header.
bool valid_media_type(std::string_view text) {
  // Control characters are looked for in the whole text, parameters included, because the
  // parameters are sent too. Only the part before ";" is then checked as type and subtype.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
  std::string_view main = trim(text.substr(0, text.find(';')));
  std::size_t slash = main.find('/');
  if (slash == std::string_view::npos) return false;
  return is_token(main.substr(0, slash)) && is_token(main.substr(slash + 1));
}

// An attachment's type as sent. A text type without a charset reads as US-ASCII to the receiver, so
// UTF-8 text (what a file picked on this desktop almost always is) says so; text in another charset
// is sent as it is, since its charset cannot be told for certain (a NUL byte means UTF-16 or the like,
// which can pass as UTF-8). The bytes go as they are.
std::string attachment_content_type(std::string_view given, std::string_view bytes) {
  // An unusable type does not fail the mail; the attachment goes out as plain binary data.
  if (!valid_media_type(given)) return "application/octet-stream";
  std::string type(given);
  GMimeContentType* parsed = g_mime_content_type_parse(nullptr, type.c_str());
  const bool text_without_charset = g_ascii_strcasecmp(g_mime_content_type_get_media_type(parsed), "text") == 0 &&
                                    g_mime_content_type_get_parameter(parsed, "charset") == nullptr;
  g_object_unref(parsed);
  // Pure ASCII is valid UTF-8 as well, so it also gets the charset. Given "text/plain;
  // format=flowed", the parameter is added after the existing one.
  if (text_without_charset && bytes.find('\0') == std::string_view::npos && util::is_valid_utf8(bytes)) type += "; charset=utf-8";
  return type;
}

// Returns a new reference that the caller must release. The content is wrapped as not yet encoded,
// while the encoding passed in is the one GMime applies when the part is written; giving the
// wrapper that encoding would declare the raw bytes already encoded.
GMimePart* new_part(const char* content_type, std::string_view bytes, GMimeContentEncoding encoding) {
  GMimeContentType* type = g_mime_content_type_parse(nullptr, content_type);
  GMimePart* part = g_mime_part_new_with_type(g_mime_content_type_get_media_type(type),
                                              g_mime_content_type_get_media_subtype(type));
  g_mime_object_set_content_type(GMIME_OBJECT(part), type);
  g_object_unref(type);
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  GPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
  g_mime_part_set_content_encoding(part, encoding);
  return part;
}

GMimeMultipart* new_multipart(const char* subtype) {
  GMimeMultipart* mp = g_mime_multipart_new_with_subtype(subtype);
  g_mime_multipart_set_boundary(mp, nullptr);  // fixed now, so both copies share it
  return mp;
}

// Writes the message with CRLF line ends and leaves it unchanged, so it can be called again after
// a header is altered. The bytes belong to the memory stream and are copied into the string before
// the stream is released.
Result<std::string> write_message(GMimeMessage* message) {
  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  GPtr<GMimeStream> out(g_mime_stream_mem_new());
  ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(message), options, out.get());
  g_mime_format_options_free(options);
  if (written < 0) return Error("запись в память не удалась");
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Non-ASCII header text goes out as encoded words in UTF-8, as current mail programs write it. Left
// to itself the builder picks the smallest charset that fits (ISO-8859-5 for Russian), which not
// every reader decodes.
constexpr const char* kHeaderCharset = "utf-8";

// Expects a mailbox that to_mailbox has already checked. The charset is set on the address itself
// so that a non-ASCII name is encoded with it. The list holds its own reference, hence the unref
// at the end.
void add_mailbox(GMimeMessage* message, GMimeAddressType type, const Mailbox& mailbox) {
  InternetAddress* ia =
      internet_address_mailbox_new(mailbox.name ? mailbox.name->c_str() : nullptr, mailbox.email.c_str());
  internet_address_set_charset(ia, kHeaderCharset);
  internet_address_list_add(g_mime_message_get_addresses(message, type), ia);
  g_object_unref(ia);
}

// Stops at the first address that fails; those before it are already in the message, which the
// caller then drops as a whole.
Status add_list(GMimeMessage* message, GMimeAddressType type, const std::vector<Address>& list) {
  for (const auto& address : list) add_mailbox(message, type, WP_TRY(to_mailbox(address)));
  return {};
}

// GMime stores the file name twice, as "filename" in Content-Disposition and as "name" in
// Content-Type. Each is a separate parameter with its own charset, so both have to be set.
void set_filename(GMimePart* part, const std::string& filename) {
  g_mime_part_set_filename(part, filename.c_str());
  GMimeObject* object = GMIME_OBJECT(part);
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  if (GMimeParam* p = g_mime_param_list_get_parameter(g_mime_content_disposition_get_parameters(disposition), "filename"))
    g_mime_param_set_charset(p, kHeaderCharset);
  if (GMimeParam* p = g_mime_param_list_get_parameter(
          g_mime_content_type_get_parameters(g_mime_object_get_content_type(object)), "name"))
    g_mime_param_set_charset(p, kHeaderCharset);
}

void add_envelope_recipients(std::vector<std::string>& out, const std::vector<Address>& list) {
  for (const auto& a : list) {
    bool seen = std::any_of(out.begin(), out.end(), [&](const std::string& r) { return util::ascii_iequals(r, a.email); });
    if (!seen) out.push_back(a.email);
  }
}

}  // namespace

Result<Mailbox> to_mailbox(const Address& address) {
  if (auto reason = address_syntax_error(address.email))
    return Error("некорректный адрес " + visible_controls(address.email) + ": " + *reason);
  Mailbox mailbox;
  mailbox.email = address.email;
  if (address.name) {
    // Flattening comes before the blank test, so a name made only of line breaks counts as blank
    // and is left out.
    std::string name = flatten_free_text(*address.name);
    if (!util::is_blank(name)) mailbox.name = std::move(name);
  }
  return mailbox;
}

// The address is not checked here; without an "@" the domain becomes "localhost". The random part
// keeps ids apart when two are made within the same second.
std::string make_message_id(std::string_view sender_address) {
  const std::string uuid = util::random_uuid();
  std::size_t at = sender_address.rfind('@');
  std::string domain = at == std::string_view::npos ? "localhost" : std::string(sender_address.substr(at + 1));
  return "<" + uuid + "." + std::to_string(util::now_unix_seconds()) + "@" + domain + ">";
}

Result<OutgoingMessage> build_outgoing_message(const OutgoingMail& mail) {
  // Bcc alone is enough, so a mail may have no visible recipient.
  if (mail.to.empty() && mail.cc.empty() && mail.bcc.empty()) return Error("не указан ни один получатель");
  util::ensure_gmime_initialised();

  GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  GMimeMessage* msg = message.get();
  GMimeObject* obj = GMIME_OBJECT(msg);

  Mailbox from = WP_TRY(to_mailbox(Address{mail.from_name, mail.from_email}));
  add_mailbox(msg, GMIME_ADDRESS_TYPE_FROM, from);
  g_mime_message_set_subject(msg, flatten_free_text(mail.subject).c_str(), kHeaderCharset);

  if (mail.message_id) {
    WP_TRY(check_id("Message-ID", *mail.message_id));
    std::string id = util::normalize_message_id(*mail.message_id);
    // An id that is empty after normalising sets no header; In-Reply-To below is treated the same
    // way.
    if (!id.empty()) g_mime_object_set_header(obj, "Message-ID", id.c_str(), nullptr);
  }
  WP_TRY(add_list(msg, GMIME_ADDRESS_TYPE_REPLY_TO, mail.reply_to));
  WP_TRY(add_list(msg, GMIME_ADDRESS_TYPE_TO, mail.to));
  WP_TRY(add_list(msg, GMIME_ADDRESS_TYPE_CC, mail.cc));
  WP_TRY(add_list(msg, GMIME_ADDRESS_TYPE_BCC, mail.bcc));

  if (mail.in_reply_to) {
    WP_TRY(check_id("In-Reply-To", *mail.in_reply_to));
    std::string id = util::normalize_message_id(*mail.in_reply_to);
    if (!id.empty()) g_mime_object_set_header(obj, "In-Reply-To", id.c_str(), nullptr);
  }
  if (!mail.references.empty()) {
    std::string value;
    for (const auto& entry : mail.references) {
      WP_TRY(check_id("References", entry));
      std::string ref(trim(entry));
      if (ref.empty() || ref.front() != '<') ref = "<" + ref + ">";
      if (!value.empty()) value += ' ';
      value += ref;
    }
    g_mime_object_set_header(obj, "References", value.c_str(), nullptr);
  }

  GPtr<GMimeObject> body(GMIME_OBJECT(new_part("text/plain; charset=utf-8", mail.body_text,
                                               GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE)));
  // Plain text goes in before HTML because the parts of multipart/alternative run from simplest to
  // richest, and readers show the last one they can handle.
  if (mail.body_html) {
    GMimeMultipart* alternative = new_multipart("alternative");
    g_mime_multipart_add(alternative, body.get());
    GPtr<GMimePart> html(new_part("text/html; charset=utf-8", *mail.body_html, GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE));
    g_mime_multipart_add(alternative, GMIME_OBJECT(html.get()));
    // The reset drops our reference to the text part, which the multipart now keeps alive, and
    // makes body the owner of the multipart. The same happens with the mixed part below.
    body.reset(GMIME_OBJECT(alternative));
  }
  if (!mail.attachments.empty()) {
    GMimeMultipart* mixed = new_multipart("mixed");
    g_mime_multipart_add(mixed, body.get());
    for (const auto& attachment : mail.attachments) {
      std::string_view bytes(reinterpret_cast<const char*>(attachment.content.data()), attachment.content.size());
      const std::string type = attachment_content_type(attachment.content_type, bytes);
      GPtr<GMimePart> part(new_part(type.c_str(), bytes, GMIME_CONTENT_ENCODING_BASE64));
      g_mime_object_set_disposition(GMIME_OBJECT(part.get()), "attachment");
      set_filename(part.get(), flatten_free_text(attachment.filename));
      g_mime_multipart_add(mixed, GMIME_OBJECT(part.get()));
    }
    body.reset(GMIME_OBJECT(mixed));
  }
  g_mime_message_set_mime_part(msg, body.get());

  GDateTime* now = g_date_time_new_now_utc();
  g_mime_message_set_date(msg, now);
  g_date_time_unref(now);
  g_mime_object_set_header(obj, "MIME-Version", "1.0", nullptr);

  auto fail_text = [&](const Error& e) {
    bool rich = mail.body_html && !mail.attachments.empty();
    return Error(std::string(rich ? "не удалось собрать письмо с вложениями: " : "не удалось собрать письмо: ") +
                 e.display());
  };
  OutgoingMessage out;
  // The order matters: the stored copy is written while Bcc is still present, then the header is
  // removed and the same object is written again. Nothing else changes in between, so both copies
  // share their date, ids and part boundaries.
  auto stored = write_message(msg);
  if (!stored) return fail_text(stored.error());
  out.stored = std::move(*stored);
  g_mime_object_remove_header(obj, "Bcc");
  auto wire = write_message(msg);
  if (!wire) return fail_text(wire.error());
  out.wire = std::move(*wire);

  out.envelope.from = from.email;
  // Taken from the mail and not from the headers, since Bcc recipients must still reach the server
  // although the wire copy does not name them.
  add_envelope_recipients(out.envelope.recipients, mail.to);
  add_envelope_recipients(out.envelope.recipients, mail.cc);
  add_envelope_recipients(out.envelope.recipients, mail.bcc);
  return out;
}

}  // namespace wrenpost::smtp
