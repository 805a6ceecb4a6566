#pragma once

#include <string>
#include <string_view>

#include "zevrin_secrets_manager_core/bytes.hpp"

namespace zevrin_secrets_manager_core::core {

// Without leading and trailing white space (the Unicode White_Space property).
std::string_view trim_unicode(std::string_view text);

// UTF-8 with every maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(ByteView bytes);

std::string ascii_upper(std::string_view text);

// A proxy text with the password of its user information masked, for error
// texts: "http://user:****@host:3128".
std::string redact_proxy_text(std::string_view text);

}  // namespace zevrin_secrets_manager_core::core
