// The window program's logic that needs no display: serving the embedded interface, what the page
// may reach, the autostart entry, the tray icon's pixel order, the events kept for the page and the
// drawing mode chosen from the machine.
#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "asset_table.h"
#include "autostart_entry.h"
#include "drawing_mode.h"
#include "held_events.h"
#include "icon_pixels.h"
#include "page_policy.h"

namespace wrenpost::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Compresses test text at the highest quality. The encoder reads the buffer's capacity from size
// and writes the stream's length back into it, and the final resize cuts the buffer to that
// length.
std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  size_t size = out.size();
  BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A table like the generated one: sorted by path, each file a Brotli stream.
class AssetTableTest : public ::testing::Test {
 protected:
  // Owns the bytes that the table's entries point to; packed starts empty and is filled by SetUp.
  struct File {
    std::string path, type, plain, packed;
  };
  std::vector<File> files = {
      {"/assets/app-1a2b.js", "text/javascript; charset=utf-8", "console.log('app')", {}},
      {"/assets/app-9f8e.css", "text/css; charset=utf-8", "body{margin:0}", {}},
      {"/help.html", "text/html; charset=utf-8", "<p>help</p>", {}},
      {"/index.html", "text/html; charset=utf-8", std::string(5000, 'x') + "<p>page</p>", {}},
  };
  // Entries hold raw pointers into files, so files must not grow, shrink or be reassigned once
  // SetUp has run.
  std::vector<EmbeddedAsset> assets;
  std::vector<std::string_view> hashes = {"'sha256-AAAA'", "'sha256-BBBB'"};

  void SetUp() override {
    // Taken by reference: with a copy, the pointers stored below would dangle after each turn of
    // the loop.
    for (auto& f : files) {
      f.packed = brotli(f.plain);
      assets.push_back({f.path, f.type, reinterpret_cast<const unsigned char*>(f.packed.data()), f.packed.size(),
                        f.plain.size()});
    }
  }
};

// Walks the fallbacks in turn: an exact path wins, /help gains its .html ending, the root gives
// its index, and a path that matches nothing gets the main page. A missing script is thus answered
// with HTML and not with a failure.
TEST_F(AssetTableTest, LooksUpExactThenHtmlThenIndexThenThePage) {
  AssetTable table(assets, hashes);
  struct Case {
    std::string request, answered_by;
  } cases[] = {
      {"/assets/app-1a2b.js", "/assets/app-1a2b.js"},
      {"/assets/app-9f8e.css", "/assets/app-9f8e.css"},
      {"/help", "/help.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/ASSETS/APP-1A2B.JS", "/index.html"},  // paths are case-sensitive
      {"", "/index.html"},
  };
  for (const auto& c : cases) {
    auto answer = table.answer(c.request);
    // Stops the test here, because the lines below dereference the answer.
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(answer->path, c.answered_by) << c.request;
    // Dereferenced without a check, so every answered_by value in the cases must name an entry of
    // files.
    const auto& file = *std::find_if(files.begin(), files.end(), [&](const File& f) { return f.path == c.answered_by; });
    EXPECT_EQ(answer->body, file.plain) << c.request;
    EXPECT_EQ(answer->content_type, file.type) << c.request;
    EXPECT_EQ(answer->is_page, file.type.starts_with("text/html")) << c.request;
  }
}

// Compares the whole policy text, so a change to any source, to the spacing or to the order of the
// directives fails here. The two script hashes must follow 'self' in the order they were given.
TEST_F(AssetTableTest, PolicyCarriesTheScriptHashesAndNoIpcOrAssetSources) {
  AssetTable table(assets, hashes);
  const std::string& policy = table.content_security_policy();
  EXPECT_EQ(policy,
            "default-src 'self'; img-src 'self' data: blob: https: http:; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; connect-src 'self'; frame-src 'self'; "
            "object-src 'none'");
  EXPECT_THAT(policy, Not(HasSubstr("ipc:")));
  EXPECT_THAT(policy, Not(HasSubstr("asset:")));
}

// Uses the last file, whose plain text is 5000 + 11 = 5011 bytes. Its intact stream must be
// refused when the recorded size is 5010 or 5012, so the size has to match exactly and is more
// than an upper bound.
TEST_F(AssetTableTest, AStreamThatDoesNotDecodeToItsSizeIsNoAnswer) {
  // Wrong recorded size (both ways), a truncated stream, garbage.
  const std::string& packed = files[3].packed;
  const std::string garbage = "not brotli at all";
  struct Case {
    const char* name;
    const unsigned char* data;
    size_t size, plain_size;
  } cases[] = {
      {"size too small", reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), files[3].plain.size() - 1},
      {"size too large", reinterpret_cast<const unsigned char*>(packed.data()), packed.size(), files[3].plain.size() + 1},
      {"truncated", reinterpret_cast<const unsigned char*>(packed.data()), packed.size() / 2, files[3].plain.size()},
      {"garbage", reinterpret_cast<const unsigned char*>(garbage.data()), garbage.size(), 100},
  };
  for (const auto& c : cases) EXPECT_FALSE(brotli_decode(c.data, c.size, c.plain_size)) << c.name;

  // A table whose page is broken answers nothing rather than a wrong page.
  assets[3].plain_size += 1;
  // The missing path falls back to the main page, whose recorded size is now one too large. The
  // table is built after that change so that it is sure to see it.
  EXPECT_FALSE(AssetTable(assets, hashes).answer("/missing"));
}

// The first two addresses show that anything may follow the slash after the host, a query and a
// fragment included. The refused ones differ in scheme or host, add a port or a user part, or are
// empty.
TEST(PagePolicy, OnlyOurSchemeAndHostAreOurPage) {
  EXPECT_TRUE(is_own_page("wrenpost://localhost/"));
  EXPECT_TRUE(is_own_page("wrenpost://localhost/index.html?x=1#y"));
  for (const char* uri : {"wrenpost://localhost.evil.org/", "wrenpost://localhost@evil.org/", "wrenpost://other/",
                          "https://localhost/", "about:blank", "wrenpost:", "", "wrenpost://localhost:8080/"})
    EXPECT_FALSE(is_own_page(uri)) << uri;
}

TEST(PagePolicy, GrantsOnlyTheBuiltInsThePageUses) {
  for (const char* name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:autostart|enable",
                           "plugin:autostart|disable", "plugin:autostart|is_enabled",
                           "plugin:clipboard-manager|write_text"}) {
    EXPECT_TRUE(is_built_in_name(name)) << name;
    EXPECT_TRUE(find_built_in(name)) << name;
  }
  // Each of these lies in the shell's namespace yet is not granted, so the two functions must
  // disagree. A trailing space or a capital letter is enough to miss, because names are compared
  // exactly.
  for (const char* name : {"plugin:clipboard-manager|read_text", "plugin:window|show", "plugin:opener|open_url",
                           "plugin:event|emit", "plugin:shell|execute", "plugin:event|listen ",
                           "plugin:Event|listen", "plugin:"}) {
    EXPECT_TRUE(is_built_in_name(name)) << name;
    EXPECT_FALSE(find_built_in(name)) << name;
  }
  // Command names go to the dispatcher, whatever they are.
  EXPECT_FALSE(is_built_in_name("list_accounts"));
  // The prefix test is case-sensitive as well, so this counts as an ordinary command name.
  EXPECT_FALSE(is_built_in_name("Plugin:event|listen"));
}

// Each refused address fails at one step: tel and file have well-formed schemes that are not on
// the list, the space in "ht tp" fails the character test, and the line break passes the scheme
// check but fails the search for control characters. In the accepted ones only the scheme changes,
// so Example.org keeps its capital.
TEST(PagePolicy, NewWindowAddressesForTheOpener) {
  struct Case {
    const char* uri;
    std::optional<std::string> opened;
  } cases[] = {
      {"https://example.org/a?b=1", "https://example.org/a?b=1"},
      {"HTTP://Example.org/", "http://Example.org/"},
      {"MailTo:ivan@example.org", "mailto:ivan@example.org"},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"wrenpost://localhost/index.html", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"tel:+123", std::nullopt},
      {"https://example.org/\nX", std::nullopt},
      {"://nothing", std::nullopt},
      {"no-scheme", std::nullopt},
      {"ht tp://x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(address_for_opener(c.uri), c.opened) << c.uri;
}

// Gives an empty string when the file cannot be opened, so a missing entry shows up as a failed
// text match.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two layers of escaping add up. Quoting puts one backslash before a quote, a dollar sign or a
// backtick, and the entry's string format then doubles each backslash, so two appear. A backslash
// in the path becomes two and then four. A percent sign is doubled, since a single one begins a
// field code.
TEST(AutostartEntry, ExecQuotesThePathAsDesktopEntriesRequire) {
  struct Case {
    std::string path, exec;
  } cases[] = {
      {"/usr/bin/wrenpost", R"("/usr/bin/wrenpost")"},
      {"/opt/My Apps/wrenpost", R"("/opt/My Apps/wrenpost")"},
      {R"(/x/a"b)", R"("/x/a\\"b")"},
      {"/x/$HOME`id`", R"("/x/\\$HOME\\`id\\`")"},
      {R"(/x/back\slash)", R"("/x/back\\\\slash")"},
      {"/x/100%/wrenpost", R"("/x/100%%/wrenpost")"},
  };
  for (const auto& c : cases) {
    auto exec = AutostartEntry::quote_exec_argument(c.path);
    ASSERT_TRUE(exec) << c.path;
    EXPECT_EQ(*exec, c.exec) << c.path;
  }
  // A line break would end the Exec line and let the rest of the path be read as another key, so
  // no quoted form is given.
  EXPECT_FALSE(AutostartEntry::quote_exec_argument("/x/a\nExec=evil"));
  EXPECT_FALSE(AutostartEntry::quote_exec_argument("/x/a\rb"));
}

TEST(AutostartEntry, EnableWritesTheEntryDisableRemovesIt) {
  const auto dir = std::filesystem::temp_directory_path() / ("wrenpost-autostart-" + std::to_string(getpid()));
  // Clears what an earlier run with the same process id may have left, which would make the first
  // is_enabled check fail.
  std::filesystem::remove_all(dir);
  AutostartEntry entry(dir, "org.wrenpost.WrenPost", "/opt/Wren Post/wrenpost");
  EXPECT_FALSE(entry.is_enabled());
  EXPECT_TRUE(entry.disable()) << "disabling what is not there is no error";
  ASSERT_TRUE(entry.enable());
  EXPECT_TRUE(entry.is_enabled());
  EXPECT_EQ(entry.path(), dir / "autostart" / "org.wrenpost.WrenPost.desktop");
  const std::string text = read_file(entry.path());
  EXPECT_THAT(text, HasSubstr("[Desktop Entry]\nType=Application\n"));
  // The quotes enclose the path alone, so the space in it does not split it and --minimized stays
  // a separate argument.
  EXPECT_THAT(text, HasSubstr("\nExec=\"/opt/Wren Post/wrenpost\" --minimized\n"));
  ASSERT_TRUE(entry.enable()) << "enabling twice rewrites the entry";
  ASSERT_TRUE(entry.disable());
  EXPECT_FALSE(entry.is_enabled());

  // Shares the folder and the id, and so the entry's path, with the object above; the check below
  // means something only because that entry has just been disabled.
  AutostartEntry bad(dir, "org.wrenpost.WrenPost", "/x/new\nline");
  EXPECT_FALSE(bad.enable());
  EXPECT_FALSE(bad.is_enabled()) << "a refused path leaves no entry";
  std::filesystem::remove_all(dir);
}

TEST(AutostartEntry, ConfigDirFollowsXdgOnlyWhenAbsolute) {
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string saved = saved_config ? saved_config : "";
  setenv("HOME", "/home/tester", 1);
  setenv("XDG_CONFIG_HOME", "/tmp/conf", 1);
  EXPECT_EQ(user_config_dir(), "/tmp/conf");
  setenv("XDG_CONFIG_HOME", "relative/conf", 1);
  EXPECT_EQ(user_config_dir(), "/home/tester/.config");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(user_config_dir(), "/home/tester/.config");
  // When the variable was not set at the start, the unsetenv above has already restored that
  // state.
  if (saved_config) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST(IconPixels, RgbaRowsBecomeArgbWithRowPaddingSkipped) {
  // 2x2 RGBA with 4 padding bytes per row; then the same picture as opaque RGB.
  const std::uint8_t rgba[] = {250, 220, 80, 255, 1, 2, 3, 128, 0, 0, 0, 0,
                               10, 20, 30, 0, 40, 50, 60, 255, 9, 9, 9, 9};
  // The stride of 12 is two pixels of 4 bytes plus 4 bytes of padding. Alpha moves to the front
  // and the colours keep their values even where alpha is 128 or 0, so nothing is multiplied by
  // it.
  EXPECT_EQ(argb_from_rgba(rgba, 2, 2, 12, 4),
            (std::vector<std::uint8_t>{255, 250, 220, 80, 128, 1, 2, 3, 0, 10, 20, 30, 255, 40, 50, 60}));
  const std::uint8_t rgb[] = {250, 220, 80, 1, 2, 3, 0, 0, 10, 20, 30, 40, 50, 60, 0, 0};
  // Here a row is 2 x 3 bytes plus 2 of padding, giving 8. With three channels there is no alpha
  // to read, and every pixel gets 255.
  EXPECT_EQ(argb_from_rgba(rgb, 2, 2, 8, 3),
            (std::vector<std::uint8_t>{255, 250, 220, 80, 255, 1, 2, 3, 255, 10, 20, 30, 255, 40, 50, 60}));
}

// The page misses nothing emitted before it subscribed (the start-up regrouping may finish while the
// page loads), and a page that replaced it hears nothing until it subscribes itself.
TEST(HeldEvents, KeptUntilThePageListensToTheirNameThenPassStraight) {
  HeldEvents events;
  using Event = HeldEvents::Event;
  auto names = [](const std::vector<Event>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name + " " + e.payload_json);
    return out;
  };
  // A false result means the event was kept; true means the caller should deliver it now.
  EXPECT_FALSE(events.offer("chats-rebuilt", "null"));
  EXPECT_FALSE(events.offer("mail-arrived", "1"));
  EXPECT_FALSE(events.offer("mail-arrived", "2"));
  // Listening hands over the events kept under that name, oldest first, and leaves those of other
  // names waiting.
  EXPECT_EQ(names(events.listened("mail-arrived")), (std::vector<std::string>{"mail-arrived 1", "mail-arrived 2"}));
  EXPECT_TRUE(events.offer("mail-arrived", "3")) << "a name the page listens to passes straight";
  EXPECT_TRUE(events.listened("mail-arrived").empty()) << "nothing is handed over twice";
  EXPECT_FALSE(events.offer("tray-sync", "null"));
  EXPECT_EQ(names(events.listened("chats-rebuilt")), (std::vector<std::string>{"chats-rebuilt null"}));

  // Forgets which names were listened to but not the events still kept: mail-arrived is held
  // again, and tray-sync, offered before the change, is still there afterwards.
  events.page_replaced();
  EXPECT_FALSE(events.offer("mail-arrived", "4")) << "the new page has not subscribed yet";
  EXPECT_EQ(names(events.listened("mail-arrived")), (std::vector<std::string>{"mail-arrived 4"}));
  EXPECT_EQ(names(events.listened("tray-sync")), (std::vector<std::string>{"tray-sync null"}))
      << "kept across the new document until someone listens";
}

TEST(HeldEvents, KeepsOnlyTheNewestUpToItsLimit) {
  HeldEvents events(3);
  // Odd numbers go out as mail-arrived and even ones as sync-progress. The limit of 3 counts all
  // names together, so after five offers events 3, 4 and 5 remain: two of the first name and one
  // of the second.
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(events.offer(i % 2 ? "mail-arrived" : "sync-progress", std::to_string(i)));
  auto due = events.listened("mail-arrived");
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].payload_json, "3");
  EXPECT_EQ(due[1].payload_json, "5");
  ASSERT_EQ(events.listened("sync-progress").size(), 1u) << "event 2 was the oldest and went first";
}

// A device named renderD followed by a number decides the mode, while card0 alone does not. A
// forced value wins over the devices only if it is one of the two known words; an unknown or blank
// one leaves the choice to the device list.
TEST(DrawingMode, CompositesOnlyWithARenderNodeUnlessForced) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    Names devices;
    std::optional<std::string_view> forced;
    DrawingMode mode;
  } cases[] = {
      {"a GPU", {"by-path", "card0", "renderD128"}, std::nullopt, DrawingMode::kComposited},
      {"no /dev/dri (Xvfb, a container)", {}, std::nullopt, DrawingMode::kCpu},
      {"a display controller without a GPU", {"by-path", "card0"}, std::nullopt, DrawingMode::kCpu},
      {"forced on without a GPU", {}, "composited", DrawingMode::kComposited},
      {"forced off with a GPU", {"renderD128"}, "cpu", DrawingMode::kCpu},
      {"an unknown value is ignored", {"renderD129"}, "gl", DrawingMode::kComposited},
      {"a blank value is ignored", {}, "", DrawingMode::kCpu},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_drawing_mode(c.devices, c.forced).mode, c.mode) << c.what;
}

TEST(DrawingMode, ReadsTheDeviceFolderAndToleratesItsAbsence) {
  const auto folder = std::filesystem::path(::testing::TempDir()) / "drawing-mode-dri";
  std::filesystem::remove_all(folder);
  // A folder that does not exist gives an empty list and no exception, which leads to drawing on
  // the CPU.
  EXPECT_TRUE(device_names(folder).empty());
  std::filesystem::create_directories(folder);
  // Ordinary files are enough here, as the choice depends on names alone. Each temporary stream is
  // closed at the end of its statement, so both files exist before the folder is read.
  std::ofstream(folder / "card0").put('\n');
  std::ofstream(folder / "renderD128").put('\n');
  EXPECT_EQ(choose_drawing_mode(device_names(folder), std::nullopt).mode, DrawingMode::kComposited);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace wrenpost::desktop
