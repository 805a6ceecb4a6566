#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zevrin_secrets_manager_core::helpers {

// The host of `text` parsed as an absolute URL after the WHATWG URL rules, as
// far as host names need them: nothing when the text does not parse as an
// absolute URL or the URL has no host.
std::optional<std::string> url_host(std::string_view text);

}  // namespace zevrin_secrets_manager_core::helpers
