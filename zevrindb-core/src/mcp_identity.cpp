#include "zevrindb/core/mcp_identity.hpp"

#include <memory>

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zevrindb::core {
namespace {

constexpr std::size_t kMaxRawBytes = 512;

ZevrinDbError invalid(std::string message) { return errors::McpInvalidClientIdentity{std::move(message)}; }

bool is_dropped(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
      return true;
    default:
      break;
  }
  // Fillers that render as nothing yet are ordinary letters or symbols.
  if (c == 0x115F || c == 0x1160 || c == 0x2800 || c == 0x3164 || c == 0xFFA0) return true;
  return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

std::size_t grapheme_count(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    // ICU's data ships inside the library; without it count code points,
    // which never undercounts.
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  }
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  it->setText(u);
  std::size_t n = 0;
  for (std::int32_t pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) ++n;
  return n;
}

}  // namespace

std::expected<std::string, ZevrinDbError> sanitize_identity_field(std::string_view raw, std::string_view field,
                                                                  std::size_t max_chars) {
  if (raw.size() > kMaxRawBytes)
    return std::unexpected(invalid(fmt::format("{} exceeds {} bytes", field, kMaxRawBytes)));

  std::string out;
  out.reserve(raw.size());
  bool gap = true;  // set at the start, so leading white space vanishes
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw.data());
  const auto length = static_cast<std::int32_t>(raw.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      if (!gap) {
        out.push_back(' ');
        gap = true;
      }
      continue;
    }
    if (is_dropped(c)) continue;
    if (c == 0xFFFD) {
      out.append("\xEF\xBF\xBD");  // also stands for bytes that are not UTF-8
    } else {
      out.append(raw.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    gap = false;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  if (out.empty()) return out;

  if (grapheme_count(out) > max_chars) {
    return std::unexpected(invalid(fmt::format("{} exceeds {} characters", field, max_chars)));
  }
  return out;
}

std::expected<McpClientIdentity, ZevrinDbError> sanitize_client_identity(std::string_view client_name,
                                                                         std::string_view client_version) {
  auto name = sanitize_identity_field(client_name, "client_name", 40);
  if (!name) return std::unexpected(std::move(name.error()));
  if (name->empty()) return std::unexpected(invalid("client_name must contain visible characters"));
  auto version = sanitize_identity_field(client_version, "client_version", 20);
  if (!version) return std::unexpected(std::move(version.error()));
  return McpClientIdentity{std::move(*name), std::move(*version)};
}

}  // namespace zevrindb::core
