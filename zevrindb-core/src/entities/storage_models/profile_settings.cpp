/*
 * Maps the profile settings and keyboard shortcuts to and from JSON and supplies the default texts
 * for both. Reading and writing share one shape per type. The two timeouts with fixed limits go
 * through clamping codecs instead of the plain number handling, which ties their JSON values to
 * the ranges named in the codec types.
 */
#include "zevrindb/core/entities/storage_models/profile_settings.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

using ConnectTimeoutCodec = json::ClampedCodec<std::uint32_t, kMinConnectTimeoutSecs, kMaxConnectTimeoutSecs>;
using IdleTimeoutCodec = json::ClampedCodec<std::uint32_t, 0, kMaxIdleTimeoutMinutes>;

// These keys are in camel case, unlike the snake case of the settings around them. Renaming one to
// match would stop shortcuts already saved under the old key from being found.
constexpr auto kShortcutsShape =
    json::record("KeyboardShortcuts",                                                                    //
                 json::defaulted("connectionTabNext", &KeyboardShortcuts::connection_tab_next),          //
                 json::defaulted("connectionTabPrevious", &KeyboardShortcuts::connection_tab_previous),  //
                 json::defaulted("queryTabNext", &KeyboardShortcuts::query_tab_next),                    //
                 json::defaulted("queryTabPrevious", &KeyboardShortcuts::query_tab_previous));

// connect_timeout and idle_timeout_minutes are the two clamped members; query_timeout has no such
// limit here. The idle range starts at 0, so zero is a valid value, while connect_timeout has a
// minimum constant of its own. preset is the one nullable member.
constexpr auto kProfileSettingsShape =
    json::record("ProfileSettings",                                                                                  //
                 json::defaulted("theme", &ProfileSettings::theme),                                                  //
                 json::defaulted("font_size", &ProfileSettings::font_size),                                          //
                 json::defaulted("spacing", &ProfileSettings::spacing),                                              //
                 json::defaulted("border_radius", &ProfileSettings::border_radius),                                  //
                 json::defaulted("page_size", &ProfileSettings::page_size),                                          //
                 json::defaulted("query_timeout", &ProfileSettings::query_timeout),                                  //
                 json::defaulted<ConnectTimeoutCodec>("connect_timeout", &ProfileSettings::connect_timeout),         //
                 json::defaulted("read_only", &ProfileSettings::read_only),                                          //
                 json::defaulted("default_select_limit", &ProfileSettings::default_select_limit),                    //
                 json::defaulted("disable_animations", &ProfileSettings::disable_animations),                        //
                 json::nullable("preset", &ProfileSettings::preset),                                                 //
                 json::defaulted<IdleTimeoutCodec>("idle_timeout_minutes", &ProfileSettings::idle_timeout_minutes),  //
                 json::defaulted("keyboard_shortcuts", &ProfileSettings::keyboard_shortcuts));

}  // namespace

// This text and the ones below are values in the saved format, not labels for display, so changing
// one changes what the JSON holds for a default profile.
std::string default_theme() { return "system"; }
std::string default_font_size() { return "medium"; }
std::string default_spacing() { return "comfortable"; }
std::string default_border_radius() { return "medium"; }
// Keys are joined with plus signs. The connection shortcuts differ only in the bracket, and the
// query tab pair only in the added shift.
std::string default_connection_tab_next() { return "mod+shift+]"; }
std::string default_connection_tab_previous() { return "mod+shift+["; }
std::string default_query_tab_next() { return "ctrl+tab"; }
std::string default_query_tab_previous() { return "ctrl+shift+tab"; }

void write_json(json::Writer& w, const KeyboardShortcuts& shortcuts) {
  json::write_record(w, shortcuts, kShortcutsShape);
}
void read_json(json::Reader& r, KeyboardShortcuts& shortcuts) { json::read_record(r, shortcuts, kShortcutsShape); }
void write_json(json::Writer& w, const ProfileSettings& settings) {
  json::write_record(w, settings, kProfileSettingsShape);
}
// Range limits are applied by the codecs in the shape, so nothing is checked again after the read.
void read_json(json::Reader& r, ProfileSettings& settings) { json::read_record(r, settings, kProfileSettingsShape); }

}  // namespace zevrindb::core
