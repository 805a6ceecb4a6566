#pragma once

// One libpq connection, opened with nothing taken from the environment that
// could supply or redirect the host, port, user, password or database.
//
// libpq fills every parameter that is unset, or set to an empty text through
// PQconnectdbParams, from PGHOST, PGHOSTADDR, PGPASSWORD, the password file
// and the service file. The options are therefore passed as a conninfo text,
// where an explicit '' stays an empty value: `password=''` is an empty
// password, `hostaddr=''` keeps PGHOSTADDR out, and `passfile` names a file
// that cannot exist. client_encoding is UTF8 and target_session_attrs "any"
// (the driver probes roles itself).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <libpq-fe.h>

#include "zevrindb/core/call_deadline.hpp"
#include "zevrindb/driver_postgres/cluster_connect.hpp"
#include "zevrindb/error_sanitize/sql_error.hpp"

namespace zevrindb::driver_postgres {

using error_sanitize::SqlError;

// Owns a PGresult.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* result) noexcept : result_(result) {}
  const PGresult* get() const noexcept { return result_.get(); }
  explicit operator bool() const noexcept { return result_ != nullptr; }

 private:
  struct Clear {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
  };
  std::unique_ptr<PGresult, Clear> result_;
};

// The error of a failed command, or of the connection when there is no result.
SqlError pg_result_error(const PGconn* conn, const PGresult* result);

class PgConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects and waits at most until `deadline`; a deadline passed is an I/O
  // time-out error ("timeout expired").
  static std::expected<std::unique_ptr<PgConnection>, SqlError> connect(const PgConnectOptions& options,
                                                                        Clock::time_point deadline);

  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* raw() const noexcept { return conn_; }
  std::int32_t backend_pid() const noexcept;

  // A round trip with an empty query, under the current call deadline.
  bool ping();
  // Before use after resting since `rested_since`: a look at the socket, and
  // a ping when it has news or the rest was long.
  bool usable_after_rest(Clock::time_point rested_since);
  // The same when no ping is needed (never blocks); none when only a ping can tell.
  std::optional<bool> usable_without_asking(Clock::time_point rested_since) const;
  // Sound and idle outside a transaction: fit to be lent to someone else.
  bool is_idle() const noexcept;
  bool is_broken() const noexcept;

  // Runs a statement of the driver's own over the simple protocol and
  // returns its last result; an error result becomes the error.
  std::expected<PgResult, SqlError> exec(const char* sql);
  // The last result of such a statement as exec returns it.
  std::expected<PgResult, SqlError> command_outcome(PgResult result) const;

  // Its socket shut at the current call deadline (see core::CallDeadline),
  // while the result lives; none without a deadline.
  std::optional<core::SocketDeadline> bound_to_call() const;

  // Asks the server to stop what this connection runs now. Safe from any
  // thread. libpq's cancel request waits for the server to close its
  // connection, which a stopped server never does: the wait here ends after
  // `kCancelWait`, and the request goes on alone until the server answers.
  static constexpr std::chrono::seconds kCancelWait{1};
  void request_cancel() const noexcept;

  // The same in two steps: started (it needs the connection), then waited
  // for (it does not), so a caller may let go of what guards the connection
  // meanwhile.
  class CancelRequest {
   public:
    void wait() const noexcept;
    struct State;

   private:
    friend class PgConnection;
    std::shared_ptr<State> state_;
  };
  CancelRequest start_cancel() const noexcept;

  // Ends a COPY the server started: the driver sends no COPY data and drops
  // COPY output. False for a replication stream, which never ends by itself.
  bool finish_copy(ExecStatusType status);

  // Reads and drops whatever the server still sends for the current command
  // (rows past a cap, later statements' results), until it is idle again.
  void discard_pending();

 private:
  explicit PgConnection(PGconn* conn);

  PGconn* conn_;
  PGcancel* cancel_;
};

}  // namespace zevrindb::driver_postgres
