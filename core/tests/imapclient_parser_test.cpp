// The response parser: the grammar's forms, the same result at every split, and its limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "imapclient/capabilities.h"
#include "imapclient/message_flags.h"
#include "imapclient/response_parser.h"

namespace wrenpost::imapclient {
namespace {

using ::testing::StartsWith;

// Parses a stream fed in pieces of `step` bytes; returns each response described, or "error: ...".
std::vector<std::string> parse_all(std::string_view bytes, std::size_t step, ParserLimits limits = {}) {
  // One parser lives through the whole stream, so state left by one piece carries into the next.
  // `step` must not be zero, or the outer loop would never advance. The last piece may be shorter,
  // because substr stops at the end of the stream.
  ResponseParser parser(limits);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < bytes.size(); i += step) {
    parser.feed(bytes.substr(i, step));
    // One piece can complete several responses, so next() is called until it yields an empty
    // optional, which means more bytes are needed. Stopping after one response would leave the
    // others waiting for a later feed.
    for (;;) {
      auto r = parser.next();
      if (!r.ok()) {
        // The first error ends the run, so a failing stream yields the responses before it and
        // then exactly one "error: ..." entry.
        out.push_back("error: " + r.error().display());
        return out;
      }
      if (!*r) break;
      out.push_back(describe(**r));
    }
  }
  // Bytes left over once the input has run out belong to a response that never ended. The extra
  // entry makes such a stream differ from a complete one.
  if (parser.buffered()) out.push_back("incomplete");
  return out;
}

TEST(ImapParser, FormsOfTheGrammar) {
  struct Case {
    const char* wire;
    const char* parsed;
  };
  // The expected text is what describe() prints, not an echo of the wire. A lowercase "no" comes
  // back as "NO", a bare "+" gains a space, quoted strings lose their escapes, and a literal shows
  // its count followed directly by its bytes. The BYE case ends in a bare LF, which also closes a
  // line.
  const Case cases[] = {
      {"* OK [CAPABILITY IMAP4rev1 IDLE AUTH=XOAUTH2] Dovecot ready.\r\n",
       "* OK [CAPABILITY IMAP4rev1 IDLE AUTH=XOAUTH2] Dovecot ready."},
      {"a1 OK Logged in\r\n", "a1 OK Logged in"},
      {"a2 no [AUTHENTICATIONFAILED] Authentication failed.\r\n", "a2 NO [AUTHENTICATIONFAILED] Authentication failed."},
      {"a3 BAD\r\n", "a3 BAD"},
      {"+ idling\r\n", "+ idling"},
      {"+\r\n", "+ "},
      {"+ eyJzdGF0dXMiOiI0MDEifQ==\r\n", "+ eyJzdGF0dXMiOiI0MDEifQ=="},
      {"* 23 EXISTS\r\n", "* 23 EXISTS"},
      {"* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n", "* LIST (\\HasNoChildren \\Sent) \"/\" Sent"},
      {"* LIST (\\Noselect) NIL \"\"\r\n", "* LIST (\\Noselect) NIL \"\""},
      {"* LIST () \"/\" {11}\r\nWith \"quote\r\n", "* LIST () \"/\" {11}With \"quote"},
      {"* LIST () \"/\" \"a\\\\b\\\"c\"\r\n", "* LIST () \"/\" \"a\\b\"c\""},
      {"* LIST (\\HasNoChildren) \"/\" &BB8EQAQ+BDUEOgRCBEs-\r\n", "* LIST (\\HasNoChildren) \"/\" &BB8EQAQ+BDUEOgRCBEs-"},
      {"* OK [UIDVALIDITY 1797416582] UIDs valid\r\n", "* OK [UIDVALIDITY 1797416582] UIDs valid"},
      {"* FLAGS (\\Answered \\Flagged $Forwarded)\r\n", "* FLAGS (\\Answered \\Flagged $Forwarded)"},
      {"* 1 FETCH (UID 7 BODY[HEADER.FIELDS (FROM TO)] {4}\r\nab\r\n FLAGS (\\Seen))\r\n",
       "* 1 FETCH (UID 7 BODY[HEADER.FIELDS (FROM TO)] {4}ab\r\n FLAGS (\\Seen))"},
      {"* 2 FETCH (BODY[]<0> {0}\r\n)\r\n", "* 2 FETCH (BODY[]<0> {0})"},
      {"* 3 FETCH (BINARY[1] ~{3}\r\nxyz)\r\n", "* 3 FETCH (BINARY[1] {3}xyz)"},
      {"* SEARCH 2 84 882\r\n", "* SEARCH 2 84 882"},
      {"* BYE Logging out\n", "* BYE Logging out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    // The step is larger than each of these inputs, so the response arrives in a single feed.
    // Comparing whole vectors also rules out extra responses and an "incomplete" entry.
    EXPECT_EQ(parse_all(c.wire, 1 << 20), std::vector<std::string>{c.parsed});
  }
}

TEST(ImapParser, EverySplitParsesTheSame) {
  // Both literals hold line breaks, and the first also holds a ')', so finding where a response
  // ends depends on counting bytes: "A", CR, LF, "B", ")" make the announced 5. A parser that
  // looked for line ends or brackets would stop too early.
  const std::string transcript =
      "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n"
      "* LIST (\\HasNoChildren) \"/\" {5}\r\nA\r\nB)\r\n"
      "* 1 FETCH (UID 4 BODY[] {12}\r\nline1\r\nline2 FLAGS ())\r\n"
      "+ \r\n"
      "a9 OK [READ-WRITE] Select completed\r\n";
  auto whole = parse_all(transcript, transcript.size());
  ASSERT_EQ(whole.size(), 5u);
  // Small steps cut between CR and LF, within a literal's count and within its content. The result
  // must match the one-piece parse each time.
  for (std::size_t step = 1; step < 40; ++step) EXPECT_EQ(parse_all(transcript, step), whole) << "step " << step;
}

TEST(ImapParser, ValuesAreTyped) {
  auto r = parse_response("* LIST (\\Noselect \\HasChildren) NIL {3}\r\nA\"B\r\n");
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(r->data_name(), "LIST");
  // The name takes the first slot of `data`, so the four values are LIST, the attribute list, NIL
  // and the literal.
  ASSERT_EQ(r->data.size(), 4u);
  EXPECT_TRUE(r->data[1].is_list());
  EXPECT_TRUE(r->data[2].is_nil());
  EXPECT_EQ(r->data[3].kind, Value::Kind::literal);
  EXPECT_EQ(r->data[3].text, "A\"B");

  auto ok = parse_response("* OK [PERMANENTFLAGS (\\Seen \\*)] Flags permitted.\r\n");
  ASSERT_TRUE(ok.ok());
  ASSERT_TRUE(ok->code);
  EXPECT_EQ(ok->code->name, "PERMANENTFLAGS");
  ASSERT_EQ(ok->code->values.size(), 1u);
  // The parenthesised list is a single value of the code, and its two flags are items of that
  // list. "\*" counts as a flag here.
  EXPECT_EQ(ok->code->values[0].items.size(), 2u);

  auto exists = parse_response("* 4294967295 EXISTS\r\n");
  EXPECT_EQ(exists->data_number(), 4294967295u);
  // 4294967295 is the largest 32-bit number. One more still parses as a response, but
  // data_number() returns nothing instead of a value that has wrapped to 0.
  EXPECT_FALSE(parse_response("* 4294967296 EXISTS\r\n")->data_number());
}

// Capabilities are looked up by their whole name in any case; only a CAPABILITY answer counts.
TEST(ImapParser, CapabilitiesAreReadOnce) {
  struct Case {
    const char* wire;
    bool read;
    std::vector<std::string> present, absent;
  };
  // "IDL" and "AUTH" are beginnings of names that are present, so a lookup by prefix would fail
  // here. In the last two cases read() returns false and must leave the set empty, even though the
  // word IDLE appears in the response.
  const Case cases[] = {
      {"* CAPABILITY IMAP4rev1 idle Auth=XOAUTH2\r\n", true, {"IDLE", "idle", "AUTH=XOAUTH2", "IMAP4REV1"},
       {"IDL", "AUTH", "STARTTLS"}},
      {"* capability IMAP4rev1\r\n", true, {"IMAP4rev1"}, {"IDLE"}},
      {"* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n", false, {}, {"IDLE"}},
      {"* LIST (\\HasNoChildren) \"/\" IDLE\r\n", false, {}, {"IDLE", "LIST"}},
  };
  for (const Case& c : cases) {
    auto r = parse_response(c.wire);
    ASSERT_TRUE(r.ok()) << c.wire;
    Capabilities caps;
    EXPECT_EQ(caps.read(*r), c.read) << c.wire;
    for (const auto& name : c.present) EXPECT_TRUE(caps.has(name)) << c.wire << " " << name;
    for (const auto& name : c.absent) EXPECT_FALSE(caps.has(name)) << c.wire << " " << name;
  }
}

// A system flag is its whole name in any case; anything else, "Seen" and "$NotSeen" included, is
// a keyword kept as sent.
TEST(ImapParser, MessageFlagsAreASet) {
  struct Case {
    const char* list;
    bool seen, answered, flagged, draft;
    std::vector<std::string> keywords;
  };
  const Case cases[] = {
      {"(\\Seen)", true, false, false, false, {}},
      {"(\\SEEN \\answered)", true, true, false, false, {}},
      {"($NotSeen Seen \\Seenx \\Unknown)", false, false, false, false, {"$NotSeen", "Seen", "\\Seenx", "\\Unknown"}},
      {"(\\Flagged $Junk \\Draft)", false, false, true, true, {"$Junk"}},
      {"()", false, false, false, false, {}},
  };
  for (const Case& c : cases) {
    auto r = parse_response(std::string("* 1 FETCH (FLAGS ") + c.list + ")\r\n");
    ASSERT_TRUE(r.ok()) << c.list;
    // The last value of a FETCH response is its parenthesised list, where item 0 is the word FLAGS
    // and item 1 the flag list. at() throws if the parser produced fewer items, where operator[]
    // would read out of bounds.
    const Value& list = r->data.back().items.at(1);
    MessageFlags flags = MessageFlags::read(list);
    EXPECT_EQ(flags.has(SystemFlag::seen), c.seen) << c.list;
    EXPECT_EQ(flags.has(SystemFlag::answered), c.answered) << c.list;
    EXPECT_EQ(flags.has(SystemFlag::flagged), c.flagged) << c.list;
    EXPECT_EQ(flags.has(SystemFlag::draft), c.draft) << c.list;
    EXPECT_EQ(flags.keywords(), c.keywords) << c.list;
  }
}

TEST(ImapParser, BrokenResponsesAreErrors) {
  const char* broken[] = {
      "\r\n",
      "a1 FETCH (UID 1)\r\n",             // tagged data
      "* LIST (\\Sent \"/\" x\r\n",       // unclosed list
      "* LIST () \"/\" \"abc\r\n",        // unterminated quoted string
      "* LIST () \"/\" \"a\\qb\"\r\n",    // bad escape
      "* X {3} y\r\n",                    // literal announcement in mid-line
      "* LIST ()) x\r\n",                 // stray ')'
      "* OK [UIDVALIDITY 5 done\r\n",     // code without ']'
      "(a1 OK\r\n",
  };
  for (const char* wire : broken) {
    SCOPED_TRACE(wire);
    auto out = parse_all(wire, 1 << 20);
    // parse_all stops at the first error, so a single entry shows that nothing was delivered
    // before it. The check must be an ASSERT because the next line reads out[0].
    ASSERT_EQ(out.size(), 1u);
    EXPECT_THAT(out[0], StartsWith("error: parse: "));
  }
}

TEST(ImapParser, LimitsBoundMemory) {
  // The limits are tiny so that each can be crossed by a short input, and each case below is built
  // to cross one of them while staying within the others.
  ParserLimits small{.max_line = 64, .max_literal = 100, .max_response = 300, .max_depth = 3};
  // A line that never ends is refused once it passes the limit, fed in small pieces.
  EXPECT_EQ(parse_all(std::string(1000, 'x'), 7, small).back(), "error: parse: line too long");
  // One byte over the limit of 100 is refused on the announcement alone: no literal bytes follow
  // it in this input.
  EXPECT_EQ(parse_all("* X {101}\r\n", 100, small).back(), "error: parse: literal too large");
  // This count does not fit in 64 bits, so it must be reported as too large and not wrap to a
  // small, acceptable size.
  EXPECT_EQ(parse_all("* X {99999999999999999999}\r\n", 100, small).back(), "error: parse: literal too large");
  EXPECT_EQ(parse_all("* X ((()))\r\n", 100, small), std::vector<std::string>{"* X ((()))"});
  EXPECT_EQ(parse_all("* X (((())))\r\n", 100, small).back(), "error: parse: lists nested too deeply");
  std::string many = "* X";
  // Each literal of 90 bytes is within the limit of 100, but their sum is bounded too: three make
  // 270, and the fourth brings the total to 360, past the 300 allowed for one response.
  for (int i = 0; i < 4; ++i) many += " {90}\r\n" + std::string(90, 'a');
  many += "\r\n";
  EXPECT_EQ(parse_all(many, 50, small).back(), "error: parse: response too large");
  // After an error the parser stays failed, whatever follows.
  ResponseParser parser(small);
  // Both lines arrive in one feed, so the well-formed second one is already at hand when next() is
  // called again and still has to fail.
  parser.feed("* X (((())))\r\n* OK fine\r\n");
  EXPECT_FALSE(parser.next().ok());
  EXPECT_FALSE(parser.next().ok());
}

}  // namespace
}  // namespace wrenpost::imapclient
