#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace support {

// Decodes a standard Brotli stream (RFC 7932); none when the stream is corrupt or truncated.
std::optional<std::string> brotli_decode(std::string_view stream);

}  // namespace support
