#pragma once

// The monitor of MongoDB servers. MongoDB has no SQL: every statement is a
// fixed JSON command document that the driver runs against "admin", and the
// replies are read as JSON. A process id is the operation's opid.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/perf/query_helpers.hpp"

namespace zevrindb::perf::mongodb {

using perf::jstr;

// Every operation of every user except idle connections, the oplog, admin
// commands, monitoring and this command itself.
inline constexpr std::string_view kCurrentOpCommand =
    R"({"aggregate": 1, "pipeline": [{"$currentOp": {"allUsers": true, "idleConnections": false}}, {"$match": )"
    R"({"ns": {"$nin": ["", "admin.$cmd", "local.oplog.rs"]}, "desc": {"$not": {"$regex": "^monitoring"}}, )"
    R"("command.pipeline.0.$currentOp": {"$exists": false}}}], "cursor": {}})";
inline constexpr std::string_view kServerStatusCommand = R"({"serverStatus": 1})";
inline constexpr std::string_view kMaxConnectionsCommand = R"({"getParameter": 1, "maxIncomingConnections": 1})";

inline constexpr std::string_view kGrant = "db.grantRolesToUser('<user>', ['clusterMonitor'])";

// A command's first reply document, or null for a reply without one.
boost::asio::awaitable<core::DbResult<core::json::JsonValue>> run_command(Driver driver, std::string command);
// As run_command; a refusal for lack of rights becomes the notice of `area`,
// any other failure is logged and reads as null.
boost::asio::awaitable<std::expected<core::json::JsonValue, core::PermissionError>> try_command(
    Driver driver, std::string command, std::string area, std::string required_privilege);
// Every reply document; other failures are logged and read as none.
boost::asio::awaitable<std::expected<std::vector<core::json::JsonValue>, core::PermissionError>> try_command_all(
    Driver driver, std::string command, std::string area, std::string required_privilege);

// MongoDB words missing rights in several ways and cases.
bool is_auth_error(std::string_view text);

struct CurrentOps {
  std::vector<core::ActiveProcess> processes;
  std::vector<core::LockInfo> locks;
};
CurrentOps parse_current_op(const std::vector<core::json::JsonValue>& operations);

struct ServerStatus {
  core::ConnectionStats stats;
  std::vector<core::ServerParam> params;
};
ServerStatus parse_server_status(const core::json::JsonValue& status);

// Never fails: missing rights become notices, other failures empty sections.
boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver);
// Empty when the server refuses or fails the command.
boost::asio::awaitable<std::vector<core::ActiveProcess>> get_processes(Driver driver);
// Only an id that reads as a signed 64-bit integer reaches the server, in decimal.
boost::asio::awaitable<core::KillResult> kill_process(Driver driver, std::string pid);

}  // namespace zevrindb::perf::mongodb
