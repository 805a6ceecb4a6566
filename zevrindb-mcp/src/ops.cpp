/*
 * Describes the MCP tools and turns a call of one into a request for the desktop's HTTP routes,
 * without sending it. Each catalog entry carries a function that builds its argument schema;
 * to_mcp_tool publishes that schema and check_arguments tests against it, so clients see the same
 * rules that are applied. plan_request matches tool names in its own chain of comparisons, so a
 * new tool needs both a catalog entry and a branch there. It looks at required arguments itself
 * and does not rely on check_arguments having run.
 */
#include "zevrindb/mcp/ops.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zevrindb::mcp {
namespace {

using nlohmann::json;

json string_arg(std::string_view description) { return {{"type", "string"}, {"description", description}}; }

json integer_arg(std::string_view description, std::int64_t minimum) {
  return {{"type", "integer"}, {"description", description}, {"minimum", minimum}};
}

// The pairs in `properties` become a JSON object keyed by argument name. `required` is left out
// when there is nothing to require, which is why check_arguments looks it up with find while it
// reads `properties` with at.
json schema(json properties, std::vector<std::string_view> required) {
  json out = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) out["required"] = required;
  return out;
}

// The explicit object matters: a default-constructed json is null, and `properties` has to be an
// object even when it is empty.
json no_arguments() { return schema(json::object(), {}); }
json connect_schema() {
  return schema({{"connection_id", string_arg("Saved connection id from list_connections")}}, {"connection_id"});
}
json switch_database_schema() { return schema({{"database", string_arg("Database name")}}, {"database"}); }
json schema_only() { return schema({{"schema", string_arg("Schema name")}}, {"schema"}); }
json schema_and_table() {
  return schema({{"schema", string_arg("Schema name")}, {"table", string_arg("Table name")}}, {"schema", "table"});
}
json graph_schema() {
  return schema({{"schema", string_arg("Schema name")}, {"limit", integer_arg("Maximum number of tables", 1)}},
                {"schema"});
}
json query_schema() {
  return schema({{"sql", string_arg("SQL to execute (read-only)")},
                 {"max_rows", integer_arg("Rows to return (server default 50, server-capped)", 1)},
                 {"offset", integer_arg("Resume from a previous response's next_offset", 0)}},
                {"sql"});
}
json top_queries_schema() {
  json hours = integer_arg("Limit to queries seen in the past N hours (max 8760). Omit for all-time results.", 1);
  hours["maximum"] = 8760;
  json sort_col = string_arg("Column to sort by (default: total_exec_ms)");
  sort_col["enum"] = {"call_count", "avg_exec_ms", "max_exec_ms", "total_exec_ms", "rows_examined"};
  json sort_dir = string_arg("Sort direction (default: desc)");
  // Two plain strings make a JSON array here. nlohmann reads a brace list as an object only when
  // each element is itself a pair that starts with a string.
  sort_dir["enum"] = {"asc", "desc"};
  return schema({{"hours", std::move(hours)}, {"sort_col", std::move(sort_col)}, {"sort_dir", std::move(sort_dir)}},
                {});
}

// A JSON integer of zero or more; anything else is left out, and the
// desktop route's default applies.
std::optional<std::uint64_t> optional_count(const json& arguments, std::string_view name) {
  const auto it = arguments.find(name);
  if (it == arguments.end()) return std::nullopt;
  // The parser stores whole numbers of zero or more as unsigned, so parsed input takes this path.
  // The signed branch below serves values built in code from a signed integer, and the test for
  // zero keeps -1 from turning into a huge count in the cast.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// A value of another type counts as absent instead of failing the call. An empty string is passed
// on, unlike in required_str.
std::optional<std::string> optional_text(const json& arguments, std::string_view name) {
  const auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Builds a new vector on each call, so callers that keep iterators or references must hold the
// result in a variable. The schemas are stored as functions and built when asked for. The order
// here is the order visible_tools hands out, and the names must match the comparisons in
// plan_request.
std::vector<ToolSpec> catalog() {
  return {
      {"list_connections",
       "List the saved database connections this MCP client is allowed to open (metadata only \u2014 never "
       "credentials).",
       no_arguments, ToolGroup::Connection},
      {"connect", "Open a database session on an allowlisted saved connection by id.", connect_schema,
       ToolGroup::Connection},
      {"disconnect", "Close the current database session.", no_arguments, ToolGroup::Connection},
      {"list_databases", "List databases visible on the current session.", no_arguments, ToolGroup::Connection},
      {"switch_database", "Switch the current session to another database.", switch_database_schema,
       ToolGroup::Connection},
      {"list_schemas", "List schemas in the current database.", no_arguments, ToolGroup::Schema},
      {"list_tables", "List tables and views in a schema.", schema_only, ToolGroup::Schema},
      {"describe_table", "Describe a table: columns, constraints, foreign keys, and indexes.", schema_and_table,
       ToolGroup::Schema},
      {"get_ddl", "Get the CREATE statement (DDL) for a table.", schema_and_table, ToolGroup::Schema},
      {"get_graph", "Get the entity-relationship graph (tables and foreign-key edges) for a schema.", graph_schema,
       ToolGroup::Schema},
      {"query",
       "Run one read-only SQL statement per call; several `;`-separated statements in one call are refused. Results "
       "are capped by the server-side row budget and by a 1 MiB byte budget per page (byte_budget): when either cuts "
       "the page, budget_truncated is set and next_offset resumes at the first omitted row. A single row or document "
       "larger than the byte budget comes back with long values cut and marked `\u2026[truncated` (values_truncated) "
       "\u2014 select fewer or smaller fields to see them. The response reports rows_returned, the budgets applied, "
       "whether the query engine truncated the result itself (engine_limit_hit: its LIMIT, row cap, or read size "
       "ceiling \u2014 narrow the query, paging cannot see past it), and next_offset when more rows are available. "
       "total_rows is present ONLY when the result is complete; its absence means the total is unknown, not zero.",
       query_schema, ToolGroup::Query},
      {"perf_snapshot",
       "Read-only performance snapshot: processes, locks, blocking chains, connection stats. Top queries have moved "
       "to the dedicated perf_top_queries tool.",
       no_arguments, ToolGroup::Perf},
      {"perf_processes", "Read-only list of active database processes.", no_arguments, ToolGroup::Perf},
      {"perf_top_queries",
       "Read-only top queries by execution time. Returns query digest, call count, timing stats, and last-seen "
       "timestamp. Supports optional time-range filtering.",
       top_queries_schema, ToolGroup::Perf},
  };
}

// Reads which tool groups a status object allows. Without a `tool_groups` object the defaults of
// GrantedGroups are returned unchanged.
GrantedGroups GrantedGroups::from_status(const json& status) {
  GrantedGroups granted;
  if (!status.is_object()) return granted;
  const auto groups = status.find("tool_groups");
  if (groups == status.end() || !groups->is_object()) return granted;
  const auto flag = [&](const char* name) {
    const auto it = groups->find(name);
    // Just an explicit false withholds a group; an absent or non-boolean flag counts as granted.
    // For `{"tool_groups": {"query": false}}` the result is schema true, query false, perf true.
    return it == groups->end() || !it->is_boolean() || it->get<bool>();
  };
  granted.schema = flag("schema");
  granted.query = flag("query");
  granted.perf = flag("perf");
  return granted;
}

bool GrantedGroups::grants(ToolGroup group) const noexcept {
  switch (group) {
    case ToolGroup::Connection:
      // The connection tools do not depend on a flag, so a client can still list connections and
      // connect when the other groups are withheld.
      return true;
    case ToolGroup::Schema:
      return schema;
    case ToolGroup::Query:
      return query;
    case ToolGroup::Perf:
      return perf;
  }
  // Reached for a value that none of the cases names; such a group is withheld.
  return false;
}

// A tool must be both released and in a granted group. The loop runs over the catalog, so the
// result keeps its order, a name given twice in `released` does not list a tool twice, and a name
// without a catalog entry has no effect.
std::vector<ToolSpec> visible_tools(const std::vector<std::string>& released, const GrantedGroups& granted) {
  std::vector<ToolSpec> visible;
  for (const auto& tool : catalog()) {
    const bool is_released = std::find(released.begin(), released.end(), tool.name) != released.end();
    if (is_released && granted.grants(tool.group)) visible.push_back(tool);
  }
  return visible;
}

json to_mcp_tool(const ToolSpec& tool) {
  json input_schema = tool.input_schema();
  // A schema that is no object would be a mistake in the catalog and not in a client's input,
  // hence an exception here where the argument checks return an error value.
  if (!input_schema.is_object()) throw std::logic_error("tool schemas are objects");
  return {{"name", tool.name}, {"description", tool.description}, {"inputSchema", std::move(input_schema)}};
}

namespace {

// nlohmann::json keeps object keys sorted, so the list is alphabetical and not in the order of the
// schema: for `query` it reads "max_rows, offset, sql".
std::string names_of(const json& properties) {
  std::string out;
  for (const auto& [name, _] : properties.items()) out += (out.empty() ? "" : ", ") + name;
  return out;
}

bool is_integer(const json& value) {
  if (value.is_number_integer()) return true;
  // JSON Schema counts 5.0 as an integer.
  return value.is_number_float() && std::isfinite(value.get<double>()) &&
         value.get<double>() == std::floor(value.get<double>());
}

// One argument against its property schema.
std::expected<void, std::string> check_value(const std::string& name, const json& value, const json& property) {
  // Types other than string and integer fall through to the end and pass unchecked, so a schema
  // that brings in a new type needs a branch here as well.
  const std::string type = property.value("type", "");
  if (type == "string") {
    if (!value.is_string()) return std::unexpected("argument \"" + name + "\" must be a string");
    if (const auto options = property.find("enum"); options != property.end()) {
      // Options are compared as JSON strings, so case counts: "DESC" for sort_dir is refused with
      // "must be one of asc, desc".
      if (std::find(options->begin(), options->end(), value) == options->end()) {
        std::string allowed;
        for (const auto& option : *options) allowed += (allowed.empty() ? "" : ", ") + option.get<std::string>();
        return std::unexpected("argument \"" + name + "\" must be one of " + allowed);
      }
    }
    return {};
  }
  if (type == "integer") {
    if (!is_integer(value)) return std::unexpected("argument \"" + name + "\" must be an integer");
    // Both bounds are inclusive. For `hours` with minimum 1 and maximum 8760, the values 1 and
    // 8760 pass, 0 is refused with "must be at least 1" and 8761 with "must be at most 8760".
    // Comparing as double lets 5 and 5.0 take the same path.
    const double number = value.get<double>();
    if (const auto low = property.find("minimum"); low != property.end() && number < low->get<double>()) {
      return std::unexpected("argument \"" + name + "\" must be at least " + low->dump());
    }
    if (const auto high = property.find("maximum"); high != property.end() && number > high->get<double>()) {
      return std::unexpected("argument \"" + name + "\" must be at most " + high->dump());
    }
  }
  return {};
}

}  // namespace

// Reports the first fault it finds: the arguments given are checked one by one before missing ones
// are looked for. A call of `query` with just `{"limit": 5}` is therefore told about the unknown
// argument and not about the missing `sql`. Null arguments have no entries to check, so they pass
// for a tool without required ones.
std::expected<void, std::string> check_arguments(std::string_view tool, const json& arguments) {
  // Kept in a variable because `spec` is an iterator into it; in the same way `properties` refers
  // into `schema`, so both have to live until the checks are done.
  const auto tools = catalog();
  const auto spec = std::find_if(tools.begin(), tools.end(), [&](const ToolSpec& t) { return t.name == tool; });
  // An unknown tool passes here because plan_request is the one that answers it with "unknown
  // tool".
  if (spec == tools.end()) return {};
  const json schema = spec->input_schema();
  const json& properties = schema.at("properties");
  const std::string prefix = "invalid arguments for " + std::string(tool) + ": ";
  for (const auto& [name, value] : arguments.items()) {
    const auto property = properties.find(name);
    if (property == properties.end()) {
      const std::string takes = properties.empty() ? "it takes no arguments" : "it takes " + names_of(properties);
      return std::unexpected(prefix + "unknown argument \"" + name + "\" (" + takes + ")");
    }
    if (auto valid = check_value(name, value, *property); !valid) return std::unexpected(prefix + valid.error());
  }
  if (const auto required = schema.find("required"); required != schema.end()) {
    for (const auto& name : *required) {
      if (!arguments.contains(name.get<std::string>())) {
        return std::unexpected(prefix + "missing required argument \"" + name.get<std::string>() + "\"");
      }
    }
  }
  return {};
}

// Absent, of another type and empty all give the same message. A string of blanks counts as given,
// and get_ref tests for emptiness without copying the text.
std::expected<std::string, std::string> required_str(const json& arguments, std::string_view name) {
  const auto it = arguments.find(name);
  if (it == arguments.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::unexpected("missing required argument: " + std::string(name));
  }
  return it->get<std::string>();
}

std::expected<PlannedRequest, std::string> plan_request(std::string_view tool, const json& arguments) {
  // Stands in when the call's arguments are null or not an object, so the lookups below work on an
  // object and a tool with required arguments reports the first one as missing. It is static so
  // that `args` can refer to it or to the caller's object without a copy.
  static const json kNoArguments = json::object();
  const json& args = arguments.is_object() ? arguments : kNoArguments;
  // Plans a read whose required arguments become query parameters in the order listed, stopping at
  // the first one missing. For describe_table with schema "public" and table "users" the query
  // holds (schema, public) and then (table, users).
  const auto read_with = [&](std::string path,
                             std::vector<std::string_view> required) -> std::expected<PlannedRequest, std::string> {
    ReadRequest request{std::move(path), {}};
    for (const auto name : required) {
      auto value = required_str(args, name);
      if (!value) return std::unexpected(std::move(value.error()));
      request.query.emplace_back(std::string(name), std::move(*value));
    }
    return request;
  };

  if (tool == "list_connections") return ReadRequest{"/api/mcp/connections", {}};
  if (tool == "connect") {
    auto id = required_str(args, "connection_id");
    if (!id) return std::unexpected(std::move(id.error()));
    // Reads carry their arguments as query parameters, while writes carry a JSON body. The double
    // braces make that body an object with one key.
    return WriteRequest{"/api/mcp/connect", {{"connection_id", std::move(*id)}}};
  }
  if (tool == "disconnect") return DeleteRequest{"/api/mcp/disconnect"};
  if (tool == "list_databases") return ReadRequest{"/api/mcp/databases", {}};
  if (tool == "switch_database") {
    auto database = required_str(args, "database");
    if (!database) return std::unexpected(std::move(database.error()));
    return WriteRequest{"/api/mcp/database", {{"database", std::move(*database)}}};
  }
  if (tool == "list_schemas") return ReadRequest{"/api/mcp/schemas", {}};
  if (tool == "list_tables") return read_with("/api/mcp/tables", {"schema"});
  if (tool == "describe_table") return read_with("/api/mcp/table", {"schema", "table"});
  if (tool == "get_ddl") return read_with("/api/mcp/ddl", {"schema", "table"});
  if (tool == "get_graph") {
    auto planned = read_with("/api/mcp/graph", {"schema"});
    // The optional limit is added only to a plan that succeeded; a missing schema goes back as the
    // error it is. std::get cannot throw here, since read_with puts nothing but a ReadRequest into
    // its result.
    if (planned) {
      if (const auto limit = optional_count(args, "limit")) {
        std::get<ReadRequest>(*planned).query.emplace_back("limit", std::to_string(*limit));
      }
    }
    return planned;
  }
  if (tool == "query") {
    auto sql = required_str(args, "sql");
    if (!sql) return std::unexpected(std::move(sql.error()));
    json body = {{"sql", std::move(*sql)}};
    // The numbers are added only when given and usable, so an absent one is left out of the body
    // and not sent as null. An offset of 0 counts as given: `{"sql": "SELECT 1", "offset": 0}` is
    // sent with both keys.
    if (const auto max_rows = optional_count(args, "max_rows")) body["max_rows"] = *max_rows;
    if (const auto offset = optional_count(args, "offset")) body["offset"] = *offset;
    return WriteRequest{"/api/mcp/query", std::move(body)};
  }
  if (tool == "perf_snapshot") return ReadRequest{"/api/mcp/perf/snapshot", {}};
  if (tool == "perf_processes") return ReadRequest{"/api/mcp/perf/processes", {}};
  if (tool == "perf_top_queries") {
    ReadRequest request{"/api/mcp/perf/top-queries", {}};
    if (const auto hours = optional_count(args, "hours")) request.query.emplace_back("hours", std::to_string(*hours));
    // Whether a sort value is one of the allowed words is decided in check_arguments and not here.
    // With hours 24 and sort_dir "asc" the query holds hours=24 and sort_dir=asc, and sort_col is
    // left out.
    for (const auto name : {"sort_col", "sort_dir"}) {
      if (auto text = optional_text(args, name)) request.query.emplace_back(name, std::move(*text));
    }
    return request;
  }
  return std::unexpected("unknown tool: " + std::string(tool));
}

}  // namespace zevrindb::mcp
