#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zevrin_secrets_manager_core::utils {

// Nothing when the bytes are valid UTF-8; else "invalid utf-8 sequence of {n}
// bytes from index {i}" or "incomplete utf-8 byte sequence from index {i}".
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace zevrin_secrets_manager_core::utils
