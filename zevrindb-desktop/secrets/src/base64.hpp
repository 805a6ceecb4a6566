#pragma once

#include <optional>
#include <string_view>

#include "zevrindb/core/secret_string.hpp"

namespace zevrindb::desktop::base64 {

enum class Padding { Required, Forbidden };

// Standard alphabet; the output lives in a wiping buffer since the input is
// key or password material.
core::SecretString encode(std::string_view bytes);
// None for any character outside the alphabet, a wrong length, padding that
// breaks the rule, or non-zero bits left over in the last character.
std::optional<core::SecretString> decode(std::string_view text, Padding padding);

}  // namespace zevrindb::desktop::base64
