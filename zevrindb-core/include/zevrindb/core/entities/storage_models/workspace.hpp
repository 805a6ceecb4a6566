#pragma once

// The working state the front-end keeps for one connection: notebook pages,
// query tabs, a query editor text, a UI state, schema-graph layouts and one
// free-form value.
//
// JSON: members in declared order. Workspace writes its first four members
// always and the other four only when present; every member of it has a
// default, so {} and [] read as the default workspace, whose compact text is
// {"schema_version":1,"version":0,"scratchpads":[],"graph":{}}. Optional
// members read null as absent; null for any other member is an error (it
// does not select the default). Unknown keys are skipped, a repeated known
// key fails. The free-form values ("ai", a cell's "result") keep their
// numbers' text and their member order exactly.
//
// Positional arrays: a QueryTab needs at least id, title and content; a
// Scratchpad and a ScratchpadCell need all five positions (a cell's result
// and run time may be missing as keys, not as positions).

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/entities/storage_models/graph_state.hpp"
#include "zevrindb/core/entities/storage_models/ui_state.hpp"
#include "zevrindb/core/json/fwd.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::core {

// JSON: "sql", "markdown" (or a one-key object of either with a null value).
enum class CellType : std::uint8_t { Sql = 0, Markdown = 1 };

std::string_view wire_form(CellType type) noexcept;

struct ScratchpadCell {
  std::string id;
  CellType cell_type = CellType::Sql;
  std::string content;                    // the SQL or the Markdown text
  std::optional<json::JsonValue> result;  // of the last run, as the front-end stored it
  std::optional<std::uint64_t> execution_time_ms;

  friend bool operator==(const ScratchpadCell&, const ScratchpadCell&) = default;
};

struct Scratchpad {
  std::string id;
  std::string title;
  std::vector<ScratchpadCell> cells;
  std::string created_at;  // RFC 3339 UTC, kept as given
  std::string updated_at;

  friend bool operator==(const Scratchpad&, const Scratchpad&) = default;
};

struct QueryTab {
  std::string id;
  std::string title;
  std::string content;
  std::optional<std::string> file_path;  // JSON "filePath"

  friend bool operator==(const QueryTab&, const QueryTab&) = default;
};

struct Workspace {
  std::uint32_t schema_version = 1;
  // Raised by one by each cached save that changed the content; counts
  // across restarts since it is stored.
  std::uint64_t version = 0;
  std::vector<Scratchpad> scratchpads;
  // By the name of the schema the layout shows.
  std::map<std::string, GraphState, std::less<>> graph;
  std::optional<std::string> query_editor;  // seeds the first tab when there are none
  std::optional<UiState> ui_state;
  std::optional<std::vector<QueryTab>> query_tabs;
  std::optional<json::JsonValue> ai;  // carried unchanged

  friend bool operator==(const Workspace&, const Workspace&) = default;
};

void write_json(json::Writer& w, CellType type);
void read_json(json::Reader& r, CellType& type);
void write_json(json::Writer& w, const ScratchpadCell& cell);
void read_json(json::Reader& r, ScratchpadCell& cell);
void write_json(json::Writer& w, const Scratchpad& scratchpad);
void read_json(json::Reader& r, Scratchpad& scratchpad);
void write_json(json::Writer& w, const QueryTab& tab);
void read_json(json::Reader& r, QueryTab& tab);
void write_json(json::Writer& w, const Workspace& workspace);
void read_json(json::Reader& r, Workspace& workspace);

}  // namespace zevrindb::core
