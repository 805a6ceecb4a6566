#pragma once

// What the performance monitor learns about a server, as sent to the
// front-end and to AI agents. Keys in declared order; members marked "left
// out" drop their key when absent, other absent optionals are null. Process
// ids are texts, since each database kind has its own id form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

struct ActiveProcess {
  std::string pid;
  std::string user;
  std::optional<std::string> database;  // left out
  std::optional<std::string> host;      // the client host; left out
  std::string command;
  std::string state;
  std::int64_t time_seconds = 0;          // in the current state
  std::optional<std::string> sql;         // left out
  std::optional<std::string> wait_type;   // left out
  std::optional<std::string> blocked_by;  // pid of the blocker; left out
  std::optional<std::string> info;        // left out
  // The server's own process (a background worker, a daemon thread), where
  // the kind can tell; left out otherwise.
  std::optional<bool> system = std::nullopt;
  // Whether the signed-in user may end it, where the kind can tell; left out.
  std::optional<bool> killable = std::nullopt;
};

struct LockInfo {
  std::string pid;
  std::string lock_type;
  std::string lock_mode;
  std::optional<std::string> object;  // left out
  std::string status;
  std::optional<std::string> blocked_by;  // left out
};

struct BlockingChain {
  std::string blocker_pid;
  std::optional<std::string> blocker_sql;  // left out
  std::vector<std::string> blocked_pids;
  std::vector<std::optional<std::string>> blocked_sqls;  // one per blocked pid; null inside the list
  std::int64_t wait_time_seconds = 0;
};

struct ServerParam {
  std::string name;
  std::string value;
  std::optional<std::string> description;  // left out
  std::string category;
};

struct ConnectionStats {
  std::int64_t max_connections = 0;
  std::int64_t current_connections = 0;
  std::int64_t active_queries = 0;
  std::int64_t idle_connections = 0;
  std::int64_t waiting_on_locks = 0;
};

// A part of the snapshot refused for lack of rights.
struct PermissionError {
  std::string area;
  std::string message;
  std::string required_privilege;
  std::string grant_sql;  // what an administrator could run to grant it
};

struct PerfSnapshot {
  std::vector<ActiveProcess> processes;
  std::vector<LockInfo> locks;
  std::vector<BlockingChain> blocking_chains;
  std::vector<ServerParam> server_params;
  ConnectionStats connection_stats;
  std::vector<PermissionError> permission_errors;
  std::optional<std::string> stats_collected_since;  // left out
};

struct KillResult {
  std::string pid;
  bool success = false;
  std::string message;
};

struct QuerySampleResult {
  std::optional<std::string> sql;
  std::optional<std::string> reason;  // why there is no sample
};

// One statement shape from the server's statement statistics.
struct TopQuery {
  std::string digest;
  std::string sql_text;
  std::int64_t call_count = 0;
  double total_exec_ms = 0;
  double avg_exec_ms = 0;
  double max_exec_ms = 0;
  std::int64_t rows_examined = 0;
  std::int64_t rows_sent = 0;
  std::int64_t no_index_used = 0;
  std::int64_t no_good_index_used = 0;
  std::optional<std::string> last_seen;  // left out
};

void write_json(json::Writer& w, const ActiveProcess& process);
void write_json(json::Writer& w, const LockInfo& lock);
void write_json(json::Writer& w, const BlockingChain& chain);
void write_json(json::Writer& w, const ServerParam& param);
void write_json(json::Writer& w, const ConnectionStats& stats);
void write_json(json::Writer& w, const PermissionError& error);
void write_json(json::Writer& w, const PerfSnapshot& snapshot);
void write_json(json::Writer& w, const KillResult& result);
void write_json(json::Writer& w, const QuerySampleResult& sample);
void write_json(json::Writer& w, const TopQuery& query);

}  // namespace zevrindb::core
