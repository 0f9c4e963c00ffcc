#pragma once
// Making signed UI packages: the archive, its embedded version record, the Ed25519 signature
// over the archive bytes and the manifest a hot UI hands to `apply_hotpatch`.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hotpatch/manifest.h"
#include "support/archive.h"
#include "support/result.h"

namespace ui_package {

namespace fs = std::filesystem;

// One archive member, stored with its path exactly as given (tests use hostile ones).
struct Entry {
  std::string path;
  support::TarEntryType type = support::TarEntryType::file;
  std::string data;         // file contents
  std::string link_target;  // symlink and hardlink entries
  std::int64_t mtime = 0;
};

Entry file(std::string path, std::string data);
Entry folder(std::string path);

// A gzip-compressed pax tar of the entries, in the order given.
support::Result<std::string> write_tar_gz(std::span<const Entry> entries);

// The package's own hotpatch.json: {"version":"…","minNative":"…"}.
std::string embedded_record(std::string_view version, std::string_view min_native);

// The members of a package made from a source folder: ui/ (all of it) and agent.js, which
// must hold ui/index.html; links and special files are refused.
support::Result<std::vector<Entry>> read_source_folder(const fs::path& source);

struct KeyPair {
  std::string seed_hex;    // 64 hex digits: the private key file's content
  std::string public_hex;  // 64 hex digits: what a build sets as VANTARO_HOTPATCH_PUBKEY
};

KeyPair generate_key_pair();
support::Result<KeyPair> key_pair_from_seed_hex(std::string_view seed_hex);
// The private key file: the seed's 64 hex digits, white space around them ignored.
support::Result<KeyPair> read_key_file(const fs::path& path);
// Written with mode 0600, refusing to replace an existing file.
support::Status write_key_file(const fs::path& path, const KeyPair& key);

// 128 hex digits: the detached Ed25519 signature of the message.
std::string sign_hex(std::string_view message, const KeyPair& key);

struct PackageRequest {
  std::string version;
  std::string min_native;
  std::string url;
};

struct Package {
  std::string archive;
  hotpatch::HotpatchManifest manifest;
};

// Adds hotpatch.json for the request to the entries (replacing one of the same path),
// archives them and signs the archive.
support::Result<Package> make_package(std::vector<Entry> entries, const PackageRequest& request, const KeyPair& key);

// The manifest as pretty JSON, members in their declared order.
std::string manifest_json(const hotpatch::HotpatchManifest& manifest);

}  // namespace ui_package
