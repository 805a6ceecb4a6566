#pragma once

// run_statement waited for in the reactor of the awaiting coroutine: the
// statement is sent without blocking and the coroutine resumes when the
// connection's socket has the answer, so no pool thread is woken for it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/driver_postgres/statement.hpp"

namespace zevrindb::driver_postgres::driver {

// Whether the text can run that way on the connection: a plain socket (TLS
// and GSS keep decrypted bytes the socket does not show), a text short
// enough to be sent in one go, and no COPY (libpq reads COPY data blocking).
bool can_await(const PgConnection& conn, std::string_view sql);

// As run_statement. `socket` is the connection's socket in the reactor of
// the awaiting coroutine. A cut answer is stopped through `cancel` on the
// blocking pool (a cancel request opens a connection of its own). An answer
// still arriving once the reactor's budget is spent is read on to its end on
// the blocking pool; `owner` keeps `conn` and `sql` alive for that read, which
// may outlive the awaiting coroutine.
boost::asio::awaitable<StatementResult> run_statement_awaited(std::shared_ptr<const void> owner, PgConnection& conn,
                                                              boost::asio::posix::stream_descriptor& socket,
                                                              std::string_view sql, std::uint32_t max_rows,
                                                              bool read_only,
                                                              std::optional<std::uint64_t> max_result_bytes,
                                                              std::shared_ptr<const core::CancelHandle> cancel);

}  // namespace zevrindb::driver_postgres::driver
