#pragma once

// One MariaDB Connector/C connection and the three ways the driver runs SQL
// on it: plain text (several statements allowed where the connection allows
// them), prepared statements with bound parameters whose rows stream to a
// handler, and the text protocol for rows where the server cannot prepare a
// statement. Not thread-safe: one user at a time (the pool lends it).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zevrindb/core/call_deadline.hpp"
#include "zevrindb/driver_mysql/bind_value.hpp"
#include "zevrindb/driver_mysql/cluster_connect.hpp"
#include "zevrindb/driver_mysql/types.hpp"
#include "zevrindb/error_sanitize/sql_error.hpp"

typedef struct st_mysql MYSQL;
typedef struct st_mysql_stmt MYSQL_STMT;

namespace zevrindb::driver_mysql {

using error_sanitize::SqlError;

// A failed statement, and whether it may have reached the server (and so may
// have been applied): false when it failed while being prepared or before it
// was written.
struct StatementFailure {
  SqlError error;
  bool may_have_run = true;
};

template <typename T>
using StatementResult = std::expected<T, StatementFailure>;

// Where a failure happened, for `may_have_run`.
enum class FailurePhase : std::uint8_t { Prepare, Send, Run };

// Whether a failed statement may have been applied: never when it failed in
// preparation or while being written; otherwise unless the error says the
// request never reached a live session (2006: the request could not be
// written; 4031: the server had already ended the idle session).
bool may_have_run(const SqlError& error, FailurePhase phase);

struct RunOutcome {
  std::uint64_t affected_rows = 0;
  // "Rows matched" of an UPDATE, which counts rows whose values did not change.
  std::optional<std::uint64_t> matched_rows;
  bool stopped_early = false;    // the handler asked to stop; the rest was discarded
  bool has_rows = false;         // the server described columns: a row set, perhaps empty
  bool rows_came_first = false;  // that row set was the statement's first result
  std::uint64_t statements = 1;  // statements the text ran; the fields above are the last one's
};

// The bytes of a LOAD DATA LOCAL INFILE statement, handed to the server in
// pieces as it reads them; never a file.
class LocalData {
 public:
  virtual ~LocalData() = default;
  // Fills up to `size` bytes of `buffer`; 0 at the end.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

struct LoadOutcome {
  std::uint64_t affected_rows = 0;
  unsigned int warnings = 0;
};

// What a connection's local-infile callbacks serve: data only during load_local.
struct LocalInfile {
  LocalData* data = nullptr;
};

// Gets each row; returns false to stop reading (the rest of the result is
// read and dropped before the call returns, so the connection stays usable).
using RowHandler = std::function<bool(const RowView&)>;

class MysqlConnection {
 public:
  // Opens and signs in. `timeout` bounds the TCP connect and the wait for
  // the server's greeting; `io_timeout`, when set, bounds every later read
  // and write (used for short-lived probes only).
  static std::expected<std::unique_ptr<MysqlConnection>, SqlError> open(const MysqlConnectOptions& options,
                                                                        std::chrono::seconds timeout,
                                                                        std::optional<std::chrono::seconds> io_timeout);
  ~MysqlConnection();
  MysqlConnection(const MysqlConnection&) = delete;
  MysqlConnection& operator=(const MysqlConnection&) = delete;

  // Plain execution: the text as it is; rows that statements produce are
  // dropped. The affected-row counts of all statements, summed.
  StatementResult<std::uint64_t> execute(std::string_view sql);

  // A prepared statement with its parameters; rows go to `handler` (none
  // for statements without rows). A statement the server cannot prepare
  // (1295) runs through the text protocol when it has no parameters.
  StatementResult<RunOutcome> run(std::string_view sql, std::span<const BindValue> params, const RowHandler& handler);

  // The same rows through the text protocol, decoded as the binary protocol
  // would have given them. Every statement of the text runs; the outcome is
  // the last statement's. A CALL answers its row sets and then its own
  // completion, which count as one statement: its first row set goes to
  // `handler`, later ones are dropped. `restart` is called before the rows of
  // a statement after the first go to `handler`. The first error is returned.
  StatementResult<RunOutcome> run_text(std::string_view sql, const RowHandler& handler,
                                       const std::function<void()>& restart = {});

  // A LOAD DATA LOCAL INFILE statement whose file is `data`, whatever name
  // the statement gives. Outside this call, a server's request for a local
  // file is refused: the client never reads a file for it.
  StatementResult<LoadOutcome> load_local(std::string_view sql, LocalData& data);

  // `count` statements joined into one text (a connection opened with
  // multi-statements only), their results read one by one: how many
  // succeeded in order and, when short of `count`, the next one's error. A
  // text the server reads as another number of statements is an error too.
  struct JoinedRun {
    std::size_t ran = 0;
    std::optional<StatementFailure> failure;
  };
  JoinedRun execute_joined(std::string_view sql, std::size_t count);
  bool multi_statements() const noexcept { return multi_statements_; }

  // A round trip to the server; false when the link is gone.
  bool ping();
  // Before use after resting since `rested_since`: a look at the socket, and
  // a ping when it has news or the rest was long.
  bool usable_after_rest(std::chrono::steady_clock::time_point rested_since);
  // The same when no ping is needed (never blocks); none when only a ping can tell.
  std::optional<bool> usable_without_asking(std::chrono::steady_clock::time_point rested_since) const;
  // Inside a transaction, or left unfit for reuse by a lost link.
  bool in_transaction() const;
  bool broken() const noexcept { return broken_; }
  // Gives the connection up in the middle of an answer: the socket is reset
  // at once, so the server's next write fails and it stops the statement,
  // and nothing more is read. The connection is broken after it.
  void abandon();
  bool abandoned() const noexcept { return abandoned_; }
  // The TLS cipher in use, empty without TLS.
  std::string tls_cipher() const;

 private:
  // The socket shut at the current call deadline (core::CallDeadline) while
  // the result lives: the client library's reads have no bound of their own.
  std::optional<core::SocketDeadline> bound_to_call() const;

  explicit MysqlConnection(MYSQL* handle);

  SqlError connection_error() const;
  StatementFailure fail(SqlError error, FailurePhase phase);
  StatementResult<MYSQL_STMT*> prepared(std::string_view sql);
  void forget(std::string_view sql);
  void log_if_slow(std::string_view sql, std::chrono::steady_clock::time_point started) const;

  MYSQL* handle_;
  std::unique_ptr<LocalInfile> infile_ = std::make_unique<LocalInfile>();
  bool broken_ = false;
  bool abandoned_ = false;
  bool multi_statements_ = false;
  // Prepared statements by text, most recently used first, all prepared in statements_database_.
  std::string statements_database_;
  std::list<std::pair<std::string, MYSQL_STMT*>> statements_;
  std::unordered_map<std::string_view, std::list<std::pair<std::string, MYSQL_STMT*>>::iterator> statement_index_;
};

}  // namespace zevrindb::driver_mysql
