/*
 * Chooses the data folder from the environment, the portable base or the home folder, and
 * separately creates it with its subfolders. data_dir only returns a path, which may be empty, and
 * creates nothing; ensure_data_dirs takes such a path and stops at the first step that fails.
 * Environment variables are read through the EnvLookup argument, so the rules can also run against
 * a made-up environment.
 */
#include "secret/data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "util/durable_file.h"

namespace wrenpost::secret {
namespace fs = std::filesystem;

namespace {

// The lead byte gives the length of a sequence and its first payload bits; each continuation byte
// adds six more.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // Refuses a sequence cut short by the end of the text, and keeps s[i + k] below in range.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. The bytes C0 80
    // decode to 0, below 0x80, so this overlong form is refused.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool is_blank(std::string_view s) {
  return s.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// A variable set to nothing counts as unset, so the next rule gets its turn.
std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::optional<fs::path> home_folder(const EnvLookup& env) {
  if (auto home = non_empty(env, "HOME")) return fs::path(*home);
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested.
  // pw_dir points into buf, hence the copy into a path.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

Status make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // Saved before is_directory can change errno. An existing folder is success; an existing regular
  // file of that name is an error.
  int err = errno;
  std::error_code ec;
  if (err == EEXIST && fs::is_directory(path, ec)) return {};
  return util::io_error("не удалось создать каталог", path, err);
}

}  // namespace

fs::path data_dir(const std::optional<fs::path>& portable_base, const EnvLookup& env) {
  if (auto v = env("WRENPOST_DATA_DIR"); v && is_valid_utf8(*v) && !is_blank(*v)) return fs::path(*v);
  if (portable_base) return *portable_base / "data";
  // A relative base would put the data under whatever folder the program was started from.
  for (const char* base : {"APPDATA", "XDG_DATA_HOME"})
    if (auto v = non_empty(env, base); v && fs::path(*v).is_absolute()) return fs::path(*v) / "WrenPost";
  if (auto home = home_folder(env)) return *home / ".local" / "share" / "WrenPost";
  return {};
}

fs::path data_dir(const std::optional<fs::path>& portable_base) {
  return data_dir(portable_base, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

Status ensure_data_dirs(const fs::path& data_dir) {
  if (data_dir.empty()) return Error("не удалось определить каталог данных: нет домашнего каталога");
  if (data_dir.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(data_dir.parent_path(), ec);
    if (ec) return util::io_error("не удалось создать каталог", data_dir.parent_path(), ec.value());
  }
  WP_TRY(make_folder(data_dir));
  // mkdir leaves the mode of an existing folder alone, so it is set separately.
  WP_TRY(util::make_private(data_dir, 0700));
  for (const char* sub : {"blobs", "attachments", "logs", "tmp"}) {
    WP_TRY(make_folder(data_dir / sub));
    WP_TRY(util::make_private(data_dir / sub, 0700));
  }
  // Written 0600 from the start, but a copy restored from elsewhere may be readable by others.
  return util::make_private(data_dir / "secrets.bin", 0600);
}

}  // namespace wrenpost::secret
