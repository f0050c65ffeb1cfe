#pragma once
// A fresh folder under the system temp folder, removed with everything in it when the object dies.
#include <filesystem>
#include <string>

namespace wrenpost::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Whole file as bytes / write bytes to a file (creating parent folders).
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Folder of the project's committed test data (core/tests/data).
std::filesystem::path test_data_dir();
// The project's source root.
std::filesystem::path source_dir();

}  // namespace wrenpost::testing
