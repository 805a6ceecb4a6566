#include <algorithm>
#include <cctype>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::core::logging {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A level name, or "off" (as Level::Error + 1, which no event reaches).
constexpr int kOff = static_cast<int>(Level::Error) + 1;

std::optional<int> parse_threshold(std::string_view text) {
  static constexpr std::pair<std::string_view, int> kNames[] = {
      {"trace", static_cast<int>(Level::Trace)}, {"debug", static_cast<int>(Level::Debug)},
      {"info", static_cast<int>(Level::Info)},   {"warn", static_cast<int>(Level::Warn)},
      {"error", static_cast<int>(Level::Error)}, {"off", kOff},
  };
  for (const auto& [name, threshold] : kNames) {
    if (equals_ignoring_case(text, name)) return threshold;
  }
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' || c == '-';
  });
}

bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  return target.size() == directive_target.size() || target.substr(directive_target.size()).starts_with("::");
}

}  // namespace

std::expected<Filter, std::string> Filter::parse(std::string_view text) {
  Filter filter;
  std::optional<Directive> bare;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const auto piece = trim(text.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;

    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (auto threshold = parse_threshold(piece)) {
        bare = Directive{"", *threshold};
      } else if (valid_target(piece)) {
        filter.directives_.push_back({std::string(piece), static_cast<int>(Level::Trace)});
      } else {
        return std::unexpected("invalid filter directive `" + std::string(piece) + "`");
      }
      continue;
    }
    const auto target = trim(piece.substr(0, eq));
    const auto level_text = trim(piece.substr(eq + 1));
    if (!valid_target(target)) {
      return std::unexpected("invalid target in filter directive `" + std::string(piece) + "`");
    }
    const auto threshold = parse_threshold(level_text);
    if (!threshold) {
      return std::unexpected("unknown level `" + std::string(level_text) + "` in filter directive `" +
                             std::string(piece) + "`");
    }
    filter.directives_.push_back({std::string(target), *threshold});
  }
  // Later directives for the same target replace earlier ones; longest target first.
  std::reverse(filter.directives_.begin(), filter.directives_.end());
  std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                   [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  if (bare) filter.directives_.push_back(*bare);
  return filter;
}

bool Filter::allows(Level level, std::string_view target) const noexcept {
  for (const auto& directive : directives_) {
    if (directive.target.empty() || covers(directive.target, target)) {
      return static_cast<int>(level) >= directive.threshold;
    }
  }
  return level == Level::Error;
}

std::optional<Level> Filter::most_verbose() const noexcept {
  int most = kOff;
  bool has_bare = false;
  for (const auto& directive : directives_) {
    has_bare = has_bare || directive.target.empty();
    most = std::min(most, directive.threshold);
  }
  if (!has_bare) most = std::min(most, static_cast<int>(Level::Error));
  if (most == kOff) return std::nullopt;
  return static_cast<Level>(most);
}

}  // namespace zevrindb::core::logging
