/*
 * Builds in-memory fixtures for the provisioning tests and restores the process state they change.
 * One libarchive writer makes plain tar, gzip-compressed tar and bare gzip bytes, and sri_of
 * hashes the result. serve_build puts a tarball and a one-version package document on a loopback
 * server; the document carries the tarball's absolute URL and integrity, so the code under test
 * can fetch it and verify it. ProvisionApp wraps a FakeApp with a ProvisionLock registered and
 * reads back its runtime-progress events. NoProxyEnv and FileSizeLimit change process-wide state
 * (environment variables, RLIMIT_FSIZE and the SIGXFSZ disposition) while they live and put it
 * back in their destructors.
 */
#include "runtime_provision_test_util.h"

#include <archive.h>
#include <archive_entry.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <stdexcept>

#include "runtime/provision.h"
#include "support/crypto.h"

namespace testing_support {
namespace {

// Owns the libarchive write handle and frees it on every exit, including when check throws. check
// treats any code other than ARCHIVE_OK, warnings included, as failure and throws libarchive's
// message, or fixed text when libarchive has none.
struct WriteArchive {
  archive* a = archive_write_new();
  ~WriteArchive() { archive_write_free(a); }
  void check(int rc) const {
    if (rc != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a) ? archive_error_string(a) : "archive error");
  }
};

// Raw format stores one entry's data with no header, so raw plus gzip yields plain gzip of the
// bytes; otherwise entries are written as ustar.
std::string write_archive(bool raw, bool gzip, const std::vector<TarFile>& files) {
  WriteArchive w;
  w.check(raw ? archive_write_set_format_raw(w.a) : archive_write_set_format_ustar(w.a));
  if (gzip) w.check(archive_write_add_filter_gzip(w.a));
  // The memory writer fills a fixed buffer and does not grow it, so room is sized up front: 1 MiB
  // plus each file's size plus 1024 bytes per file. For one 10-byte file that is 1048576 + 10 +
  // 1024 = 1049610 bytes.
  std::size_t room = std::size_t{1} << 20;
  for (const auto& f : files) room += f.content.size() + 1024;
  std::string out(room, '\0');
  std::size_t used = 0;
  // used receives the count of bytes written so far. The tar end blocks and the gzip trailer are
  // flushed only by archive_write_close, so the resize must come after it.
  w.check(archive_write_open_memory(w.a, out.data(), out.size(), &used));
  for (const auto& f : files) {
    // The custom deleter frees the entry even when check throws partway through.
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), f.path.c_str());
    // Every entry is a regular file with mode 0755, so package/bin/bun unpacks executable. The
    // size goes into the ustar header, so it must be set before archive_write_header, and a short
    // data write counts as failure.
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0755);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(f.content.size()));
    w.check(archive_write_header(w.a, e.get()));
    if (archive_write_data(w.a, f.content.data(), f.content.size()) != static_cast<la_ssize_t>(f.content.size()))
      throw std::runtime_error("archive_write_data");
  }
  w.check(archive_write_close(w.a));
  out.resize(used);
  return out;
}

}  // namespace

std::string make_tar_gz(const std::vector<TarFile>& files) { return write_archive(false, true, files); }

std::string make_tar(const std::vector<TarFile>& files) { return write_archive(false, false, files); }

// In raw format the single entry's name is not stored, so "data" never appears in the output.
std::string gzip_bytes(const std::string& bytes) { return write_archive(true, true, {{"data", bytes}}); }

// The base64 encodes the raw digest bytes, not a hex string, in the "sha512-…" form of an npm
// dist.integrity value.
std::string sri_of(const std::string& body) {
  auto digest = support::sha512(body);
  return "sha512-" + support::base64_encode(digest);
}

std::string upstream_managed_chrome() {
  return "\"use strict\";\n"
         "const AUTOMATION_PAGE = \"https://opencli.corvelle.dev/automation\";\n"
         "const OWN_HOSTS = [\"opencli.corvelle.dev\", \"www.opencli.corvelle.dev\"];\n"
         "module.exports = { AUTOMATION_PAGE, OWN_HOSTS };\n";
}

// --version prints 1.3.14 and exits with version_exit, which lets a test make the version check
// fail. "add" appends (never truncates) one arg= line per argument, then the folder, five
// environment variables and whether stdin yielded a line to add.log, so repeated runs accumulate.
// It then creates main.js and managed-chrome.js. The quoted 'JS' heredoc keeps $ and backticks in
// that text unexpanded. Any other first argument exits 2.
std::string fake_bun_script(int version_exit) {
  return "#!/bin/sh\n"
         "if [ \"$1\" = --version ]; then echo 1.3.14; exit " + std::to_string(version_exit) + "; fi\n"
         "if [ \"$1\" = add ]; then\n"
         "  { for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
         "    printf 'cwd=%s\\n' \"$PWD\"\n"
         "    printf 'BUN_CONFIG_REGISTRY=%s\\n' \"$BUN_CONFIG_REGISTRY\"\n"
         "    printf 'BUN_INSTALL=%s\\n' \"$BUN_INSTALL\"\n"
         "    printf 'PATH=%s\\n' \"$PATH\"\n"
         "    printf 'OPENCLI_WINDOW=%s\\n' \"$OPENCLI_WINDOW\"\n"
         "    printf 'CORVELLE_SITE_SESSION=%s\\n' \"$CORVELLE_SITE_SESSION\"\n"
         "    if read -r line; then printf 'stdin=open\\n'; else printf 'stdin=closed\\n'; fi\n"
         "  } >> add.log\n"
         "  d=node_modules/@hollisfen/opencli/dist/src\n"
         "  mkdir -p \"$d/browser\"\n"
         "  printf 'console.log(\"[]\");\\n' > \"$d/main.js\"\n"
         "  cat > \"$d/browser/managed-chrome.js\" <<'JS'\n" +
         upstream_managed_chrome() +
         "JS\n"
         "  echo 'installed'\n"
         "  exit 0\n"
         "fi\n"
         "exit 2\n";
}

// Entries sit under "package/", as in npm tarballs; write_archive's 0755 mode keeps bin/bun
// executable.
std::string bun_package(const std::string& bun_script) {
  return make_tar_gz({{"package/package.json", "{\"name\":\"@oven/bun-test\",\"version\":\"1.3.14\"}\n"},
                      {"package/bin/bun", bun_script}});
}

// %2f stands for the scope's slash, so the scoped name travels as one path segment.
std::string metadata_path(const std::string& platform) { return "/@oven%2fbun-" + platform; }

// The resulting document has the shape {"versions":{v:{"version":v,"dist":dist}}}, with exactly
// one version.
std::string package_doc(const std::string& version, const support::json& dist) {
  return support::json{{"versions", {{version, {{"version", version}, {"dist", dist}}}}}}.dump();
}

// For platform "p" and version "1.3.14" this gives "/@oven/bun-p/-/bun-p-1.3.14.tgz".
std::string tarball_path(const std::string& platform, const std::string& version) {
  return "/@oven/bun-" + platform + "/-/bun-" + platform + "-" + version + ".tgz";
}

void serve_build(LoopbackHttp& server, const std::string& platform, const std::string& version,
                 const std::string& tarball) {
  // The integrity is computed over exactly the bytes served at the tarball route. The tarball URL
  // is absolute on the same server, so the metadata leads straight back to it.
  const support::json dist = {{"integrity", sri_of(tarball)}, {"tarball", server.url(tarball_path(platform, version))}};
  server.route(metadata_path(platform), Reply::text(package_doc(version, dist)));
  server.route(tarball_path(platform, version), Reply::text(tarball));
}

// Only the registry varies; the versions match the ones fake_bun_script and bun_package report.
runtime::RuntimeManifest manifest_for(const std::string& registry) {
  return {.bun_version = "1.3.14",
          .opencli_pkg = "@hollisfen/opencli",
          .opencli_version = "npm:corvelle-opencli@1.0.28",
          .registry = registry};
}

// paths comes from the same data folder as the app. A false return from manage means the lock
// could not be registered, and that aborts the fixture.
ProvisionApp::ProvisionApp(std::filesystem::path data_dir) : app(data_dir), paths(runtime::paths_under(data_dir)) {
  if (!app.states().manage(std::make_shared<runtime::ProvisionLock>())) throw std::runtime_error("manage ProvisionLock");
}

// The payloads are taken from the event texts rather than re-serialized, so member order stays
// exactly as emitted.
std::vector<std::string> ProvisionApp::progress() const {
  std::vector<std::string> out;
  // As sent: members in the order the page receives them.
  const std::string prefix = "runtime-progress ";
  for (const auto& text : app.event_texts())
    if (text.starts_with(prefix)) out.push_back(text.substr(prefix.size()));
  return out;
}

// Each event becomes step:percent, with the message inserted for download steps: start at 0 gives
// "start:0", and download with message m at 40 gives "download:m:40". at() throws on a missing
// key, which fails the calling test.
std::vector<std::string> ProvisionApp::steps() const {
  std::vector<std::string> out;
  for (const auto& [name, payload] : app.events()) {
    if (name != "runtime-progress") continue;
    std::string step = payload.at("step").get<std::string>();
    if (step == "download") step += ":" + payload.at("message").get<std::string>();
    out.push_back(step + ":" + std::to_string(payload.at("percent").get<unsigned>()));
  }
  return out;
}

// Both spellings of each of the eight variables are saved, with nullopt marking one that was
// absent, and then unset.
NoProxyEnv::NoProxyEnv() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
}

// Only variables that had a value are set again; absent ones are left as they are now.
NoProxyEnv::~NoProxyEnv() {
  for (const auto& [name, value] : saved_)
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
}

// Only the soft limit is lowered, so the unchanged hard limit lets the destructor raise it back.
// SIGXFSZ is ignored before the limit drops, so an oversized write fails with EFBIG instead of
// killing the test process.
FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("getrlimit");
  old_soft_ = lim.rlim_cur;
  lim.rlim_cur = bytes;
  old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) throw std::runtime_error("setrlimit");
}

// Failures here are ignored; the old soft limit and the previous signal handler are put back in
// that order.
FileSizeLimit::~FileSizeLimit() {
  rlimit lim{};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  lim.rlim_cur = old_soft_;
  ::setrlimit(RLIMIT_FSIZE, &lim);
  std::signal(SIGXFSZ, old_handler_);
}

// Each request counts, repeats included, so a test can tell how many times a tarball was actually
// fetched.
std::size_t tarball_requests(const LoopbackHttp& server) {
  std::size_t n = 0;
  for (const auto& r : server.requests())
    if (r.path.ends_with(".tgz")) ++n;
  return n;
}

}  // namespace testing_support
