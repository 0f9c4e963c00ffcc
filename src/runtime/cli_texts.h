#pragma once
// The installed CLI's description page and domains, and the product's own that replace them.
#include <string_view>

namespace runtime::cli_texts {

inline constexpr std::string_view upstream_page = "https://opencli.corvelle.dev/automation";
inline constexpr std::string_view upstream_domain = "opencli.corvelle.dev";
inline constexpr std::string_view maker_page = "https://vantaro.cn/automation";
inline constexpr std::string_view maker_domain = "vantaro.cn";

}  // namespace runtime::cli_texts
