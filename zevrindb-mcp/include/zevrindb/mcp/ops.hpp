#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zevrindb/mcp/client.hpp"

// The fixed set of read-only tools the sidecar offers, and how one call of a
// tool becomes one request to the desktop program.
namespace zevrindb::mcp {

enum class ToolGroup : std::uint8_t { Connection, Schema, Query, Perf };

struct ToolSpec {
  std::string_view name;
  std::string_view description;
  nlohmann::json (*input_schema)();
  ToolGroup group;
};

// The tool groups the desktop program grants this client.
struct GrantedGroups {
  bool schema = true;
  bool query = true;
  bool perf = true;

  static GrantedGroups all() { return {}; }
  // From the `data` of GET /api/mcp/status: a group is withheld only by an
  // explicit false.
  static GrantedGroups from_status(const nlohmann::json& status);

  bool grants(ToolGroup group) const noexcept;
  friend bool operator==(const GrantedGroups&, const GrantedGroups&) = default;
};

struct ReadRequest {
  std::string path;
  QueryPairs query;
};
struct WriteRequest {
  std::string path;
  nlohmann::json body;
};
struct DeleteRequest {
  std::string path;
};
using PlannedRequest = std::variant<ReadRequest, WriteRequest, DeleteRequest>;

// The fourteen tools in the order "tools/list" shows them.
std::vector<ToolSpec> catalog();

// The catalogue entries whose names are released and whose groups are
// granted, in catalogue order.
std::vector<ToolSpec> visible_tools(const std::vector<std::string>& released, const GrantedGroups& granted);

// The tool description of "tools/list": name, description and input schema.
nlohmann::json to_mcp_tool(const ToolSpec& tool);

// The arguments against the tool's input schema (argument names, types,
// bounds, enumerations, required ones); the error says what is wrong in terms
// an agent can act on. An unknown tool passes: the caller refuses it first.
std::expected<void, std::string> check_arguments(std::string_view tool, const nlohmann::json& arguments);

// The request for one call, or the text that says which argument is wrong.
std::expected<PlannedRequest, std::string> plan_request(std::string_view tool, const nlohmann::json& arguments);

// A non-empty string argument, unchanged.
std::expected<std::string, std::string> required_str(const nlohmann::json& arguments, std::string_view name);

}  // namespace zevrindb::mcp
