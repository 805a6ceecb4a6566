/*
 * Reads the error mode from the environment setting: from_value judges the text, and from_env
 * keeps its first answer for the whole process.
 */
#include "zevrindb/error_sanitize/sanitize_mode.hpp"

#include <cstdlib>
#include <string>

#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::error_sanitize {

SanitizeMode SanitizeMode::from_value(std::optional<std::string_view> value) {
  if (!value || !core::is_valid_utf8(*value)) return Sanitized;
  std::string word(core::trim_white_space(*value));
  for (char& c : word) {
    // ASCII letters only, independent of the locale: " FALSE " becomes "false" and gives
    // Sanitized, while "off" is not in the list and gives Raw.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (word.empty() || word == "0" || word == "no" || word == "false") return Sanitized;
  return Raw;
}

SanitizeMode SanitizeMode::from_env() {
  // A function-local static is initialised once, even under concurrent first calls.
  static const SanitizeMode mode = [] {
    const char* value = base::raw("ZEVRINDB_RAW_ERRORS");
    // A string_view must not be built from a null pointer, so an unset variable is passed as no
    // value.
    return from_value(value ? std::optional<std::string_view>(value) : std::nullopt);
  }();
  return mode;
}

}  // namespace zevrindb::error_sanitize
