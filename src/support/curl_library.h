#pragma once
// libcurl, loaded at run time, and owners of its handles; for the HTTP client only.
#include <curl/curl.h>

#include "platform/shared_library.h"
#include "support/handle.h"
#include "support/result.h"

namespace support {

// libcurl is loaded on the first client, not linked: a normal start then maps neither it nor
// the TLS, LDAP, SSH and RTMP libraries it needs (milliseconds before main, megabytes of
// relocated pages). The functions used, called only through this table:
#define VANTARO_CURL_FUNCTIONS(X)                                                                   \
  X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_getinfo) \
  X(curl_easy_strerror) X(curl_multi_init) X(curl_multi_cleanup) X(curl_multi_add_handle)              \
  X(curl_multi_remove_handle) X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_info_read)        \
  X(curl_multi_strerror) X(curl_share_init) X(curl_share_cleanup) X(curl_share_setopt)                \
  X(curl_share_strerror) X(curl_url) X(curl_url_cleanup) X(curl_url_set) X(curl_url_get) X(curl_free)

struct Curl {
  VANTARO_CURL_FUNCTIONS(VANTARO_FUNCTION_SLOT)
  template <class Visit>
  void each(Visit visit) {
    VANTARO_CURL_FUNCTIONS(VANTARO_FUNCTION_VISIT)
  }
};

// The table, or why libcurl could not be loaded; loads it on the first call.
const Result<Curl>& loaded_curl();

// Only where a client exists, so the library is loaded.
const Curl& libcurl();

void easy_cleanup(CURL* h) noexcept;
void multi_cleanup(CURLM* h) noexcept;
void share_cleanup(CURLSH* h) noexcept;
void url_cleanup(CURLU* h) noexcept;

using easy_handle = handle<CURL*, easy_cleanup>;
using multi_handle = handle<CURLM*, multi_cleanup>;
using share_handle = handle<CURLSH*, share_cleanup>;
using url_handle = handle<CURLU*, url_cleanup>;

}  // namespace support
