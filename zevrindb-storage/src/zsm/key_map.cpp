/*
 * Maps slash-separated storage keys to a record title plus attachment name and back, and
 * recognises throttling errors by their text. ZsmStorage parses a key before each read, write or
 * delete, while its listing rebuilds keys from what is stored and filters those by prefix.
 */
#include <algorithm>
#include <ranges>

#include "zevrindb/storage/zsm_storage.hpp"

namespace zevrindb::storage {
namespace {

constexpr std::string_view kTitlePrefix = "zevrindb:";
constexpr std::string_view kSystemScope = "_system";
constexpr std::string_view kWorkspacePrefix = "workspace-";
constexpr std::string_view kJsonSuffix = ".json";

// The views point into key, so its buffer must outlive them. Empty segments are kept: "a//b" gives
// three parts.
std::vector<std::string_view> segments(std::string_view key) {
  std::vector<std::string_view> parts;
  for (auto part : key | std::views::split('/')) parts.emplace_back(part.begin(), part.end());
  if (parts.empty()) parts.emplace_back();  // the empty key is one empty segment
  return parts;
}

std::string title_of(std::string_view scope) { return std::string(kTitlePrefix).append(scope); }

}  // namespace

ZsmLocation parse_key(std::string_view key) {
  const auto parts = segments(key);
  if (parts.size() == 3 && parts[2] == "workspace.json") {
    return {title_of(parts[0]), std::string(kWorkspacePrefix).append(parts[1]).append(kJsonSuffix)};
  }
  // Whatever follows "sessions/" maps to the same attachment; tested before the profile rule, so
  // "sessions/profile.json" lands here too.
  if (parts.size() == 2 && parts[0] == "sessions") return {title_of(kSystemScope), "sessions.json"};
  if (parts.size() == 2 && parts[1] == "profile.json") return {title_of(parts[0]), "profile.json"};
  if (parts.size() == 1) return {title_of(kSystemScope), std::string(key)};
  // Joining is one-way: "a/b/c" is stored as "b-c" and is listed as "a/b-c".
  std::string name;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) name += '-';
    name += parts[i];
  }
  return {title_of(parts[0]), std::move(name)};
}

std::string reconstruct_key(std::string_view title, std::string_view name) {
  std::string_view scope = title;
  const bool prefixed = title.starts_with(kTitlePrefix);
  if (prefixed) scope.remove_prefix(kTitlePrefix.size());
  if ((prefixed || title.size() < kTitlePrefix.size()) && scope == kSystemScope && name == "sessions.json") {
    return "sessions/active.json";
  }
  std::string key(scope);
  key += '/';
  if (name == "profile.json") return key.append(name);
  if (name.starts_with(kWorkspacePrefix) && name.size() >= kWorkspacePrefix.size() + kJsonSuffix.size() &&
      name.ends_with(kJsonSuffix)) {
    // For "workspace-7.json" the length is 16 - 10 - 5 = 1, giving id "7".
    const auto id = name.substr(kWorkspacePrefix.size(), name.size() - kWorkspacePrefix.size() - kJsonSuffix.size());
    return key.append(id).append("/workspace.json");
  }
  return key.append(name);
}

bool is_zsm_throttled(std::string_view error_text) {
  // Folds ASCII letters only, independent of locale, so "Throttled" matches too.
  std::string lowered(error_text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return lowered.find("throttled") != std::string::npos;
}

}  // namespace zevrindb::storage
