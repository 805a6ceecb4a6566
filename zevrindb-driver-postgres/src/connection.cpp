#include "zevrindb/driver_postgres/connection.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <openssl/crypto.h>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/error_sanitize/sql_adapters.hpp"
#include "zevrindb/pool/resting.hpp"

namespace zevrindb::driver_postgres {

namespace {

using error_sanitize::IoKind;
using error_sanitize::SqlErrorKind;

constexpr std::string_view kLibpq = "libpq";

// Paths that cannot exist (a file below /dev/null): libpq then reads no
// password file and, outside verify-full, checks no certificate chain.
constexpr std::string_view kNoPasswordFile = "/dev/null/zevrindb-no-password-file";
constexpr std::string_view kNoRootFile = "/dev/null/zevrindb-no-root-certificate";

// A conninfo text in one buffer of its final size, wiped when it goes: it
// holds the password.
class Conninfo {
 public:
  struct Pair {
    std::string_view key;
    std::string_view value;
  };

  explicit Conninfo(std::initializer_list<Pair> pairs) {
    std::size_t size = 1;
    for (const Pair& pair : pairs) size += pair.key.size() + 4 + 2 * pair.value.size();
    buffer_.reserve(size);
    for (const Pair& pair : pairs) {
      append(pair.key);
      append("='");
      for (char c : pair.value) {
        if (c == '\\' || c == '\'') buffer_.push_back('\\');
        buffer_.push_back(c);
      }
      append("' ");
    }
    buffer_.push_back('\0');
  }
  ~Conninfo() { OPENSSL_cleanse(buffer_.data(), buffer_.size()); }
  Conninfo(const Conninfo&) = delete;
  Conninfo& operator=(const Conninfo&) = delete;

  const char* c_str() const noexcept { return buffer_.data(); }

 private:
  void append(std::string_view text) { buffer_.insert(buffer_.end(), text.begin(), text.end()); }
  std::vector<char> buffer_;
};

std::string_view libpq_ssl_mode(const PgConnectOptions& options) {
  switch (options.ssl_mode) {
    case core::SslMode::disable:
      return "disable";
    case core::SslMode::prefer:
      return options.prefer_demands_tls ? "require" : "prefer";
    case core::SslMode::require:
      return "verify-full";
  }
  return "verify-full";
}

void ignore_notice(void*, const PGresult*) {}

SqlError timed_out() { return SqlError::io(IoKind::TimedOut, "timeout expired", std::string(kLibpq)); }

// The host once per address it resolved to, and those addresses, as libpq's
// host and hostaddr lists.
struct ResolvedHost {
  std::string hosts;
  std::string addresses;
};

struct Lookup {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::vector<std::string> addresses;
};

// libpq's own look-up of a host name is not bounded by the connect deadline,
// so the name is resolved here under it and libpq connects to the addresses
// (the name still serves the certificate check). None when there is nothing
// to look up (a socket folder, a list) or the look-up failed: libpq then
// looks the name up itself and reports the failure in its own words.
std::expected<std::optional<ResolvedHost>, SqlError> resolve_under_deadline(const std::string& host,
                                                                            const std::string& port,
                                                                            PgConnection::Clock::time_point deadline) {
  if (host.empty() || host.front() == '/' || host.front() == '@' || host.find(',') != std::string::npos) {
    return std::nullopt;
  }
  auto lookup = std::make_shared<Lookup>();
  // A look-up cannot be stopped; one that outlasts the deadline ends on its own thread.
  std::thread([lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::vector<std::string> addresses;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0) {
      for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(at->ai_addr, at->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        if (std::ranges::find(addresses, text) == addresses.end()) addresses.emplace_back(text);
      }
      ::freeaddrinfo(found);
    }
    std::lock_guard lock(lookup->mutex);
    lookup->addresses = std::move(addresses);
    lookup->done = true;
    lookup->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; })) return std::unexpected(timed_out());
  if (lookup->addresses.empty()) return std::nullopt;
  ResolvedHost resolved;
  for (const std::string& address : lookup->addresses) {
    if (!resolved.hosts.empty()) {
      resolved.hosts += ',';
      resolved.addresses += ',';
    }
    resolved.hosts += host;
    resolved.addresses += address;
  }
  return resolved;
}

}  // namespace

SqlError pg_result_error(const PGconn* conn, const PGresult* result) {
  if (result != nullptr) {
    const char* message = PQresultErrorMessage(result);
    if (message != nullptr && *message != '\0') {
      return error_sanitize::pg_command_error(PQresultErrorField(result, PG_DIAG_SQLSTATE),
                                              PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY), message);
    }
  }
  return error_sanitize::pg_connection_error(PQerrorMessage(conn));
}

std::expected<std::unique_ptr<PgConnection>, SqlError> PgConnection::connect(const PgConnectOptions& options,
                                                                             Clock::time_point deadline) {
  const std::string port = std::to_string(options.port);
  const bool verify = options.ssl_mode == core::SslMode::require;
  const std::string_view root_file =
      verify && !options.root_certificates.empty() ? std::string_view(options.root_certificates) : kNoRootFile;
  auto resolved = resolve_under_deadline(options.host, port, deadline);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  PGconn* conn = nullptr;
  {
    const Conninfo conninfo{
        {"host", *resolved ? std::string_view((*resolved)->hosts) : std::string_view(options.host)},
        {"hostaddr", *resolved ? std::string_view((*resolved)->addresses) : std::string_view()},
        {"port", port},
        {"user", options.user},
        {"password", options.password.expose_secret()},
        {"dbname", options.database},
        {"passfile", kNoPasswordFile},
        {"sslmode", libpq_ssl_mode(options)},
        {"sslrootcert", root_file},
        {"client_encoding", "UTF8"},
        {"target_session_attrs", "any"},
    };
    conn = PQconnectStart(conninfo.c_str());
  }
  if (conn == nullptr) return std::unexpected(SqlError::of_kind(SqlErrorKind::OtherDriver, "out of memory", "libpq"));
  auto fail = [&](SqlError error) {
    PQfinish(conn);
    return std::unexpected(std::move(error));
  };
  if (PQstatus(conn) == CONNECTION_BAD) return fail(error_sanitize::pg_connection_error(PQerrorMessage(conn)));

  // Connecting starts as if the last poll had asked to write.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) return fail(error_sanitize::pg_connection_error(PQerrorMessage(conn)));
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) return fail(timed_out());
    pollfd watch{PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(remaining.count(), 1'000'000)));
    if (ready == 0) {
      if (Clock::now() >= deadline) return fail(timed_out());
      continue;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(SqlError::io(error_sanitize::io_kind_from_errno(errno), std::strerror(errno), std::string(kLibpq)));
    }
    state = PQconnectPoll(conn);
  }

  // Server notices would go to standard error.
  PQsetNoticeReceiver(conn, ignore_notice, nullptr);
  std::unique_ptr<PgConnection> connection(new PgConnection(conn));
  // Date and time values are read in the ISO form; a PGDATESTYLE of the user's may have asked for another.
  const char* date_style = PQparameterStatus(conn, "DateStyle");
  if (date_style == nullptr || std::strncmp(date_style, "ISO", 3) != 0) {
    if (auto set = connection->exec("SET DateStyle TO ISO"); !set) return std::unexpected(std::move(set.error()));
  }
  return connection;
}

PgConnection::PgConnection(PGconn* conn) : conn_(conn), cancel_(PQgetCancel(conn)) {}

PgConnection::~PgConnection() {
  if (cancel_ != nullptr) PQfreeCancel(cancel_);
  PQfinish(conn_);
}

std::int32_t PgConnection::backend_pid() const noexcept { return PQbackendPID(conn_); }

bool PgConnection::is_broken() const noexcept { return PQstatus(conn_) != CONNECTION_OK; }

bool PgConnection::is_idle() const noexcept { return !is_broken() && PQtransactionStatus(conn_) == PQTRANS_IDLE; }

bool PgConnection::ping() {
  if (is_broken() || PQtransactionStatus(conn_) == PQTRANS_ACTIVE) return false;
  const auto bounded = bound_to_call();
  const PgResult result(PQexec(conn_, ""));
  return result && PQresultStatus(result.get()) == PGRES_EMPTY_QUERY;
}

bool PgConnection::usable_after_rest(Clock::time_point rested_since) {
  if (const auto known = usable_without_asking(rested_since)) return *known;
  return ping();
}

std::optional<bool> PgConnection::usable_without_asking(Clock::time_point rested_since) const {
  if (is_broken()) return false;
  if (!pool::needs_ping(PQsocket(conn_), rested_since)) return true;
  return std::nullopt;
}

std::expected<PgResult, SqlError> PgConnection::exec(const char* sql) {
  return command_outcome(PgResult(PQexec(conn_, sql)));
}

std::expected<PgResult, SqlError> PgConnection::command_outcome(PgResult result) const {
  switch (result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return result;
    default:
      return std::unexpected(pg_result_error(conn_, result.get()));
  }
}

std::optional<core::SocketDeadline> PgConnection::bound_to_call() const {
  return core::SocketDeadline::for_current_call(PQsocket(conn_));
}

struct PgConnection::CancelRequest::State {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

PgConnection::CancelRequest PgConnection::start_cancel() const noexcept {
  CancelRequest request;
  if (cancel_ == nullptr) return request;
  try {
    // A cancel object of the request's own: it may outlive this connection.
    PGcancel* own = PQgetCancel(conn_);
    if (own == nullptr) return request;
    auto state = std::make_shared<CancelRequest::State>();
    core::BlockingPool::shared().submit([state, own] {
      char message[256];
      PQcancel(own, message, sizeof message);
      PQfreeCancel(own);
      const std::lock_guard lock(state->mutex);
      state->done = true;
      state->done_cv.notify_all();
    });
    request.state_ = std::move(state);
  } catch (const std::exception&) {  // no thread to be had: the statement is left to its time-out
  }
  return request;
}

void PgConnection::CancelRequest::wait() const noexcept {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->done_cv.wait_for(lock, kCancelWait, [&] { return state_->done; });
}

void PgConnection::request_cancel() const noexcept { start_cancel().wait(); }

bool PgConnection::finish_copy(ExecStatusType status) {
  if (status == PGRES_COPY_IN) {
    PQputCopyEnd(conn_, "COPY FROM STDIN is not supported here");
    return true;
  }
  if (status == PGRES_COPY_OUT) {
    char* buffer = nullptr;
    while (PQgetCopyData(conn_, &buffer, 0) > 0) PQfreemem(buffer);
    return true;
  }
  return status != PGRES_COPY_BOTH;
}

void PgConnection::discard_pending() {
  while (PGresult* result = PQgetResult(conn_)) {
    const ExecStatusType status = PQresultStatus(result);
    PQclear(result);
    // A replication stream is left as it is: the connection is not idle then and is never reused.
    if (!finish_copy(status)) break;
  }
}

}  // namespace zevrindb::driver_postgres
