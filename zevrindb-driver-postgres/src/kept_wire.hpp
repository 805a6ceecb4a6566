#pragma once

// A pinned session's connection socket in the reactor of its statements,
// registered once instead of once per statement (a duplicate, a registration,
// a mode change, a removal and a close each time).
//
// The registration is on a duplicate of libpq's socket, so its number stays
// the session's own even when libpq closes its socket and the number is
// handed out again. It is made again when what it stood for changed: libpq's
// socket (dropped after a failed read, or a new one after a reset), the
// backend behind it, or the execution context the statement runs in. The
// context's shutdown closes it while that context's reactor still runs, so a
// session may outlive the run time it was first used from.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <libpq-fe.h>

namespace zevrindb::driver_postgres::driver {

namespace detail {
struct WireState;
}

class KeptWire {
 public:
  KeptWire();
  ~KeptWire();
  KeptWire(const KeptWire&) = delete;
  KeptWire& operator=(const KeptWire&) = delete;

  // The descriptor of `raw`'s socket in the reactor of `executor`'s context,
  // for one statement at a time; throws boost::system::system_error when the
  // socket cannot be duplicated or registered.
  boost::asio::posix::stream_descriptor& take(PGconn* raw, const boost::asio::any_io_executor& executor);
  // Closes what is kept; the next take makes it again.
  void drop() noexcept;

 private:
  std::shared_ptr<detail::WireState> state_;
};

}  // namespace zevrindb::driver_postgres::driver
