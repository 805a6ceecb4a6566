#pragma once

// The configuration an AI provider is built from.

#include <string_view>

namespace zevrindb::ai {

// The model used when none is configured, by exact provider id; unknown ids
// get the OpenAI-compatible default.
std::string_view default_model(std::string_view provider) noexcept;

}  // namespace zevrindb::ai
