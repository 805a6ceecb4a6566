#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tds/config.hpp"
#include "tds/error.hpp"
#include "tds/value.hpp"

namespace tds {

struct RequestOptions {
  // When the request gives up: the socket wait fails with a timed-out I/O error.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// One NVARCHAR parameter of sp_executesql, bound as @P1, @P2, ... in order.
struct Param {
  std::optional<std::string> value;  // UTF-8; none binds NULL
};

struct ResultSet {
  std::shared_ptr<const std::vector<Column>> columns;
  std::vector<Row> rows;
};

struct QueryResults {
  std::vector<ResultSet> result_sets;
  std::uint64_t rows_affected = 0;  // the counts of every DONE token, summed
};

struct SessionInfo {
  std::string database;
  // The database the sign-in ended in; `database` differs once a USE ran.
  std::string signed_in_database;
  bool in_transaction = false;
  std::uint32_t packet_size = 4096;
  std::string server_program;
  std::uint32_t server_version = 0;
  bool encrypted = false;
};

// Interrupts the request running on a client from any thread. An interrupt
// that arrives between requests is forgotten when the next request starts.
class Interrupter {
 public:
  void interrupt() const;
  struct State;  // opaque: shared with the client's transport

 private:
  friend class Client;
  std::shared_ptr<State> state_;
};

class Client;

// Opens a TCP connection to host:port within `timeout` (none: unbounded), trying
// every address of the name: the socket for Client::connect_socket, for callers
// that tell TCP failures apart before signing in.
std::expected<int, Error> open_tcp(const std::string& host, std::uint16_t port,
                                   std::optional<std::chrono::milliseconds> timeout);

// One item of a response: the columns of a new result set, or a row of it.
using StreamItem = std::variant<std::shared_ptr<const std::vector<Column>>, Row>;

// What ResultStream::next_into read.
enum class StreamStep : std::uint8_t { Columns, Row, End };

// The response of one request, read on demand. Dropping it unread leaves the
// rest to be drained before the client's next request. It borrows its client
// and must not outlive it; a newer request makes it refuse further reads.
class ResultStream {
 public:
  ResultStream(ResultStream&& other) noexcept;
  ResultStream& operator=(ResultStream&& other) noexcept;
  ResultStream(const ResultStream&) = delete;
  ResultStream& operator=(const ResultStream&) = delete;
  ~ResultStream();

  // The next item; none at the end of the response. A server error is
  // returned once the rest of the response has been read.
  std::expected<std::optional<StreamItem>, Error> next();
  // next() for a reader that keeps no tds rows: a row is decoded into `row`
  // over its last values, reusing their room, and a new column set leaves
  // `row` with those columns and no values. After an error `row` holds no
  // whole row.
  std::expected<StreamStep, Error> next_into(Row& row);
  // next_into without a Row: a row's values go to `sink` as they are decoded,
  // and a new column set is left in columns(). After an error the sink may
  // have had part of a row.
  std::expected<StreamStep, Error> next_to(ValueSink& sink);
  // The columns of the result set being read; none before the first.
  const std::shared_ptr<const std::vector<Column>>& columns() const;
  // Reads the whole remaining response.
  std::expected<QueryResults, Error> into_results();
  std::uint64_t rows_affected() const;
  // The statements of the request the server said were done so far (DONE and
  // DONEPROC tokens: a batch's statements, an EXEC of it as one; a procedure
  // call as one), and the row count of the last of them, if it sent one.
  std::uint64_t statements_done() const;
  std::optional<std::uint64_t> last_statement_count() const;

 private:
  friend class Client;
  struct Impl;
  explicit ResultStream(Impl* impl) : impl_(impl) {}
  Impl* impl_ = nullptr;
};

// A synchronous TDS 7.4 client: one connection, one request at a time.
class Client {
 public:
  // Opens a TCP connection under the connect time-out and signs in.
  static std::expected<Client, Error> connect(const Config& config);
  // Signs in over a socket the caller connected; the client owns it from now on.
  static std::expected<Client, Error> connect_socket(const Config& config, int fd);

  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // A plain SQL batch.
  std::expected<ResultStream, Error> simple_query(std::string_view sql, const RequestOptions& options = {});
  // sp_executesql with NVARCHAR parameters @P1..@Pn (none: an empty declaration).
  std::expected<ResultStream, Error> query(std::string_view sql, std::span<const Param> params = {},
                                           const RequestOptions& options = {});
  // The same call read as an execution: the summed row counts.
  std::expected<std::uint64_t, Error> execute(std::string_view sql, std::span<const Param> params = {},
                                              const RequestOptions& options = {});

  Interrupter interrupter() const;
  const SessionInfo& session() const;

 private:
  friend class ResultStream;
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tds
