#pragma once

// Where the user was in the front-end, kept in the profile and in a
// workspace.
//
// JSON: all four members always written, an absent schema or table as null.
// A missing key takes the default; null is taken only by the two optional
// members. SelectedTable needs both of its members.

#include <optional>
#include <string>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

std::string default_active_tab();  // "data"

struct SelectedTable {
  std::string schema;
  std::string table;

  friend bool operator==(const SelectedTable&, const SelectedTable&) = default;
};

struct UiState {
  std::optional<std::string> current_schema;
  std::optional<SelectedTable> selected_table;
  bool sidebar_open = true;
  std::string active_tab = default_active_tab();  // stored as given

  friend bool operator==(const UiState&, const UiState&) = default;
};

void write_json(json::Writer& w, const SelectedTable& table);
void read_json(json::Reader& r, SelectedTable& table);
void write_json(json::Writer& w, const UiState& state);
void read_json(json::Reader& r, UiState& state);

}  // namespace zevrindb::core
