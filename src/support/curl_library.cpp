/*
 * Loads libcurl's function table on first use through platform::loaded_functions, passing
 * init_curl so that curl_global_init comes before any other call, and supplies the cleanup
 * functions the handle owners call through that table.
 */
#include "support/curl_library.h"

namespace support {
namespace {

Status init_curl(const Curl& api) {
  // Before any other call, once for the process, as libcurl asks.
  if (CURLcode code = api.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) return fail(api.curl_easy_strerror(code));
  return {};
}

}  // namespace

const Result<Curl>& loaded_curl() { return platform::loaded_functions<Curl>("libcurl.so.4", "libcurl", init_curl); }

const Curl& libcurl() { return *loaded_curl(); }

void easy_cleanup(CURL* h) noexcept { libcurl().curl_easy_cleanup(h); }
void multi_cleanup(CURLM* h) noexcept { libcurl().curl_multi_cleanup(h); }
void share_cleanup(CURLSH* h) noexcept { libcurl().curl_share_cleanup(h); }
void url_cleanup(CURLU* h) noexcept { libcurl().curl_url_cleanup(h); }

}  // namespace support
