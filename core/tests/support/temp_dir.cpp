/*
 * Creates and removes the tests' temporary folders and moves whole files in and out as raw bytes.
 * Failures to create, open or write throw, which ends the test at that point, while cleanup
 * ignores errors.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace wrenpost::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wrenpost-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failures without throwing, which a destructor must not do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has no parent, and there is nothing to create for it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::filesystem::path test_data_dir() { return WRENPOST_TEST_DATA_DIR; }
std::filesystem::path source_dir() { return WRENPOST_SOURCE_DIR; }

}  // namespace wrenpost::testing
