/*
 * Turns the performance-monitoring entities, such as running processes, locks and query
 * statistics, into JSON. A constexpr shape per entity pairs key strings with member pointers, and
 * the matching write_json overload hands the writer, the entity and that shape to
 * json::write_record. The shapes hold no entity data and nothing here changes after compilation,
 * so the overloads share no mutable state and can be called in any order. Adding a field to the
 * output means adding a line to its shape; a member left out of the shape is not written.
 */
#include "zevrindb/core/entities/perf.hpp"

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

// The JSON key is the string literal, not the C++ name, so renaming a member leaves the output
// alone while editing the literal changes what consumers receive. Five keys are required. The
// other eight are marked skip_if_absent, for details that a given process may not have, so
// consumers must not count on finding them.
constexpr auto kActiveProcessShape = json::record("ActiveProcess",                                                 //
                                                  json::required("pid", &ActiveProcess::pid),                      //
                                                  json::required("user", &ActiveProcess::user),                    //
                                                  json::skip_if_absent("database", &ActiveProcess::database),      //
                                                  json::skip_if_absent("host", &ActiveProcess::host),              //
                                                  json::required("command", &ActiveProcess::command),              //
                                                  json::required("state", &ActiveProcess::state),                  //
                                                  json::required("time_seconds", &ActiveProcess::time_seconds),    //
                                                  json::skip_if_absent("sql", &ActiveProcess::sql),                //
                                                  json::skip_if_absent("wait_type", &ActiveProcess::wait_type),    //
                                                  json::skip_if_absent("blocked_by", &ActiveProcess::blocked_by),  //
                                                  json::skip_if_absent("info", &ActiveProcess::info),              //
                                                  json::skip_if_absent("system", &ActiveProcess::system),          //
                                                  json::skip_if_absent("killable", &ActiveProcess::killable));

// A lock can go out without object or blocked_by, since both are marked skip_if_absent. The pid is
// the key shared with ActiveProcess, so a consumer can join a lock to the process that holds or
// awaits it.
constexpr auto kLockInfoShape = json::record("LockInfo",                                         //
                                             json::required("pid", &LockInfo::pid),              //
                                             json::required("lock_type", &LockInfo::lock_type),  //
                                             json::required("lock_mode", &LockInfo::lock_mode),  //
                                             json::skip_if_absent("object", &LockInfo::object),  //
                                             json::required("status", &LockInfo::status),        //
                                             json::skip_if_absent("blocked_by", &LockInfo::blocked_by));

// blocked_pids and blocked_sqls go out under two separate keys, not as pairs. Nothing here
// compares or reorders them, so any match between their positions has to be made by whoever fills
// the chain. Only the blocker's SQL may be left out; its pid is required.
constexpr auto kBlockingChainShape =
    json::record("BlockingChain",                                                   //
                 json::required("blocker_pid", &BlockingChain::blocker_pid),        //
                 json::skip_if_absent("blocker_sql", &BlockingChain::blocker_sql),  //
                 json::required("blocked_pids", &BlockingChain::blocked_pids),      //
                 json::required("blocked_sqls", &BlockingChain::blocked_sqls),      //
                 json::required("wait_time_seconds", &BlockingChain::wait_time_seconds));

// Only the description may be left out; a parameter must come with its name, value and category.
constexpr auto kServerParamShape = json::record("ServerParam",                                                   //
                                                json::required("name", &ServerParam::name),                      //
                                                json::required("value", &ServerParam::value),                    //
                                                json::skip_if_absent("description", &ServerParam::description),  //
                                                json::required("category", &ServerParam::category));

// All five numbers are required and go out as stored. None is derived from the others: with 7
// active and 3 idle connections, current_connections is not set to 10 here, so the numbers must
// already agree when the entity is filled.
constexpr auto kConnectionStatsShape =
    json::record("ConnectionStats",                                                             //
                 json::required("max_connections", &ConnectionStats::max_connections),          //
                 json::required("current_connections", &ConnectionStats::current_connections),  //
                 json::required("active_queries", &ConnectionStats::active_queries),            //
                 json::required("idle_connections", &ConnectionStats::idle_connections),        //
                 json::required("waiting_on_locks", &ConnectionStats::waiting_on_locks));

// grant_sql is only carried as text for the consumer; writing the record does not run it. All four
// keys are required, so whoever reports an error must fill in the privilege and the statement as
// well as the message.
constexpr auto kPermissionErrorShape =
    json::record("PermissionError",                                                           //
                 json::required("area", &PermissionError::area),                              //
                 json::required("message", &PermissionError::message),                        //
                 json::required("required_privilege", &PermissionError::required_privilege),  //
                 json::required("grant_sql", &PermissionError::grant_sql));

// The outer record of the set. It names only its own members, so how a nested process or lock
// looks is decided by that type and not repeated here. permission_errors sits beside the data,
// which lets one snapshot carry both the parts that were read and the reasons others were not.
// Only stats_collected_since may be left out.
constexpr auto kPerfSnapshotShape =
    json::record("PerfSnapshot",                                                         //
                 json::required("processes", &PerfSnapshot::processes),                  //
                 json::required("locks", &PerfSnapshot::locks),                          //
                 json::required("blocking_chains", &PerfSnapshot::blocking_chains),      //
                 json::required("server_params", &PerfSnapshot::server_params),          //
                 json::required("connection_stats", &PerfSnapshot::connection_stats),    //
                 json::required("permission_errors", &PerfSnapshot::permission_errors),  //
                 json::skip_if_absent("stats_collected_since", &PerfSnapshot::stats_collected_since));

// A failed kill travels as data: success and message are both required, so the consumer reads the
// outcome from the record, and pid tells which request it answers.
constexpr auto kKillResultShape = json::record("KillResult",                                     //
                                               json::required("pid", &KillResult::pid),          //
                                               json::required("success", &KillResult::success),  //
                                               json::required("message", &KillResult::message));

// Both keys use nullable, unlike the optional fields of the other shapes here, which use
// skip_if_absent. Swapping one for the other changes the form of the output for a sample without
// SQL or without a reason.
constexpr auto kQuerySampleResultShape = json::record("QuerySampleResult",                             //
                                                      json::nullable("sql", &QuerySampleResult::sql),  //
                                                      json::nullable("reason", &QuerySampleResult::reason));

// avg_exec_ms is a member of its own and is not worked out from the other two: 300 ms in total
// over 3 calls does not become 100 here. Whoever fills the entity must keep the times and the
// count consistent. Only last_seen may be left out.
constexpr auto kTopQueryShape = json::record("TopQuery",                                                           //
                                             json::required("digest", &TopQuery::digest),                          //
                                             json::required("sql_text", &TopQuery::sql_text),                      //
                                             json::required("call_count", &TopQuery::call_count),                  //
                                             json::required("total_exec_ms", &TopQuery::total_exec_ms),            //
                                             json::required("avg_exec_ms", &TopQuery::avg_exec_ms),                //
                                             json::required("max_exec_ms", &TopQuery::max_exec_ms),                //
                                             json::required("rows_examined", &TopQuery::rows_examined),            //
                                             json::required("rows_sent", &TopQuery::rows_sent),                    //
                                             json::required("no_index_used", &TopQuery::no_index_used),            //
                                             json::required("no_good_index_used", &TopQuery::no_good_index_used),  //
                                             json::skip_if_absent("last_seen", &TopQuery::last_seen));

}  // namespace

// The second argument's type selects the overload, and each overload names the shape built from
// that same type's members. Passing the shape of an unrelated entity would not compile, because
// its member pointers do not apply to the object.
void write_json(json::Writer& w, const ActiveProcess& process) { json::write_record(w, process, kActiveProcessShape); }
void write_json(json::Writer& w, const LockInfo& lock) { json::write_record(w, lock, kLockInfoShape); }
void write_json(json::Writer& w, const BlockingChain& chain) { json::write_record(w, chain, kBlockingChainShape); }
void write_json(json::Writer& w, const ServerParam& param) { json::write_record(w, param, kServerParamShape); }
void write_json(json::Writer& w, const ConnectionStats& stats) { json::write_record(w, stats, kConnectionStatsShape); }
void write_json(json::Writer& w, const PermissionError& error) { json::write_record(w, error, kPermissionErrorShape); }
void write_json(json::Writer& w, const PerfSnapshot& snapshot) { json::write_record(w, snapshot, kPerfSnapshotShape); }
void write_json(json::Writer& w, const KillResult& result) { json::write_record(w, result, kKillResultShape); }
void write_json(json::Writer& w, const QuerySampleResult& sample) {
  json::write_record(w, sample, kQuerySampleResultShape);
}
// A new entity needs both parts: a shape in the unnamed namespace above, defined before its use,
// and an overload here that names it.
void write_json(json::Writer& w, const TopQuery& query) { json::write_record(w, query, kTopQueryShape); }

}  // namespace zevrindb::core
