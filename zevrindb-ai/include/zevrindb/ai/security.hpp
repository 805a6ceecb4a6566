#pragma once

// Checks applied to what a user or a request names before an AI provider is
// built or called.

#include <string_view>

namespace zevrindb::ai {

// Whether a factory of default_factory serves exactly this id (byte-equal, no
// trimming, no case folding); the empty id never.
bool is_supported_provider_id(std::string_view id);

}  // namespace zevrindb::ai
