/*
 * Checks how data_dir picks the data folder from an environment lookup and an optional portable
 * base, and how ensure_data_dirs builds the tree on disk. The choice is tested as a table of calls
 * in which a lambda stands in for the process environment. The disk tests work in a temporary
 * folder and look at modes, subfolders and error text.
 */
#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "secret/data_dir.h"
#include "support/temp_dir.h"

namespace wrenpost::secret {
namespace {
namespace fs = std::filesystem;

struct FolderCase {
  const char* what;
  std::map<std::string, std::string> env;
  // Base folder, not the final path: /opt/wp gives /opt/wp/data.
  std::optional<fs::path> portable;
  fs::path expected;
};

TEST(DataDirTest, ChoosesTheFirstRuleThatApplies) {
  const std::map<std::string, std::string> home{{"HOME", "/home/u"}};
  // Takes the case's variables by value and adds HOME. insert keeps a key that is already there,
  // so a case could bring its own HOME.
  auto with = [&](std::map<std::string, std::string> extra) {
    extra.insert(home.begin(), home.end());
    return extra;
  };
  const FolderCase cases[] = {
      {"override wins over everything", with({{"WRENPOST_DATA_DIR", "/d"}, {"APPDATA", "/a"}}), fs::path("/p"), "/d"},
      {"override keeps its spaces", with({{"WRENPOST_DATA_DIR", " /d "}}), {}, " /d "},
      {"blank override is ignored", with({{"WRENPOST_DATA_DIR", "  \t "}}), {}, "/home/u/.local/share/WrenPost"},
      {"empty override is ignored", with({{"WRENPOST_DATA_DIR", ""}}), {}, "/home/u/.local/share/WrenPost"},
      {"override that is not UTF-8 is ignored", with({{"WRENPOST_DATA_DIR", "/d\xff"}}), {},
       "/home/u/.local/share/WrenPost"},
      {"portable base", with({{"APPDATA", "/a"}, {"XDG_DATA_HOME", "/x"}}), fs::path("/opt/wp"), "/opt/wp/data"},
      {"APPDATA", with({{"APPDATA", "/a"}, {"XDG_DATA_HOME", "/x"}}), {}, "/a/WrenPost"},
      {"empty APPDATA is skipped", with({{"APPDATA", ""}, {"XDG_DATA_HOME", "/x"}}), {}, "/x/WrenPost"},
      {"XDG_DATA_HOME", with({{"XDG_DATA_HOME", "/x"}}), {}, "/x/WrenPost"},
      {"relative XDG_DATA_HOME is skipped", with({{"XDG_DATA_HOME", "x"}}), {}, "/home/u/.local/share/WrenPost"},
      {"relative APPDATA is skipped", with({{"APPDATA", "a"}}), {}, "/home/u/.local/share/WrenPost"},
      {"home", home, {}, "/home/u/.local/share/WrenPost"},
  };
  for (const auto& c : cases) {
    // An unset variable gives nullopt and an empty one gives "", so the cases can tell the two
    // apart.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(data_dir(c.portable, env), c.expected) << c.what;
  }
}

TEST(DataDirTest, WithoutAnyVariableUsesTheAccountsHomeNeverTheCurrentFolder) {
  // This lookup denies even HOME, so the path has to come from somewhere other than the variables.
  fs::path chosen = data_dir(std::nullopt, [](const char*) { return std::optional<std::string>(); });
  EXPECT_TRUE(chosen.is_absolute()) << chosen;
  EXPECT_EQ(chosen.filename(), "WrenPost");
}

TEST(DataDirTest, EnsureCreatesThePrivateTreeAndAcceptsAnExistingOne) {
  testing::TempDir tmp;
  fs::path dir = tmp / "nested/parent/WrenPost";
  ASSERT_TRUE(ensure_data_dirs(dir).ok());
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* sub : {"blobs", "attachments", "logs", "tmp"}) EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
  EXPECT_TRUE(ensure_data_dirs(dir).ok());
}

TEST(DataDirTest, EnsureReportsAFileInTheWayAndAnEmptyPath) {
  testing::TempDir tmp;
  // A plain file takes the name of one of the subfolders, so that folder cannot be made.
  testing::write_file(tmp / "WrenPost/logs", "not a folder");
  auto st = ensure_data_dirs(tmp / "WrenPost");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().display().find("logs"), std::string::npos) << st.error().display();
  EXPECT_FALSE(ensure_data_dirs({}).ok());
}

}  // namespace
}  // namespace wrenpost::secret
