#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tidewire/column_info.hpp"
#include "tidewire/config.hpp"
#include "tidewire/error.hpp"
#include "tidewire/row.hpp"

namespace tidewire {

// The answer to a statement run on a connection.
struct QueryResult {
  std::vector<ColumnInfo> columns;  // select-list order
  std::vector<Row> rows;
  // Rows fetched (queries) or changed (other statements), as the server counts them.
  std::uint64_t row_count = 0;
  std::uint16_t cursor_id = 0;
  // Rows remain beyond those returned: the row limit cut the result short.
  bool has_more_rows = false;
};

namespace detail {
struct SharedState;
}

// One wire session with an Oracle server. Calls are synchronous: each takes
// the connection's lock for a request and its response, so a connection
// serves one call at a time and may be used from several threads.
class Connection {
 public:
  // Opens TCP (and TLS when `use_tls` is set) and runs the session handshake.
  // The whole attempt is bounded by `connect_timeout`; on any failure the
  // socket is closed and nothing of the attempt survives.
  static Result<Connection> connect_with_config(Config config);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  // Sends nothing: the socket closes with the last holder of the state.
  ~Connection();

  // `ConnectionClosed` once closed, `ConnectionNotReady` before the logon
  // finished; succeeds on a ready connection without sending anything.
  Status ensure_ready() const;
  void mark_closed() noexcept;
  bool is_closed() const noexcept;
  // Shuts the socket down from any thread: a call blocked on it fails, and
  // the connection stays closed.
  void abort() noexcept;

  const Config& config() const noexcept { return config_; }

  // Rows a query returns when the caller names no limit.
  static constexpr std::size_t kDefaultMaxRows = 10000;

  // Runs a query with positional bind values and returns at most `max_rows`
  // rows; `has_more_rows` tells whether more remained.
  Result<QueryResult> query(std::string_view sql, std::vector<Value> params = {},
                            std::size_t max_rows = kDefaultMaxRows);
  // Runs a statement that returns no rows; the server's count of rows
  // changed. Nothing is committed unless `commit` asks for it.
  Result<std::uint64_t> execute_dml_sql(std::string_view sql, std::vector<Value> params = {}, bool commit = false);
  // Runs any statement: a query as `query` does, anything else as
  // `execute_dml_sql` does.
  Result<QueryResult> execute(std::string_view sql, std::vector<Value> params = {}, bool commit = false,
                              std::size_t max_rows = kDefaultMaxRows);
  // Ends the session: the server's cursors are closed, LOGOFF is sent and
  // answered, and the transport is shut down. Closing twice does nothing.
  Status close();

 private:
  friend struct ConnectionAccess;
  Connection(Config config, std::shared_ptr<detail::SharedState> state);

  Config config_;
  std::shared_ptr<detail::SharedState> state_;
};

}  // namespace tidewire
