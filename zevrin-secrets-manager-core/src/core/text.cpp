#include "core/text.hpp"

#include <array>
#include <cstdint>

namespace zevrin_secrets_manager_core::core {
namespace {

bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Code points with the White_Space property, as UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace{
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

std::size_t leading_space(std::string_view text) {
  for (auto space : kWhiteSpace) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (auto space : kWhiteSpace) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  // Most texts start and end in a byte no white space starts or ends with.
  const auto plain = [](unsigned char c) { return c < 0x80 && c != ' ' && (c < '\t' || c > '\r'); };
  if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string lossy_utf8(ByteView bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t len = bytes.size();
  while (i < len) {
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      out.push_back(static_cast<char>(first));
      ++i;
      continue;
    }
    std::size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF)
      width = 2;
    else if (first >= 0xE0 && first <= 0xEF)
      width = 3;
    else if (first >= 0xF0 && first <= 0xF4)
      width = 4;
    bool second_ok = false;
    if (width != 0 && i + 1 < len) {
      const std::uint8_t second = bytes[i + 1];
      if (first == 0xE0)
        second_ok = second >= 0xA0 && second <= 0xBF;
      else if (first == 0xED)
        second_ok = second >= 0x80 && second <= 0x9F;
      else if (first == 0xF0)
        second_ok = second >= 0x90 && second <= 0xBF;
      else if (first == 0xF4)
        second_ok = second >= 0x80 && second <= 0x8F;
      else
        second_ok = continuation(second);
    }
    if (!second_ok) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t k = 2;
    while (k < width && i + k < len && continuation(bytes[i + k])) ++k;
    if (k < width) {
      out.append(kReplacement);
      i += k;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), width);
    i += width;
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string redact_proxy_text(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(text);
  const std::size_t colon = text.find(':', authority);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  std::string out(text.substr(0, colon + 1));
  out.append("****");
  out.append(text.substr(at));
  return out;
}

}  // namespace zevrin_secrets_manager_core::core
