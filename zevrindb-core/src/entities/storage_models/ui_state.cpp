/*
 * Ties the stored UI state and its selected table to JSON through two shape tables, each used by
 * both the write and the read overload of its type. The overloads hold no logic of their own, so a
 * change to a key or its rule is made in the table and reaches both directions.
 */
#include "zevrindb/core/entities/storage_models/ui_state.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kSelectedTableShape = json::record("SelectedTable",                                   //
                                                  json::required("schema", &SelectedTable::schema),  //
                                                  json::required("table", &SelectedTable::table));

// The first two keys follow the nullable rule and the last two the defaulted one, so moving a
// field between them changes which stored documents fit.
constexpr auto kUiStateShape = json::record("UiState",                                                   //
                                            json::nullable("current_schema", &UiState::current_schema),  //
                                            json::nullable("selected_table", &UiState::selected_table),  //
                                            json::defaulted("sidebar_open", &UiState::sidebar_open),     //
                                            json::defaulted("active_tab", &UiState::active_tab));

}  // namespace

std::string default_active_tab() { return "data"; }

void write_json(json::Writer& w, const SelectedTable& table) { json::write_record(w, table, kSelectedTableShape); }
void read_json(json::Reader& r, SelectedTable& table) { json::read_record(r, table, kSelectedTableShape); }
void write_json(json::Writer& w, const UiState& state) { json::write_record(w, state, kUiStateShape); }
void read_json(json::Reader& r, UiState& state) { json::read_record(r, state, kUiStateShape); }

}  // namespace zevrindb::core
