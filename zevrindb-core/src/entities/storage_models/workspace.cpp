/*
 * Converts a workspace, with the scratchpads, cells and query tabs inside it, to and from JSON.
 * Each struct has one shape table that its write_json and read_json overloads both pass to the
 * record helpers, which keeps the two directions in step. The cell type is an enum and goes
 * through a spelling table instead, which wire_form uses as well. The tables follow the nesting of
 * the data: a workspace names its scratchpads, a scratchpad its cells, and a cell its type.
 */
#include "zevrindb/core/entities/storage_models/workspace.hpp"

#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/json/string_map.hpp"

namespace zevrindb::core {

namespace {

// No enumerator is named here, so the spellings pair with CellType by position. Reordering the
// enum or this list without the other would swap the meaning of stored cells, for example turning
// a saved markdown cell into SQL.
constexpr auto kCellTypes = json::enum_spellings<CellType>("CellType", "sql", "markdown");

// The last two entries carry required_in_array on top of skip_if_absent, a marker that the other
// optional fields in these tables do not have.
constexpr auto kCellShape =
    json::record("ScratchpadCell",                                                             //
                 json::required("id", &ScratchpadCell::id),                                    //
                 json::required("cell_type", &ScratchpadCell::cell_type),                      //
                 json::required("content", &ScratchpadCell::content),                          //
                 json::skip_if_absent("result", &ScratchpadCell::result).required_in_array(),  //
                 json::skip_if_absent("execution_time_ms", &ScratchpadCell::execution_time_ms).required_in_array());

constexpr auto kScratchpadShape = json::record("Scratchpad",                                           //
                                               json::required("id", &Scratchpad::id),                  //
                                               json::required("title", &Scratchpad::title),            //
                                               json::required("cells", &Scratchpad::cells),            //
                                               json::required("created_at", &Scratchpad::created_at),  //
                                               json::required("updated_at", &Scratchpad::updated_at));

// filePath is the one camelCase key in these tables, while its member is file_path. Spelling it
// like the others would stop it from matching tabs stored under the present key.
constexpr auto kQueryTabShape = json::record("QueryTab",                                     //
                                             json::required("id", &QueryTab::id),            //
                                             json::required("title", &QueryTab::title),      //
                                             json::required("content", &QueryTab::content),  //
                                             json::skip_if_absent("filePath", &QueryTab::file_path));

// None of these keys is marked required, unlike the ids and timestamps of a scratchpad.
constexpr auto kWorkspaceShape = json::record("Workspace",                                                     //
                                              json::defaulted("schema_version", &Workspace::schema_version),   //
                                              json::defaulted("version", &Workspace::version),                 //
                                              json::defaulted("scratchpads", &Workspace::scratchpads),         //
                                              json::defaulted("graph", &Workspace::graph),                     //
                                              json::skip_if_absent("query_editor", &Workspace::query_editor),  //
                                              json::skip_if_absent("ui_state", &Workspace::ui_state),          //
                                              json::skip_if_absent("query_tabs", &Workspace::query_tabs),      //
                                              json::skip_if_absent("ai", &Workspace::ai));

}  // namespace

// Looks in the same table as the JSON overloads below, so the text returned here and the spelling
// in stored documents cannot drift apart.
std::string_view wire_form(CellType type) noexcept { return kCellTypes[type]; }

void write_json(json::Writer& w, CellType type) { json::write_enum(w, type, kCellTypes); }
void read_json(json::Reader& r, CellType& type) { json::read_enum(r, type, kCellTypes); }
void write_json(json::Writer& w, const ScratchpadCell& cell) { json::write_record(w, cell, kCellShape); }
void read_json(json::Reader& r, ScratchpadCell& cell) { json::read_record(r, cell, kCellShape); }
void write_json(json::Writer& w, const Scratchpad& scratchpad) { json::write_record(w, scratchpad, kScratchpadShape); }
void read_json(json::Reader& r, Scratchpad& scratchpad) { json::read_record(r, scratchpad, kScratchpadShape); }
void write_json(json::Writer& w, const QueryTab& tab) { json::write_record(w, tab, kQueryTabShape); }
void read_json(json::Reader& r, QueryTab& tab) { json::read_record(r, tab, kQueryTabShape); }
void write_json(json::Writer& w, const Workspace& workspace) { json::write_record(w, workspace, kWorkspaceShape); }
void read_json(json::Reader& r, Workspace& workspace) { json::read_record(r, workspace, kWorkspaceShape); }

}  // namespace zevrindb::core
