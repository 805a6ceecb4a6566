/*
 * Reads the state of a MongoDB server through two commands, one listing running operations and one
 * giving server status, and turns the replies into processes, locks, connection figures and
 * parameters. Replies are walked with small lookup helpers that answer "missing" instead of
 * failing, because fields may be absent. try_command_all and try_command separate refusals from
 * other failures, which they log and answer with nothing. get_snapshot combines both replies,
 * get_processes uses just the first, and kill_process sends a command of its own after checking
 * the id.
 */
#include "mongodb/mongodb_monitor.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/unicode.hpp"

namespace zevrindb::perf::mongodb {

namespace {

using core::json::JsonValue;

constexpr std::string_view kTarget = "zevrindb_perf::mongodb";
// Counted in bytes of the JSON text, not in characters; sql_of applies it.
constexpr std::size_t kSqlLimit = 500;

// The area and privilege that go into a PermissionError. Shared constants make get_snapshot and
// get_processes report a refused operation list in the same words.
struct Notice {
  std::string_view area;
  std::string_view privilege;
};
constexpr Notice kProcessesNotice{"processes", "clusterMonitor or inprog privilege"};
constexpr Notice kStatusNotice{"server_status", "serverStatus privilege or clusterMonitor role"};

// The pointer leads into value itself, so it is valid only while that document lives and stays
// unchanged.
const JsonValue* member(const JsonValue& value, std::string_view name) {
  return value.is_object() ? value.as_object().find(name) : nullptr;
}

// A dotted path through nested objects; a missing step makes it missing.
const JsonValue* at_path(const JsonValue& value, std::string_view path) {
  const JsonValue* current = &value;
  while (current != nullptr) {
    // For "connections.current" the first round looks up "connections" and the second "current"
    // inside it. A key that contains a dot itself cannot be reached this way.
    const std::size_t dot = path.find('.');
    current = member(*current, path.substr(0, dot));
    // No dot left means the last name has just been looked up. current holds the answer, or null
    // if it was missing.
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return current;
}

// Keeps "missing or not a number" apart from a real 0. The fallbacks in seconds_of and
// parse_server_status depend on that difference.
std::optional<std::int64_t> integer_at(const JsonValue& value, std::string_view path) {
  const JsonValue* found = at_path(value, path);
  return found != nullptr ? found->to_int64() : std::nullopt;
}

std::int64_t integer_or_zero(const JsonValue& value, std::string_view path) {
  return integer_at(value, path).value_or(0);
}

// Only a JSON true counts; the number 1 or the text "true" does not.
bool is_true(const JsonValue& value, std::string_view name) {
  const JsonValue* found = member(value, name);
  return found != nullptr && found->is_bool() && found->as_bool();
}

// Stricter than jstr: a value that is not a string counts as missing and is not turned into JSON
// text.
std::optional<std::string> string_member(const JsonValue& value, std::string_view name) {
  const JsonValue* found = member(value, name);
  if (found == nullptr || !found->is_string()) return std::nullopt;
  return found->as_string();
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The first key of a non-empty `locks` object: the resource being waited for.
std::optional<std::string> first_lock(const JsonValue& operation) {
  const JsonValue* locks = member(operation, "locks");
  if (locks == nullptr || !locks->is_object() || locks->as_object().empty()) return std::nullopt;
  return locks->as_object().members().front().first;
}

// Takes the first name it finds: the first effective user, then the user field, then the client
// address, then the description. The result is empty when all four are missing.
std::string user_of(const JsonValue& operation) {
  if (const JsonValue* users = member(operation, "effectiveUsers");
      users != nullptr && users->is_array() && !users->as_array().empty()) {
    if (auto name = string_member(users->as_array().front(), "user")) return *name;
  }
  if (std::string user = jstr(operation, "user"); !user.empty()) return user;
  if (auto client = string_member(operation, "client")) return *client;
  return jstr(operation, "desc");
}

// A present secs_running wins even when it is 0. Otherwise microseconds are cut down to whole
// seconds, so 2,500,000 gives 2.
std::int64_t seconds_of(const JsonValue& operation) {
  if (auto secs = integer_at(operation, "secs_running")) return *secs;
  if (auto micros = integer_at(operation, "microsecs_running")) return *micros / 1'000'000;
  return 0;
}

// The command as compact JSON, cut to 500 bytes without splitting a character.
std::optional<std::string> sql_of(const JsonValue& operation) {
  const JsonValue* command = member(operation, "command");
  if (command == nullptr) return std::nullopt;
  std::string text = core::json::to_compact(*command);
  // An empty command object says nothing about the operation, so it is treated like a missing one.
  if (text == "{}") return std::nullopt;
  // Exactly 500 bytes stay whole. A longer text gets the ellipsis after the cut, so the result can
  // be slightly over the limit.
  if (text.size() > kSqlLimit) return fmt::format("{}\u2026", core::utf8_prefix(text, kSqlLimit));
  return text;
}

// Cuts at the first dot, since collection names may contain dots too: "shop.orders.old" gives
// "shop". Without a dot the whole text is returned.
std::string database_of(const std::string& ns) { return ns.substr(0, ns.find('.')); }

// Truncated toward zero and saturated; not-a-number reads as 0.
std::int64_t whole_seconds(const JsonValue& status) {
  const JsonValue* uptime = member(status, "uptime");
  const std::optional<double> value = uptime != nullptr ? uptime->to_double() : std::nullopt;
  if (!value || std::isnan(*value)) return 0;
  const double truncated = std::trunc(*value);
  // The literal rounds to 2 to the power of 63 as a double, one more than the largest 64-bit
  // integer. The comparison must therefore include equality, as converting that value would be
  // undefined behaviour.
  if (truncated >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (truncated <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(truncated);
}

// Replies are not trusted to keep their figures small.
std::int64_t saturated(std::int64_t a, std::int64_t b, bool subtract) {
  // The builtins report overflow instead of running into undefined signed arithmetic.
  std::int64_t out = 0;
  if (!(subtract ? __builtin_sub_overflow(a, b, &out) : __builtin_add_overflow(a, b, &out))) return out;
  // The sign of b tells which end was passed: adding a positive or subtracting a negative number
  // can only overflow upwards. The largest value plus 1 stays the largest, and the lowest minus 1
  // stays the lowest.
  return (subtract ? b < 0 : b > 0) ? std::numeric_limits<std::int64_t>::max()
                                    : std::numeric_limits<std::int64_t>::min();
}

core::ServerParam param(std::string name, std::int64_t value, std::string description, std::string category) {
  return {std::move(name), std::to_string(value), std::move(description), std::move(category)};
}

// "+42" and "-7" read; anything else, overflow included, does not.
std::optional<std::int64_t> parse_opid(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    // The sign is taken off so that the loop below can insist on digits alone. A plus is not put
    // back, because from_chars does not accept one.
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with its sign so that the lowest value fits.
  const std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
  return value;
}

}  // namespace

// Compares against a lower-cased copy, so markers added to the list must be lower case. The marks
// differ from those of is_permission_error, which is case-sensitive.
bool is_auth_error(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string_view marker : {"not authorized", "unauthorized", "requires authentication", "not allowed"}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

// Returns the first document and ignores others. Success without any document gives a default
// JsonValue, so callers must not assume they hold an object.
boost::asio::awaitable<core::DbResult<JsonValue>> run_command(Driver driver, std::string command) {
  auto documents = co_await run_documents(std::move(driver), std::move(command));
  if (!documents) co_return std::unexpected(std::move(documents.error()));
  if (documents->empty()) co_return JsonValue();
  co_return std::move(documents->front());
}

// A refusal is the only error the caller sees, with the grant text filled in here. Other failures
// are logged and answered with an empty list, the same as a command that returned nothing.
boost::asio::awaitable<std::expected<std::vector<JsonValue>, core::PermissionError>> try_command_all(
    Driver driver, std::string command, std::string area, std::string required_privilege) {
  auto documents = co_await run_documents(std::move(driver), std::move(command));
  if (documents) co_return std::move(*documents);
  std::string text = documents.error().message();
  if (is_auth_error(text)) {
    co_return std::unexpected(
        core::PermissionError{std::move(area), std::move(text), std::move(required_privilege), std::string(kGrant)});
  }
  core::logging::warn(kTarget, "MongoDB perf command failed",
                      {core::logging::field("area", area), core::logging::field("error", text)});
  co_return std::vector<JsonValue>{};
}

// Because a failed command comes back as an empty list, it ends as the same default JsonValue as
// an empty reply.
boost::asio::awaitable<std::expected<JsonValue, core::PermissionError>> try_command(Driver driver, std::string command,
                                                                                    std::string area,
                                                                                    std::string required_privilege) {
  auto documents =
      co_await try_command_all(std::move(driver), std::move(command), std::move(area), std::move(required_privilege));
  if (!documents) co_return std::unexpected(std::move(documents.error()));
  if (documents->empty()) co_return JsonValue();
  co_return std::move(documents->front());
}

// Every operation gives one process, and those waiting for a lock give a lock entry as well, so
// the two lists share pids.
CurrentOps parse_current_op(const std::vector<JsonValue>& operations) {
  CurrentOps out;
  out.processes.reserve(operations.size());
  for (const JsonValue& operation : operations) {
    const std::string pid = jstr(operation, "opid");
    const bool waiting = is_true(operation, "waitingForLock");
    const std::optional<std::string> lock = first_lock(operation);
    const std::string ns = jstr(operation, "ns");
    if (waiting) {
      // Without a usable locks object the entry names "Collection" as its resource, whereas the
      // process's wait type below stays unset.
      out.locks.push_back(
          core::LockInfo{pid, lock.value_or("Collection"), "W", non_empty(ns), "WAITING", std::nullopt});
    }
    core::ActiveProcess& process = out.processes.emplace_back();
    process.pid = pid;
    process.user = user_of(operation);
    process.command = jstr(operation, "op");
    // Waiting is tested first, so an operation that is both active and blocked shows as waiting.
    process.state = waiting ? "waitingForLock" : is_true(operation, "active") ? "active" : "idle";
    if (!ns.empty()) process.database = database_of(ns);
    process.host = string_member(operation, "client");
    process.time_seconds = seconds_of(operation);
    process.sql = sql_of(operation);
    if (waiting) process.wait_type = lock;
    process.info = non_empty(ns);
  }
  return out;
}

// Missing figures turn into 0 or a fallback, so a partial reply still gives a result. The order of
// the pushes is the order in which the parameters are listed.
ServerStatus parse_server_status(const JsonValue& status) {
  ServerStatus out;
  core::ConnectionStats& stats = out.stats;
  const std::int64_t current = integer_or_zero(status, "connections.current");
  const std::int64_t available = integer_or_zero(status, "connections.available");
  // The reported limit is preferred. Without it, used and free slots are added up: 20 current and
  // 80 available give 100.
  stats.max_connections =
      integer_at(status, "connections.maxIncomingConnections").value_or(saturated(current, available, false));
  // The client count under globalLock is tried only when connections.active is missing; a reported
  // 0 is kept.
  stats.active_queries = integer_at(status, "connections.active")
                             .or_else([&] { return integer_at(status, "globalLock.activeClients.total"); })
                             .value_or(0);
  stats.current_connections = current;
  // The fallback count above may exceed the number of connections, so the difference is held at 0:
  // 5 current with 8 active gives 0, not -3.
  stats.idle_connections = std::max<std::int64_t>(saturated(current, stats.active_queries, true), 0);
  stats.waiting_on_locks = integer_or_zero(status, "globalLock.currentQueue.total");

  std::vector<core::ServerParam>& params = out.params;
  if (std::string version = jstr(status, "version"); !version.empty()) {
    params.push_back({"version", std::move(version), "MongoDB server version", "Server"});
  }
  params.push_back(param("uptime_seconds", whole_seconds(status), "Seconds since server start", "Server"));
  const JsonValue* engine = at_path(status, "storageEngine.name");
  params.push_back({"storage_engine", engine != nullptr && engine->is_string() ? engine->as_string() : "unknown",
                    "Active storage engine", "Storage"});
  // The two memory figures are listed only when above 0, so a missing one does not appear as zero
  // usage.
  if (const std::int64_t resident = integer_or_zero(status, "mem.resident"); resident > 0) {
    params.push_back(param("mem_resident_mb", resident, "Resident memory usage (MB)", "Memory"));
  }
  if (const std::int64_t virtual_mb = integer_or_zero(status, "mem.virtual"); virtual_mb > 0) {
    params.push_back(param("mem_virtual_mb", virtual_mb, "Virtual memory usage (MB)", "Memory"));
  }
  params.push_back(param("connections_current", current, "Number of active client connections", "Connections"));
  params.push_back(param("connections_available", available, "Remaining available connection slots", "Connections"));
  if (const JsonValue* cache = at_path(status, "wiredTiger.cache"); cache != nullptr) {
    const std::int64_t max_bytes = ji64(*cache, "maximum bytes configured");
    // A configured maximum above 0 is the condition for both cache entries. The division drops
    // fractions: 1,572,864 bytes give 1 MB.
    if (max_bytes > 0) {
      params.push_back(param("wiredtiger_cache_used_mb", ji64(*cache, "bytes currently in the cache") / 1'048'576,
                             "WiredTiger cache currently in use (MB)", "Storage"));
      params.push_back(
          param("wiredtiger_cache_max_mb", max_bytes / 1'048'576, "WiredTiger cache size limit (MB)", "Storage"));
    }
  }
  if (const JsonValue* counters = member(status, "opcounters"); counters != nullptr) {
    // Once the opcounters object exists, all five names are listed, and a counter it lacks shows
    // as 0.
    for (const std::string_view name : {"insert", "query", "update", "delete", "command"}) {
      params.push_back(param(fmt::format("opcounters_{}", name), ji64(*counters, name),
                             fmt::format("Total {} operations since server start", name), "Operations"));
    }
  }
  return out;
}

// The parts are independent: a refused command adds its notice and the next one still runs, so the
// caller gets whatever could be read. The driver is passed on without being moved because later
// commands need it.
boost::asio::awaitable<core::PerfSnapshot> get_snapshot(Driver driver) {
  core::PerfSnapshot snapshot;
  auto operations = co_await try_command_all(driver, std::string(kCurrentOpCommand), std::string(kProcessesNotice.area),
                                             std::string(kProcessesNotice.privilege));
  if (operations) {
    CurrentOps current = parse_current_op(*operations);
    snapshot.processes = std::move(current.processes);
    snapshot.locks = std::move(current.locks);
  } else {
    snapshot.permission_errors.push_back(std::move(operations.error()));
  }

  auto status = co_await try_command(driver, std::string(kServerStatusCommand), std::string(kStatusNotice.area),
                                     std::string(kStatusNotice.privilege));
  if (!status) {
    snapshot.permission_errors.push_back(std::move(status.error()));
  } else if (!status->is_null()) {
    // Reached only with a reply that is not null; otherwise the snapshot keeps its default figures
    // and no parameters are set.
    ServerStatus parsed = parse_server_status(*status);
    snapshot.connection_stats = parsed.stats;
    snapshot.server_params = std::move(parsed.params);
  }

  // Accounts without serverStatus may still read the limit itself.
  if (snapshot.connection_stats.max_connections == 0) {
    // Runs whenever the limit is still 0, whatever the cause. A failure here is ignored, adds no
    // notice and leaves the limit at 0.
    auto reply = co_await run_command(driver, std::string(kMaxConnectionsCommand));
    if (reply) {
      if (auto limit = integer_at(*reply, "maxIncomingConnections")) snapshot.connection_stats.max_connections = *limit;
    }
  }
  co_return snapshot;
}

// A refusal is logged and answered with an empty list, so callers cannot tell it from a server
// without operations; get_snapshot does report it.
boost::asio::awaitable<std::vector<core::ActiveProcess>> get_processes(Driver driver) {
  auto operations =
      co_await try_command_all(std::move(driver), std::string(kCurrentOpCommand), std::string(kProcessesNotice.area),
                               std::string(kProcessesNotice.privilege));
  if (!operations) {
    core::logging::warn(kTarget, "MongoDB currentOp permission denied",
                        {core::logging::field("area", operations.error().area)});
    co_return std::vector<core::ActiveProcess>{};
  }
  co_return parse_current_op(*operations).processes;
}

// The command carries the parsed number, not the text received: a pid of "+42" is sent as 42,
// while the result still shows "+42".
boost::asio::awaitable<core::KillResult> kill_process(Driver driver, std::string pid) {
  const std::optional<std::int64_t> opid = parse_opid(pid);
  if (!opid) {
    // Written before the return moves pid away, since the message quotes it.
    std::string message = fmt::format("Invalid MongoDB opId '{}': must be an integer", pid);
    co_return core::KillResult{std::move(pid), false, std::move(message)};
  }
  // The doubled braces are fmt's escape for single ones; for 42 the command reads {"killOp": 1,
  // "op": 42}.
  auto reply = co_await run_command(std::move(driver), fmt::format(R"({{"killOp": 1, "op": {}}})", *opid));
  if (!reply) co_return core::KillResult{std::move(pid), false, reply.error().message()};
  const JsonValue* ok = member(*reply, "ok");
  // Read as a double so that 1 and 1.0 are both understood. A missing or non-numeric ok falls
  // through to the failure below.
  const std::optional<double> ok_value = ok != nullptr ? ok->to_double() : std::nullopt;
  if (ok_value && *ok_value > 0) {
    // Success means the server accepted the request, not that the operation has already ended.
    co_return core::KillResult{std::move(pid), true, fmt::format("Operation {} kill signal sent", *opid)};
  }
  std::string message = string_member(*reply, "errmsg").value_or("killOp failed");
  co_return core::KillResult{std::move(pid), false, std::move(message)};
}

}  // namespace zevrindb::perf::mongodb
