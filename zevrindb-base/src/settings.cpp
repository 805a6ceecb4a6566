
#include <cstdlib>

#include "zevrindb/base/settings.hpp"

namespace zevrindb::base {

namespace {

constexpr std::size_t kDescriptionColumn = 25;
constexpr std::size_t kLineWidth = 80;

// `text` from the description column on, broken between words before the line width.
void append_wrapped(std::string& out, std::string_view text) {
  std::size_t column = kDescriptionColumn;
  bool first = true;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    if (!first && column + 1 + word.size() > kLineWidth) {
      out += '\n';
      out.append(kDescriptionColumn, ' ');
      column = kDescriptionColumn;
      first = true;
    }
    if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  }
  out += '\n';
}

}  // namespace

std::optional<Setting> Setting::named(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(detail::kSettings); ++i) {
    if (detail::kSettings[i].name == name) return Setting(Index{}, i);
  }
  return std::nullopt;
}

std::span<const SettingInfo> all_settings() noexcept { return detail::kSettings; }

const char* raw(Setting setting) noexcept {
  // The table's names are literals, so each is terminated.
  return std::getenv(setting.name().data());
}

std::optional<std::string> value(Setting setting) {
  const char* text = raw(setting);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> non_empty(Setting setting) {
  const char* text = raw(setting);
  if (text == nullptr || *text == '\0') return std::nullopt;
  return std::string(text);
}

std::string settings_help() {
  std::string out;
  out.reserve(std::size(detail::kSettings) * 80);
  for (const SettingInfo& info : detail::kSettings) {
    if (info.with_above) continue;
    if (!info.help.empty()) {
      out += info.help;
      continue;
    }
    out += "  ";
    out += info.name;
    if (info.name.size() + 3 > kDescriptionColumn) {
      out += '\n';
      out.append(kDescriptionColumn, ' ');
    } else {
      out.append(kDescriptionColumn - 2 - info.name.size(), ' ');
    }
    std::string text(info.description);
    if (!info.fallback.empty()) {
      text += " (default ";
      text += info.fallback;
      text += ')';
    }
    append_wrapped(out, text);
  }
  return out;
}

}  // namespace zevrindb::base
