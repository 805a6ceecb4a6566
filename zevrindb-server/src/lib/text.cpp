/*
 * Checks and normalises text byte by byte: UTF-8 validation, two ways of trimming, and lowercasing
 * that leaves non-ASCII bytes alone. The functions share no mutable state and don't call each
 * other. Both trims return views into the caller's buffer, which must outlive the result, while
 * lowercasing returns its own string.
 */
#include "text.hpp"

#include <array>

namespace zevrindb::server {
namespace {

// The encodings of the White_Space code points.
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Rejects a sequence cut off by the end of the text before its bytes are read: E2 82 alone
    // gives 0 + 2 >= 2.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Indexed by the continuation count, so C0 80 decodes to 0, below 0x80, and fails.
    if (cp < kMinimum[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

std::string_view trim_ascii_space(std::string_view text) noexcept {
  constexpr std::string_view kSpace = " \t";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // A kept character exists here, so the second search can't return npos; " ab\t" gives 2 - 1 + 1
  // = 2 characters.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
  bool changed = true;
  // Repeats until a pass strips nothing, since removing one space may expose another listed
  // earlier: for U+00A0 then a tab, the tab goes only on the second pass.
  while (changed && !text.empty()) {
    changed = false;
    for (auto space : kSpaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        changed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        changed = true;
      }
    }
  }
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Taking unsigned char keeps bytes from 0x80 up from reaching tolower as negative values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
  return out;
}

}  // namespace zevrindb::server
