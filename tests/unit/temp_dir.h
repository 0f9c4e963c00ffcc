#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

namespace testing_support {

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// A tmpfs of a given size mounted on a fresh folder, unmounted at the end: a disk that fills.
// Mounting needs root (CI has it); elsewhere mounted() is false and the folder is plain.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(std::size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// Writes a file, creating parent folders; for fixtures.
void write_text(const std::filesystem::path& path, const std::string& text, bool executable = false);
std::string read_text(const std::filesystem::path& path);

}  // namespace testing_support
