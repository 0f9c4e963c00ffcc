#pragma once
// The one error style of the program: a value, or the message text the page receives.
#include <expected>
#include <string>

namespace support {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected<std::string>(std::move(message)); }

}  // namespace support
