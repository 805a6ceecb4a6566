/*
 * Decides whether a storage key names a profile, a workspace, the legacy settings file, or a
 * stamped copy of one of these. A valid copy suffix is cut off first, and the rest is then judged
 * by its path segments.
 */
#include <algorithm>
#include <vector>

#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk {

namespace {

constexpr std::string_view kUnreadableMark = ".unreadable-";
constexpr std::string_view kLegacySettingsKey = "config/settings.json";

// The UTC stamp of a copy aside, "20250102T030405.678Z"; '#' is a digit.
bool is_copy_stamp(std::string_view stamp) {
  constexpr std::string_view kShape = "########T######.###Z";
  if (stamp.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool ok = kShape[i] == '#' ? (stamp[i] >= '0' && stamp[i] <= '9') : stamp[i] == kShape[i];
    if (!ok) return false;
  }
  return true;
}

// Empty parts are kept, so "a//b" gives "a", "" and "b", and the caller can refuse the empty one.
std::vector<std::string_view> segments(std::string_view key) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto slash = key.find('/');
    parts.push_back(key.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    key.remove_prefix(slash + 1);
  }
}

bool usable_segment(std::string_view segment) { return !segment.empty() && segment != "." && segment != ".."; }

}  // namespace

bool is_document_key(std::string_view key) {
  // "u/profile.json.unreadable-20250102T030405.678Z" is cut to "u/profile.json", whose two
  // segments pass below. A suffix with a malformed stamp refuses the whole key.
  if (const auto mark = key.rfind(kUnreadableMark); mark != std::string_view::npos) {
    if (!is_copy_stamp(key.substr(mark + kUnreadableMark.size()))) return false;
    key = key.substr(0, mark);
  }
  if (key == kLegacySettingsKey) return true;
  const auto parts = segments(key);
  if (!std::ranges::all_of(parts, usable_segment)) return false;
  if (parts.size() == 2) return parts[1] == "profile.json";
  if (parts.size() == 3) return parts[2] == "workspace.json";
  return false;
}

}  // namespace zevrindb::sdk
