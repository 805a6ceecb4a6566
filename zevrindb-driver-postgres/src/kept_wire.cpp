#include "kept_wire.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/system/system_error.hpp>

namespace zevrindb::driver_postgres::driver {

namespace asio = boost::asio;

namespace detail {
struct WireState {
  std::mutex mutex;
  std::optional<asio::posix::stream_descriptor> descriptor;
  // What the descriptor stands for; none while nothing is kept.
  asio::execution_context* context = nullptr;
  int libpq_socket = -1;
  int backend_pid = 0;

  void close() noexcept {
    descriptor.reset();
    context = nullptr;
  }
};
}  // namespace detail

namespace {

// The kept descriptors registered in one execution context, closed when it
// shuts down. Services shut down newest first, and this one is only ever made
// after a descriptor's own services, so their reactor is still there then.
class KeptWires final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit KeptWires(asio::execution_context& context) : service(context) {}

  // False once the context is shutting down: nothing may stay registered then.
  bool add(const std::shared_ptr<detail::WireState>& wire) {
    const std::lock_guard lock(mutex_);
    if (shut_) return false;
    std::erase_if(wires_, [](const auto& kept) { return kept.expired(); });
    wires_.push_back(wire);
    return true;
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<detail::WireState>> wires;
    {
      const std::lock_guard lock(mutex_);
      shut_ = true;
      wires.swap(wires_);
    }
    for (const auto& kept : wires) {
      const auto wire = kept.lock();
      if (!wire) continue;
      const std::lock_guard lock(wire->mutex);
      // The session may have moved on to another context since.
      if (wire->context == &context()) wire->close();
    }
  }

  std::mutex mutex_;
  bool shut_ = false;
  std::vector<std::weak_ptr<detail::WireState>> wires_;
};

}  // namespace

KeptWire::KeptWire() : state_(std::make_shared<detail::WireState>()) {}

// No wait is queued on the descriptor here (the session's statements are
// over), and its reactor deregisters under its own lock, so any thread may close it.
KeptWire::~KeptWire() { drop(); }

void KeptWire::drop() noexcept {
  const std::lock_guard lock(state_->mutex);
  state_->close();
}

asio::posix::stream_descriptor& KeptWire::take(PGconn* raw, const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  const int socket = PQsocket(raw);
  const int backend = PQbackendPID(raw);
  const std::lock_guard lock(state_->mutex);
  detail::WireState& wire = *state_;
  if (wire.descriptor && wire.context == &context && wire.libpq_socket == socket && wire.backend_pid == backend) {
    return *wire.descriptor;
  }
  wire.close();
  if (socket < 0)
    throw boost::system::system_error(EBADF, boost::system::system_category(), "the connection is closed");
  const int duplicate = ::dup(socket);
  if (duplicate < 0) throw boost::system::system_error(errno, boost::system::system_category(), "dup");
  asio::posix::stream_descriptor descriptor(executor);
  boost::system::error_code failed;
  descriptor.assign(duplicate, failed);
  if (failed) {
    ::close(duplicate);
    throw boost::system::system_error(failed);
  }
  if (!asio::use_service<KeptWires>(context).add(state_)) {
    throw boost::system::system_error(asio::error::shut_down, "the run time is shutting down");
  }
  wire.descriptor.emplace(std::move(descriptor));
  wire.context = &context;
  wire.libpq_socket = socket;
  wire.backend_pid = backend;
  return *wire.descriptor;
}

}  // namespace zevrindb::driver_postgres::driver
