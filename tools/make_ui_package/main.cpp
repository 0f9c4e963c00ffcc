// vantaro_ui_package: the maintainer's tool for signed UI packages.
//
//   vantaro_ui_package keygen KEY_FILE
//       Makes an Ed25519 key pair: writes the private seed to KEY_FILE (mode 0600, never
//       replacing a file) and the public key to KEY_FILE.pub, and prints the public key,
//       which a deployment builds in with -DVANTARO_HOTPATCH_PUBKEY=<it>.
//   vantaro_ui_package pubkey KEY_FILE
//       Prints the public key of a private key file.
//   vantaro_ui_package pack --src DIR --version V --min-native M --key KEY_FILE
//                           --out PACKAGE.tar.gz [--url URL]
//       Packs DIR's ui/ and agent.js with a generated hotpatch.json, writes the archive and
//       prints the manifest (version, url, sha256, signature, minNative) as JSON.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/fs.h"
#include "ui_package.h"

namespace {

int usage() {
  std::fputs(
      "usage: vantaro_ui_package keygen KEY_FILE\n"
      "       vantaro_ui_package pubkey KEY_FILE\n"
      "       vantaro_ui_package pack --src DIR --version V --min-native M --key KEY_FILE --out FILE.tar.gz [--url URL]\n",
      stderr);
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "vantaro_ui_package: %s\n", message.c_str());
  return 1;
}

int keygen(const std::string& key_file) {
  auto key = ui_package::generate_key_pair();
  if (auto st = ui_package::write_key_file(key_file, key); !st) return fail(st.error());
  if (auto st = support::write_file_atomic(key_file + ".pub", key.public_hex + "\n"); !st) return fail(key_file + ".pub: " + st.error());
  std::printf("%s\n", key.public_hex.c_str());
  return 0;
}

int pubkey(const std::string& key_file) {
  auto key = ui_package::read_key_file(key_file);
  if (!key) return fail(key.error());
  std::printf("%s\n", key->public_hex.c_str());
  return 0;
}

int pack(const std::vector<std::string>& args) {
  std::map<std::string, std::string> opts;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    static const char* known[] = {"--src", "--version", "--min-native", "--key", "--out", "--url"};
    if (std::find(std::begin(known), std::end(known), args[i]) == std::end(known) || i + 1 >= args.size()) return usage();
    opts[args[i]] = args[i + 1];
  }
  for (const char* required : {"--src", "--version", "--min-native", "--key", "--out"})
    if (!opts.contains(required)) return usage();

  auto key = ui_package::read_key_file(opts["--key"]);
  if (!key) return fail(key.error());
  auto entries = ui_package::read_source_folder(opts["--src"]);
  if (!entries) return fail(entries.error());
  auto package = ui_package::make_package(std::move(*entries),
                                          {.version = opts["--version"], .min_native = opts["--min-native"], .url = opts["--url"]}, *key);
  if (!package) return fail(package.error());
  if (auto st = support::write_file_atomic(opts["--out"], package->archive); !st) return fail(opts["--out"] + ": " + st.error());
  std::printf("%s\n", ui_package::manifest_json(package->manifest).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
  if (args.size() == 2 && args[0] == "pubkey") return pubkey(args[1]);
  if (!args.empty() && args[0] == "pack") return pack({args.begin() + 1, args.end()});
  return usage();
}
