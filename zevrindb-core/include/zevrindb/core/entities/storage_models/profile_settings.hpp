#pragma once

// The user's general preferences and the front-end's keyboard shortcuts.
//
// JSON: every member always written in declared order ("preset" as null when
// none). Reading takes an object or a positional array; a missing member
// takes its default, unknown keys are skipped, only "preset" takes null.
// Two members are held in range as they are read, never on write:
// connect_timeout within 1..300 and idle_timeout_minutes at most 1440.
// The shortcut keys are camel case ("queryTabNext"); a snake-case spelling is
// an unknown key.

#include <cstdint>
#include <optional>
#include <string>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

std::string default_theme();                    // "system"
std::string default_font_size();                // "medium"
std::string default_spacing();                  // "comfortable"
std::string default_border_radius();            // "medium"
std::string default_connection_tab_next();      // "mod+shift+]"
std::string default_connection_tab_previous();  // "mod+shift+["
std::string default_query_tab_next();           // "ctrl+tab"
std::string default_query_tab_previous();       // "ctrl+shift+tab"

inline constexpr std::uint32_t kMinConnectTimeoutSecs = 1;
inline constexpr std::uint32_t kMaxConnectTimeoutSecs = 300;
inline constexpr std::uint32_t kMaxIdleTimeoutMinutes = 1440;
// The query limits' ranges. The record keeps any value as read; the engine
// holds a stored value within them, and the settings route refuses a new one
// outside them rather than change it.
inline constexpr std::uint32_t kMinQueryTimeoutSecs = 5;
inline constexpr std::uint32_t kMaxQueryTimeoutSecs = 3600;
inline constexpr std::uint32_t kMinSelectLimit = 1;
// The query engine's row ceiling: no statement brings more rows.
inline constexpr std::uint32_t kMaxSelectLimit = 10'000;

// Key combinations in the front-end's notation, stored as given.
struct KeyboardShortcuts {
  std::string connection_tab_next = default_connection_tab_next();
  std::string connection_tab_previous = default_connection_tab_previous();
  std::string query_tab_next = default_query_tab_next();
  std::string query_tab_previous = default_query_tab_previous();

  friend bool operator==(const KeyboardShortcuts&, const KeyboardShortcuts&) = default;
};

struct ProfileSettings {
  std::string theme = default_theme();  // "light", "dark", "system"; others kept as given
  std::string font_size = default_font_size();
  std::string spacing = default_spacing();
  std::string border_radius = default_border_radius();
  std::uint32_t page_size = 50;
  std::uint32_t query_timeout = 30;    // seconds; the engine bounds it where it applies it
  std::uint32_t connect_timeout = 30;  // seconds
  bool read_only = false;
  std::uint32_t default_select_limit = 1000;
  bool disable_animations = false;
  std::optional<std::string> preset;        // colour preset; none or empty keeps the front-end's
  std::uint32_t idle_timeout_minutes = 10;  // 0: never lock
  KeyboardShortcuts keyboard_shortcuts;

  friend bool operator==(const ProfileSettings&, const ProfileSettings&) = default;
};

void write_json(json::Writer& w, const KeyboardShortcuts& shortcuts);
void read_json(json::Reader& r, KeyboardShortcuts& shortcuts);
void write_json(json::Writer& w, const ProfileSettings& settings);
void read_json(json::Reader& r, ProfileSettings& settings);

}  // namespace zevrindb::core
