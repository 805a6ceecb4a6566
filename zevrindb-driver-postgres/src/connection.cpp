#include "zevrindb/driver_postgres/connection.hpp"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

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

std::string_view libpq_ssl_mode(core::SslMode mode) {
  switch (mode) {
    case core::SslMode::disable: return "disable";
    case core::SslMode::prefer: return "prefer";
    case core::SslMode::require: return "verify-full";
  }
  return "verify-full";
}

void ignore_notice(void*, const PGresult*) {}

SqlError timed_out() { return SqlError::io(IoKind::TimedOut, "timeout expired", std::string(kLibpq)); }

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
  PGconn* conn = nullptr;
  {
    const Conninfo conninfo{
        {"host", options.host},
        {"hostaddr", ""},
        {"port", port},
        {"user", options.user},
        {"password", options.password.expose_secret()},
        {"dbname", options.database},
        {"passfile", kNoPasswordFile},
        {"sslmode", libpq_ssl_mode(options.ssl_mode)},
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
  const PgResult result(PQexec(conn_, ""));
  return result && PQresultStatus(result.get()) == PGRES_EMPTY_QUERY;
}

bool PgConnection::usable_after_rest(Clock::time_point rested_since) {
  if (is_broken()) return false;
  return !pool::needs_ping(PQsocket(conn_), rested_since) || ping();
}

std::expected<PgResult, SqlError> PgConnection::exec(const char* sql) {
  PgResult result(PQexec(conn_, sql));
  switch (result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return result;
    default:
      return std::unexpected(pg_result_error(conn_, result.get()));
  }
}

void PgConnection::request_cancel() const noexcept {
  if (cancel_ == nullptr) return;
  char message[256];
  PQcancel(cancel_, message, sizeof message);
}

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
