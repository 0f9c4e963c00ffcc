/*
 * Builds signed UI packages. make_package drops any supplied hotpatch.json and appends a generated
 * one. It writes all entries with libarchive as a gzipped tar held in memory, then fills the
 * manifest with the archive's SHA-256 and an Ed25519 signature over the same bytes.
 * read_source_folder gathers the entries from disk, walking ui/ and then agent.js. Key files hold
 * only the 32-byte seed in hex. The public key is derived from that seed, and the expanded secret
 * key is wiped after each use.
 */
#include "ui_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fmt/format.h>

#include "support/crypto.h"
#include "support/fs.h"
#include "support/handle.h"
#include "support/hex.h"
#include "support/json.h"

namespace ui_package {

namespace {

void ensure_sodium() {
  // Fails only without a randomness source, where no key could be made safely.
  if (sodium_init() < 0) std::abort();
}

void free_archive(archive* a) noexcept { archive_write_free(a); }
void free_entry(archive_entry* e) noexcept { archive_entry_free(e); }
using archive_handle = support::handle<archive*, free_archive>;
using entry_handle = support::handle<archive_entry*, free_entry>;

// libarchive write callback: out is the std::string given to archive_write_open. Returning the
// full length tells libarchive every byte was taken.
la_ssize_t append_to_string(archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// Sets path, mtime and per-type mode. Links get their target, and only regular files get a size
// and data.
support::Status add_entry(archive* a, const Entry& item) {
  entry_handle e(archive_entry_new());
  archive_entry_set_pathname(e.get(), item.path.c_str());
  archive_entry_set_mtime(e.get(), item.mtime, 0);
  switch (item.type) {
    case support::TarEntryType::directory:
      archive_entry_set_filetype(e.get(), AE_IFDIR);
      archive_entry_set_perm(e.get(), 0755);
      break;
    case support::TarEntryType::symlink:
      archive_entry_set_filetype(e.get(), AE_IFLNK);
      archive_entry_set_perm(e.get(), 0777);
      archive_entry_set_symlink(e.get(), item.link_target.c_str());
      break;
    case support::TarEntryType::hardlink:
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_perm(e.get(), 0644);
      archive_entry_set_hardlink(e.get(), item.link_target.c_str());
      break;
    default:
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_perm(e.get(), 0644);
      archive_entry_set_size(e.get(), static_cast<la_int64_t>(item.data.size()));
      break;
  }
  // ARCHIVE_WARN and better count as success; only worse results fail the entry.
  if (archive_write_header(a, e.get()) < ARCHIVE_WARN)
    return support::fail(fmt::format("{}: {}", item.path, archive_error_string(a)));
  // An empty file writes no data block, and a short write is reported as an error.
  if (item.type == support::TarEntryType::file && !item.data.empty() &&
      archive_write_data(a, item.data.data(), item.data.size()) != static_cast<la_ssize_t>(item.data.size()))
    return support::fail(fmt::format("{}: {}", item.path, archive_error_string(a)));
  return {};
}

// Depth-first walk using lstat, so links are seen as links and rejected rather than followed.
// Paths are stored with '/' separators, and mtimes are kept in whole seconds.
support::Status collect(const fs::path& root, const fs::path& rel, std::vector<Entry>& out) {
  struct stat st{};
  fs::path full = root / rel;
  if (::lstat(full.c_str(), &st) != 0) return support::fail(fmt::format("{}: {}", rel.string(), support::errno_text(errno)));
  if (S_ISDIR(st.st_mode)) {
    // A folder's entry comes before its children, so extraction meets each parent first.
    out.push_back({rel.generic_string(), support::TarEntryType::directory, {}, {}, st.st_mtim.tv_sec});
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(full, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      names.push_back(it->path().filename());
    if (ec) return support::fail(fmt::format("{}: {}", rel.string(), ec.message()));
    // Children are sorted by name, so the archive order does not depend on the order of the
    // directory listing.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
      if (auto s = collect(root, rel / name, out); !s) return s;
    return {};
  }
  // The client skips links and special files, so a package must not depend on them.
  if (!S_ISREG(st.st_mode)) return support::fail(fmt::format("{}: not a regular file or folder", rel.string()));
  auto data = support::read_file(full);
  if (!data) return support::fail(fmt::format("{}: {}", rel.string(), data.error()));
  out.push_back({rel.generic_string(), support::TarEntryType::file, std::move(*data), {}, st.st_mtim.tv_sec});
  return {};
}

}  // namespace

// Builder for entries without disk metadata: mtime is 0.
Entry file(std::string path, std::string data) { return {std::move(path), support::TarEntryType::file, std::move(data), {}, 0}; }
Entry folder(std::string path) { return {std::move(path), support::TarEntryType::directory, {}, {}, 0}; }

support::Result<std::string> write_tar_gz(std::span<const Entry> entries) {
  std::string out;
  archive_handle a(archive_write_new());
  if (!a) return support::fail("archive_write_new failed");
  // restricted pax format with gzip. A last-block size of 1 keeps the final block unpadded.
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK || archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open(a.get(), &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK)
    return support::fail(archive_error_string(a.get()));
  for (const auto& item : entries)
    if (auto st = add_entry(a.get(), item); !st) return support::fail(st.error());
  // The gzip trailer is only flushed at close, so out is returned only after close succeeds.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return support::fail(archive_error_string(a.get()));
  return out;
}

// Key order is fixed: version "1.2" with minNative "3" gives {"version":"1.2","minNative":"3"}.
std::string embedded_record(std::string_view version, std::string_view min_native) {
  support::ordered_json record = support::ordered_json::object();
  record["version"] = std::string(version);
  record["minNative"] = std::string(min_native);
  return support::dump_compact(record);
}

support::Result<std::vector<Entry>> read_source_folder(const fs::path& source) {
  std::error_code ec;
  // symlink_status means a symlinked index.html or agent.js counts as missing. An error in ec also
  // yields "not a regular file".
  if (!fs::is_regular_file(fs::symlink_status(source / "ui" / "index.html", ec)))
    return support::fail(fmt::format("{}: ui/index.html is missing", source.string()));
  if (!fs::is_regular_file(fs::symlink_status(source / "agent.js", ec)))
    return support::fail(fmt::format("{}: agent.js is missing", source.string()));
  std::vector<Entry> out;
  if (auto st = collect(source, "ui", out); !st) return support::fail(st.error());
  if (auto st = collect(source, "agent.js", out); !st) return support::fail(st.error());
  return out;
}

KeyPair generate_key_pair() {
  ensure_sodium();
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
  randombytes_buf(seed.data(), seed.size());
  // The seed is exactly crypto_sign_SEEDBYTES long, so this call cannot fail and *pair is always
  // set.
  auto pair = key_pair_from_seed_hex(support::hex_encode(seed));
  // Only the raw seed is wiped here; its hex form stays in the returned KeyPair.
  sodium_memzero(seed.data(), seed.size());
  return *pair;
}

support::Result<KeyPair> key_pair_from_seed_hex(std::string_view seed_hex) {
  ensure_sodium();
  auto seed = support::hex_decode(seed_hex);
  if (!seed) return support::fail(seed.error());
  // Any other length fails, for example 31 bytes from 62 hex digits.
  if (seed->size() != crypto_sign_SEEDBYTES) return support::fail("an Ed25519 private key is a 32-byte seed (64 hex digits)");
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed->data());
  // Only pk is needed; the expanded secret key is cleared before returning.
  sodium_memzero(sk.data(), sk.size());
  return KeyPair{support::hex_encode(*seed), support::hex_encode(pk)};
}

support::Result<KeyPair> read_key_file(const fs::path& path) {
  auto text = support::read_file(path);
  if (!text) return support::fail(fmt::format("{}: {}", path.string(), text.error()));
  constexpr std::string_view white = " \t\r\n";
  std::string_view t = *text;
  // Spaces, tabs, CR and LF are trimmed at both ends, so the trailing newline that write_key_file
  // adds reads back cleanly. All-whitespace text trims to empty and then fails in hex decoding.
  t.remove_prefix(std::min(t.find_first_not_of(white), t.size()));
  t = t.substr(0, t.find_last_not_of(white) + 1);
  auto key = key_pair_from_seed_hex(t);
  if (!key) return support::fail(fmt::format("{}: {}", path.string(), key.error()));
  return key;
}

support::Status write_key_file(const fs::path& path, const KeyPair& key) {
  // O_EXCL refuses an existing file, so a key is never replaced, and mode 0600 limits it to the
  // owner.
  support::unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return support::fail(fmt::format("{}: {}", path.string(), support::errno_text(errno)));
  std::string text = key.seed_hex + "\n";
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return support::fail(fmt::format("{}: {}", path.string(), support::errno_text(errno)));
  return {};
}

// The secret key is rebuilt from the seed on each call; key.seed_hex must be a valid seed, as in
// KeyPairs made by this file. The 64-byte detached signature comes back as 128 hex digits.
std::string sign_hex(std::string_view message, const KeyPair& key) {
  ensure_sodium();
  auto seed = support::hex_decode(key.seed_hex);
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed->data());
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
  sodium_memzero(sk.data(), sk.size());
  return support::hex_encode(sig);
}

support::Result<Package> make_package(std::vector<Entry> entries, const PackageRequest& request, const KeyPair& key) {
  // Only the generated record may be named hotpatch.json, and it is appended last.
  std::erase_if(entries, [](const Entry& e) { return e.path == "hotpatch.json"; });
  Entry record = file("hotpatch.json", embedded_record(request.version, request.min_native));
  // The record takes the first entry's mtime; with read_source_folder that is the ui folder's
  // time.
  if (!entries.empty()) record.mtime = entries.front().mtime;
  entries.push_back(std::move(record));
  auto archive = write_tar_gz(entries);
  if (!archive) return support::fail(archive.error());
  Package p;
  p.manifest.version = request.version;
  p.manifest.url = request.url;
  // Hash and signature both cover exactly the archive bytes that main writes to disk.
  p.manifest.sha256 = support::sha256_hex(*archive);
  p.manifest.signature = sign_hex(*archive, key);
  p.manifest.min_native = request.min_native;
  p.archive = std::move(*archive);
  return p;
}

std::string manifest_json(const hotpatch::HotpatchManifest& m) {
  support::ordered_json out = support::ordered_json::object();
  out["version"] = m.version;
  out["url"] = m.url;
  out["sha256"] = m.sha256;
  out["signature"] = m.signature;
  out["minNative"] = m.min_native;
  // Two-space indent in insertion order; invalid UTF-8 in any field is replaced instead of causing
  // a failure.
  return out.dump(2, ' ', false, support::ordered_json::error_handler_t::replace);
}

}  // namespace ui_package
