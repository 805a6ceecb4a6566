#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/custom_error.hpp"

namespace zevrin_secrets_manager_core::custom_error {

// The display text of a JSON error without the library's "[json.exception...]"
// prefix; a parse position becomes "{text} at line {} column {}". The excerpt of
// the input that the parser quotes is dropped: it may hold a key.
std::string json_error_text(const nlohmann::json::exception& error);

// Malformed text becomes SerializationError; a value that does not fit the
// expected shape (missing member, wrong type, unknown name) DeserializationError.
ZSMRError from_json_error(const nlohmann::json::exception& error);

}  // namespace zevrin_secrets_manager_core::custom_error
