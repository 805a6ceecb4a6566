#include "awaited_statement.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "answer_reader.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/traits/inline_statements.hpp"

namespace zevrindb::driver_postgres::driver {

namespace {

namespace asio = boost::asio;
using WaitType = asio::posix::descriptor_base::wait_type;

// Longer texts may fill the socket's send buffer; they go the blocking way.
constexpr std::size_t kAwaitedTextLimit = 16 * 1024;

bool mentions_copy(std::string_view sql) {
  constexpr std::string_view kCopy = "copy";
  return std::ranges::search(sql, kCopy, [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         }).begin() != sql.end();
}

// The connection's socket in the reactor.
class Wire {
 public:
  explicit Wire(asio::posix::stream_descriptor& socket) : socket_(socket) {}

  // Until libpq holds a whole result (PQgetResult will not block). After a
  // failed read libpq has dropped the connection and PQgetResult reports it.
  // The wait is made here rather than through ready(): every statement
  // waits once, and a coroutine frame per wait is an allocation.
  asio::awaitable<void> settle(PGconn* raw) {
    while (PQisBusy(raw) != 0) {
      boost::system::error_code ec;
      auto waiting =
          socket_.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      co_await std::move(waiting);
      if (ec) throw boost::system::system_error(ec);
      if (PQconsumeInput(raw) == 0) co_return;
    }
  }

  // Sends what libpq holds; false when the connection failed. Callers try
  // PQflush first: a short text leaves in one write, with no frame for this.
  asio::awaitable<bool> flush(PGconn* raw) {
    for (;;) {
      const int left = PQflush(raw);
      if (left <= 0) co_return left == 0;
      co_await ready(asio::posix::descriptor_base::wait_write);
      // The server may answer before it has read everything.
      if (PQconsumeInput(raw) == 0) co_return false;
    }
  }

 private:
  // Asio re-arms the descriptor when it queues a wait, so readiness that
  // came before the wait is reported too.
  asio::awaitable<void> ready(WaitType what) {
    boost::system::error_code ec;
    auto waiting = socket_.async_wait(what, asio::redirect_error(asio::use_awaitable, ec));
    co_await std::move(waiting);
    if (ec) throw boost::system::system_error(ec);
  }

  asio::posix::stream_descriptor& socket_;
};

asio::awaitable<std::expected<PgResult, SqlError>> exec_awaited(Wire& wire, PgConnection& conn, const char* sql) {
  PGconn* raw = conn.raw();
  PQsetnonblocking(raw, 1);
  const bool sent = PQsendQuery(raw, sql) == 1 && (PQflush(raw) == 0 || co_await wire.flush(raw));
  PQsetnonblocking(raw, 0);
  if (!sent) co_return std::unexpected(pg_result_error(raw, nullptr));
  PgResult last;
  for (;;) {
    co_await wire.settle(raw);
    PgResult result(PQgetResult(raw));
    if (!result) break;
    last = std::move(result);
  }
  co_return conn.command_outcome(std::move(last));
}

// Stops what the server still sends for a cut answer and reads what was on
// its way.
asio::awaitable<void> stop_awaited(Wire& wire, PgConnection& conn,
                                   const std::shared_ptr<const core::CancelHandle>& cancel) {
  auto cancelling = core::run_blocking([cancel] { cancel->cancel(); });
  co_await std::move(cancelling);
  PGconn* raw = conn.raw();
  for (;;) {
    co_await wire.settle(raw);
    PgResult result(PQgetResult(raw));
    if (!result || !conn.finish_copy(PQresultStatus(result.get()))) break;
  }
}

asio::awaitable<StatementResult> query_awaited(const std::shared_ptr<const void>& owner, Wire& wire, PgConnection& conn,
                                               std::string_view sql, std::uint32_t max_rows,
                                               const QueryOptions& options,
                                               const std::shared_ptr<const core::CancelHandle>& cancel) {
  PGconn* raw = conn.raw();
  PQsetnonblocking(raw, 1);
  auto sent = send_query(conn, sql, options);
  const bool flushed = sent && (PQflush(raw) == 0 || co_await wire.flush(raw));
  PQsetnonblocking(raw, 0);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  if (!flushed) co_return std::unexpected(StatementFailure{pg_result_error(raw, nullptr), true});
  auto reader = std::make_shared<AnswerReader>(conn, sql, max_rows, options, sent->start);
  // A long answer arrives in many reads; waiting for each in the reactor (a
  // re-arm, a wake-up, often on another I/O thread) cost a third of a
  // 100,000-row answer's time, where a blocking read just polls. Once the
  // first rows have taken the reactor's budget, the rest is read blocking.
  std::optional<Clock::time_point> first_row;
  bool long_answer = false;
  for (;;) {
    if (PQisBusy(raw) != 0) co_await wire.settle(raw);
    PgResult result(PQgetResult(raw));
    if (!result || !reader->take(std::move(result))) break;
    const auto now = Clock::now();
    if (!first_row) {
      first_row = now;
    } else if (now - *first_row > core::kInlineWorkBudget) {
      long_answer = true;
      break;
    }
  }
  if (long_answer) {
    // Named first: GCC 12 destroys a lambda's captures twice when the lambda
    // is a temporary inside the co_await expression.
    auto rest = core::run_blocking([owner, reader, raw] {
      while (PgResult result{PQgetResult(raw)}) {
        if (!reader->take(std::move(result))) break;
      }
    });
    co_await std::move(rest);
  }
  auto outcome = reader->finish();
  if (stop_cut_answer(outcome, *sent, sql)) {
    co_await stop_awaited(wire, conn, cancel);
    outcome->pending = false;
  }
  co_return outcome;
}

}  // namespace

bool can_await(const PgConnection& conn, std::string_view sql) {
  PGconn* raw = conn.raw();
  return sql.size() <= kAwaitedTextLimit && PQsslInUse(raw) == 0 && PQgssEncInUse(raw) == 0 && PQsocket(raw) >= 0 &&
         PQisBusy(raw) == 0 && !mentions_copy(sql);
}

asio::awaitable<StatementResult> run_statement_awaited(std::shared_ptr<const void> owner, PgConnection& conn,
                                                       asio::posix::stream_descriptor& socket, std::string_view sql,
                                                       std::uint32_t max_rows, bool read_only,
                                                       std::optional<std::uint64_t> max_result_bytes,
                                                       std::shared_ptr<const core::CancelHandle> cancel) {
  Wire wire(socket);
  if (!read_only) {
    co_return co_await query_awaited(owner, wire, conn, sql, max_rows,
                                     QueryOptions{.max_result_bytes = max_result_bytes}, cancel);
  }
  if (auto refused = refuse_read_only(sql)) co_return std::unexpected(std::move(*refused));
  if (auto begun = co_await exec_awaited(wire, conn, "BEGIN READ ONLY"); !begun) {
    co_return std::unexpected(StatementFailure{std::move(begun.error()), false});
  }
  auto outcome = co_await query_awaited(owner, wire, conn, sql, max_rows, read_only_options(max_result_bytes), cancel);
  if (!outcome) {
    (void)co_await exec_awaited(wire, conn, "ROLLBACK");
    co_return outcome;
  }
  if (outcome->pending) {
    // Inside a read-only transaction the rest can only be reads: stop them.
    co_await stop_awaited(wire, conn, cancel);
    outcome->pending = false;
    (void)co_await exec_awaited(wire, conn, "ROLLBACK");
    co_return outcome;
  }
  if (auto committed = co_await exec_awaited(wire, conn, "COMMIT"); !committed) {
    co_return std::unexpected(StatementFailure{std::move(committed.error()), true});
  }
  co_return outcome;
}

}  // namespace zevrindb::driver_postgres::driver
