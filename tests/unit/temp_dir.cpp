/*
 * Disk fixtures for tests. TempDir makes a uniquely named folder with mkdtemp and, on destruction,
 * grants owner permissions through the tree, then removes it all. SmallFileSystem mounts a sized
 * tmpfs over its own TempDir and records whether that worked. Its destructor detaches the mount
 * before the member TempDir's destructor deletes the folder.
 */
#include "temp_dir.h"

#include <stdlib.h>
#include <sys/mount.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantaro-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX part of tmpl's own buffer, so path_ gets the created name.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Every step reports into ec and nothing is rethrown, so destruction never throws.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

SmallFileSystem::SmallFileSystem(std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  // A failed mount, for example without privilege, leaves mounted_ false and the folder usable as
  // plain disk.
  mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH lets the unmount go ahead even if files inside are still open.
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void write_text(const std::filesystem::path& path, const std::string& text, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable)
    std::filesystem::permissions(path, std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testing_support
