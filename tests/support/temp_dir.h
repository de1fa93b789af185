#pragma once
// A fresh directory under the system's temporary directory, removed with everything in it when the
// object goes, even where a test took its own permissions away.
#include <filesystem>
#include <string>
#include <string_view>

namespace corvane::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "corvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace corvane::testing
