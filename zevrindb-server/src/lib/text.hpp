#pragma once

#include <string>
#include <string_view>

namespace zevrindb::server {

bool is_valid_utf8(std::string_view text) noexcept;

// Text with the Unicode white space removed from both ends.
std::string_view trim_unicode_space(std::string_view text) noexcept;

// Text with spaces and tabs (HTTP's optional white space) removed from both ends.
std::string_view trim_ascii_space(std::string_view text) noexcept;

// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace zevrindb::server
