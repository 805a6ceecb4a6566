#include "connection.hpp"

#include <errmsg.h>
#include <mysql.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include "text_values.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/pool/resting.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/query_redaction.hpp"
#include "zevrindb/core/sql_lead.hpp"
#include "zevrindb/core/sql_lex.hpp"
#include "zevrindb/error_sanitize/sql_adapters.hpp"
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

namespace zevrindb::driver_mysql {

namespace {

namespace logging = core::logging;

constexpr std::string_view kLogTarget = "zevrindb_driver_mysql::driver";
constexpr auto kSlowStatement = std::chrono::seconds(1);
constexpr std::size_t kStatementCacheSize = 100;
constexpr unsigned int kUnsupportedInPreparedProtocol = 1295;  // ER_UNSUPPORTED_PS
constexpr unsigned int kNeedReprepare = 1615;                  // ER_NEED_REPREPARE
// The server prepared the statement again (its table changed) and its rows
// now have another number of columns than the client's statement knows of.
constexpr unsigned int kNewStatementMetadata = 2057;  // CR_NEW_STMT_METADATA

void ensure_library() {
  // mysql_init would do this too, but not safely from several threads at once.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

SqlError error_of(MYSQL* handle) {
  return error_sanitize::mysql_error(mysql_errno(handle), mysql_sqlstate(handle), mysql_error(handle));
}

// An error packet read while fetching rows is kept on the connection, not on
// the statement: the statement's error is then empty and the connection's is
// the server's answer.
SqlError error_of(MYSQL_STMT* stmt) {
  if (mysql_stmt_errno(stmt) == 0 && stmt->mysql != nullptr && mysql_errno(stmt->mysql) != 0) {
    return error_of(stmt->mysql);
  }
  return error_sanitize::mysql_error(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

// OpenSSL's default trust store, honouring SSL_CERT_FILE and SSL_CERT_DIR.
std::string existing_path(base::Setting setting, const char* fallback) {
  const char* value = base::raw(setting);
  std::string path = value != nullptr && *value != '\0' ? value : fallback;
  std::error_code ec;
  return std::filesystem::exists(path, ec) ? path : std::string();
}

std::string existing_directories(base::Setting setting, const char* fallback) {
  const char* value = base::raw(setting);
  const std::string list = value != nullptr && *value != '\0' ? value : fallback;
  std::string kept;
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    std::error_code ec;
    if (!dir.empty() && std::filesystem::is_directory(dir, ec)) kept += (kept.empty() ? "" : ":") + dir;
  }
  return kept;
}

void set_tls(MYSQL* handle, core::SslMode mode) {
  switch (mode) {
    case core::SslMode::disable:
      return;
    case core::SslMode::prefer:
      // Asks for TLS when the server offers it; neither required nor verified.
      mysql_ssl_set(handle, nullptr, nullptr, nullptr, nullptr, nullptr);
      return;
    case core::SslMode::require: {
      const my_bool on = 1;
      mysql_optionsv(handle, MYSQL_OPT_SSL_ENFORCE, &on);
      mysql_optionsv(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
      const std::string file = existing_path("SSL_CERT_FILE", X509_get_default_cert_file());
      const std::string dirs = existing_directories("SSL_CERT_DIR", X509_get_default_cert_dir());
      // With neither, verification fails: nothing is trusted, nothing skipped.
      if (!file.empty()) mysql_optionsv(handle, MYSQL_OPT_SSL_CA, file.c_str());
      if (!dirs.empty()) mysql_optionsv(handle, MYSQL_OPT_SSL_CAPATH, dirs.c_str());
      return;
    }
  }
}

FieldMeta meta_of(const MYSQL_FIELD& field) {
  FieldMeta meta;
  meta.type = static_cast<std::uint16_t>(field.type);
  meta.flags = field.flags;
  meta.charsetnr = field.charsetnr;
  meta.length = field.length;
  if (const MARIADB_CHARSET_INFO* charset = mariadb_get_charset_by_nr(field.charsetnr); charset != nullptr) {
    meta.char_max_bytes = std::max(charset->char_maxlen, 1u);
  }
  MARIADB_CONST_STRING format{};
  if (mariadb_field_attr(&format, &field, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && format.str != nullptr) {
    meta.format_name = std::string_view(format.str, format.length);
  }
  return meta;
}

std::vector<ResultColumn> columns_of(MYSQL_RES* metadata) {
  const unsigned int count = mysql_num_fields(metadata);
  const MYSQL_FIELD* fields = mysql_fetch_fields(metadata);
  std::vector<ResultColumn> columns;
  columns.reserve(count);
  for (unsigned int i = 0; i < count; ++i) {
    columns.emplace_back(std::string(fields[i].name, fields[i].name_length), type_name(meta_of(fields[i])));
  }
  return columns;
}

// "Rows matched: 3  Changed: 1  Warnings: 0"
std::optional<std::uint64_t> rows_matched(const char* info) {
  if (info == nullptr) return std::nullopt;
  constexpr std::string_view kLabel = "Rows matched: ";
  const std::string_view text(info);
  const auto at = text.find(kLabel);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = text.data() + at + kLabel.size();
  std::uint64_t count = 0;
  const auto [end, ec] = std::from_chars(first, text.data() + text.size(), count);
  if (ec != std::errc() || end == first) return std::nullopt;
  return count;
}

MysqlTime time_of(const MYSQL_TIME& t) {
  MysqlTime out;
  out.negative = t.neg != 0;
  out.year = t.year;
  out.month = t.month;
  out.day = t.day;
  out.hour = t.hour;
  out.minute = t.minute;
  out.second = t.second;
  out.microsecond = static_cast<std::uint32_t>(t.second_part);
  if (t.time_type == MYSQL_TIMESTAMP_TIME) {
    // Durations keep their whole hours in one field.
    out.hour += t.day * 24;
    out.year = out.month = out.day = 0;
  }
  return out;
}

// The buffers one prepared statement's result row is fetched into.
class ResultBuffers {
 public:
  explicit ResultBuffers(MYSQL_RES* metadata) : columns_(columns_of(metadata)) {
    const unsigned int count = mysql_num_fields(metadata);
    const MYSQL_FIELD* fields = mysql_fetch_fields(metadata);
    slots_.resize(count);
    binds_.resize(count);
    values_.resize(count);
    for (unsigned int i = 0; i < count; ++i) {
      Slot& slot = slots_[i];
      MYSQL_BIND& bind = binds_[i];
      bind.is_null = &slot.is_null;
      bind.length = &slot.length;
      bind.error = &slot.error;
      switch (fields[i].type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_YEAR:
          slot.shape = Shape::Integer;
          slot.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
          bind.buffer_type = MYSQL_TYPE_LONGLONG;
          bind.buffer = &slot.integer;
          bind.is_unsigned = slot.is_unsigned;
          break;
        case MYSQL_TYPE_FLOAT:
          slot.shape = Shape::Float;
          bind.buffer_type = MYSQL_TYPE_FLOAT;
          bind.buffer = &slot.float32;
          break;
        case MYSQL_TYPE_DOUBLE:
          slot.shape = Shape::Double;
          bind.buffer_type = MYSQL_TYPE_DOUBLE;
          bind.buffer = &slot.float64;
          break;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_TIME2:
        case MYSQL_TYPE_DATETIME2:
        case MYSQL_TYPE_TIMESTAMP2:
          slot.shape = Shape::Time;
          bind.buffer_type = fields[i].type == MYSQL_TYPE_TIME || fields[i].type == MYSQL_TYPE_TIME2
                                 ? MYSQL_TYPE_TIME
                                 : MYSQL_TYPE_DATETIME;
          bind.buffer = &slot.time;
          bind.buffer_length = sizeof(MYSQL_TIME);
          break;
        default:
          slot.shape = Shape::Bytes;
          slot.bytes.resize(std::clamp<std::size_t>(fields[i].length, 64, 8192));
          bind.buffer_type = MYSQL_TYPE_BLOB;
          bind.buffer = slot.bytes.data();
          bind.buffer_length = slot.bytes.size();
          break;
      }
    }
  }

  MYSQL_BIND* binds() { return binds_.data(); }

  // After a fetch that reported truncation: fetches the cut values again
  // into buffers that fit (kept for the rows that follow). False on error.
  bool refetch_truncated(MYSQL_STMT* stmt) {
    bool rebound = false;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      Slot& slot = slots_[i];
      if (slot.shape != Shape::Bytes || !slot.error || slot.length <= slot.bytes.size()) continue;
      slot.bytes.resize(std::max<std::size_t>(slot.length, slot.bytes.size() * 2));
      binds_[i].buffer = slot.bytes.data();
      binds_[i].buffer_length = slot.bytes.size();
      if (mysql_stmt_fetch_column(stmt, &binds_[i], static_cast<unsigned int>(i), 0) != 0) return false;
      rebound = true;
    }
    return !rebound || mysql_stmt_bind_result(stmt, binds_.data()) == 0;
  }

  RowView row() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      const Slot& slot = slots_[i];
      if (slot.is_null) {
        values_[i] = FieldValue();
        continue;
      }
      switch (slot.shape) {
        case Shape::Integer:
          values_[i] = slot.is_unsigned ? FieldValue::uint64(static_cast<std::uint64_t>(slot.integer))
                                        : FieldValue::int64(slot.integer);
          break;
        case Shape::Float:
          values_[i] = FieldValue::float32(slot.float32);
          break;
        case Shape::Double:
          values_[i] = FieldValue::float64(slot.float64);
          break;
        case Shape::Time:
          values_[i] = FieldValue::time(time_of(slot.time));
          break;
        case Shape::Bytes:
          values_[i] = FieldValue::bytes(
              std::string_view(slot.bytes.data(), std::min<std::size_t>(slot.length, slot.bytes.size())));
          break;
      }
    }
    return RowView{columns_, values_};
  }

 private:
  enum class Shape : std::uint8_t { Integer, Float, Double, Time, Bytes };
  struct Slot {
    Shape shape = Shape::Bytes;
    bool is_unsigned = false;
    long long integer = 0;
    float float32 = 0;
    double float64 = 0;
    MYSQL_TIME time{};
    std::vector<char> bytes;
    unsigned long length = 0;
    my_bool is_null = 0;
    my_bool error = 0;
  };

  std::vector<ResultColumn> columns_;
  std::vector<Slot> slots_;  // sized once: binds point into it
  std::vector<MYSQL_BIND> binds_;
  std::vector<FieldValue> values_;
};

// The parameters of one execution, pointing into the values they bind.
class ParamBinds {
 public:
  explicit ParamBinds(std::span<const BindValue> params) : binds_(params.size()), slots_(params.size()) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      const BindValue& param = params[i];
      MYSQL_BIND& bind = binds_[i];
      Slot& slot = slots_[i];
      switch (param.kind()) {
        case BindValue::Kind::Null:
          bind.buffer_type = MYSQL_TYPE_NULL;
          break;
        case BindValue::Kind::Int:
          slot.integer = param.as_int();
          bind.buffer_type = MYSQL_TYPE_LONGLONG;
          bind.buffer = &slot.integer;
          break;
        case BindValue::Kind::UInt:
          slot.integer = static_cast<long long>(param.as_uint());
          bind.buffer_type = MYSQL_TYPE_LONGLONG;
          bind.buffer = &slot.integer;
          bind.is_unsigned = 1;
          break;
        case BindValue::Kind::Double:
          slot.float64 = param.as_double();
          bind.buffer_type = MYSQL_TYPE_DOUBLE;
          bind.buffer = &slot.float64;
          break;
        case BindValue::Kind::Decimal:
        case BindValue::Kind::Text:
        case BindValue::Kind::Bytes: {
          const std::string& text = param.as_string();
          bind.buffer_type = param.kind() == BindValue::Kind::Decimal ? MYSQL_TYPE_NEWDECIMAL
                             : param.kind() == BindValue::Kind::Text  ? MYSQL_TYPE_STRING
                                                                      : MYSQL_TYPE_BLOB;
          // The library only reads parameter buffers.
          bind.buffer = const_cast<char*>(text.data());
          bind.buffer_length = text.size();
          slot.length = text.size();
          bind.length = &slot.length;
          break;
        }
      }
    }
  }

  MYSQL_BIND* data() { return binds_.empty() ? nullptr : binds_.data(); }

 private:
  struct Slot {
    long long integer = 0;
    double float64 = 0;
    unsigned long length = 0;
  };
  std::vector<MYSQL_BIND> binds_;
  std::vector<Slot> slots_;
};

// The local-infile callbacks: they serve the data of load_local and nothing
// else, whatever file name the server asks for.
constexpr char kNoLocalFile[] = "the server asked for a local file, which this client never sends";

int infile_init(void** handle, const char* /*server's file name*/, void* userdata) {
  auto* infile = static_cast<LocalInfile*>(userdata);
  *handle = infile;
  return infile->data == nullptr ? 1 : 0;
}

int infile_read(void* handle, char* buffer, unsigned int size) {
  auto* infile = static_cast<LocalInfile*>(handle);
  return static_cast<int>(infile->data->read(buffer, std::min<unsigned int>(size, INT_MAX)));
}

void infile_end(void* /*handle*/) {}

int infile_error(void* /*handle*/, char* buffer, unsigned int size) {
  std::snprintf(buffer, size, "%s", kNoLocalFile);
  return CR_UNKNOWN_ERROR;
}

bool is_client_error(const SqlError& error) {
  if (error.kind != error_sanitize::SqlErrorKind::Database) return true;
  const auto& number = error.database.mysql_number;
  return number && *number >= 2000 && *number < 3000;
}

}  // namespace

bool may_have_run(const SqlError& error, FailurePhase phase) {
  if (phase != FailurePhase::Run) return false;
  if (error.kind == error_sanitize::SqlErrorKind::Database) {
    const auto& number = error.database.mysql_number;
    if (number && (*number == 2006 || *number == 4031)) return false;
  }
  return true;
}

std::expected<std::unique_ptr<MysqlConnection>, SqlError> MysqlConnection::open(
    const MysqlConnectOptions& options, std::chrono::seconds timeout, std::optional<std::chrono::seconds> io_timeout) {
  ensure_library();
  MYSQL* handle = mysql_init(nullptr);
  if (handle == nullptr) {
    return std::unexpected(SqlError::of_kind(error_sanitize::SqlErrorKind::OtherDriver,
                                             "could not set up a MySQL client connection", "mariadb"));
  }
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(handle, MYSQL_OPT_PROTOCOL, &protocol);
  const unsigned int connect_timeout = static_cast<unsigned int>(std::max<std::int64_t>(timeout.count(), 1));
  mysql_optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  if (io_timeout) {
    const unsigned int seconds = static_cast<unsigned int>(std::max<std::int64_t>(io_timeout->count(), 1));
    mysql_optionsv(handle, MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_optionsv(handle, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
  }
  mysql_optionsv(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const my_bool off = 0;
  const my_bool on = 1;
  mysql_optionsv(handle, MYSQL_OPT_RECONNECT, &off);
  mysql_optionsv(handle, MYSQL_REPORT_DATA_TRUNCATION, &on);
  // LOAD DATA LOCAL is taken for the import's rows from memory; a server
  // can never read the client's files through it (the callbacks set below).
  const unsigned int local_infile = 1;
  mysql_optionsv(handle, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  for (const std::string& command : options.init_commands) mysql_optionsv(handle, MYSQL_INIT_COMMAND, command.c_str());
  set_tls(handle, options.ssl_mode);

  unsigned long flags = CLIENT_MULTI_RESULTS;
  if (options.multi_statements) flags |= CLIENT_MULTI_STATEMENTS;
  // The client needs a terminated copy; it is wiped as soon as the sign-in is over.
  std::string password(options.password.expose_secret());
  const MYSQL* connected =
      mysql_real_connect(handle, options.host.c_str(), options.user.c_str(), password.c_str(),
                         options.database.empty() ? nullptr : options.database.c_str(), options.port, nullptr, flags);
  OPENSSL_cleanse(password.data(), password.size());
  if (connected == nullptr) {
    SqlError error = error_of(handle);
    mysql_close(handle);
    return std::unexpected(std::move(error));
  }
  std::unique_ptr<MysqlConnection> connection(new MysqlConnection(handle));
  connection->multi_statements_ = options.multi_statements;
  return connection;
}

MysqlConnection::MysqlConnection(MYSQL* handle) : handle_(handle) {
  mysql_set_local_infile_handler(handle_, infile_init, infile_read, infile_end, infile_error, infile_.get());
}

MysqlConnection::~MysqlConnection() {
  for (auto& [sql, stmt] : statements_) mysql_stmt_close(stmt);
  mysql_close(handle_);
}

SqlError MysqlConnection::connection_error() const { return error_of(handle_); }

StatementFailure MysqlConnection::fail(SqlError error, FailurePhase phase) {
  if (is_client_error(error) || error_sanitize::is_dead_mysql_connection(error)) broken_ = true;
  const bool ran = may_have_run(error, phase);
  return StatementFailure{std::move(error), ran};
}

void MysqlConnection::log_if_slow(std::string_view sql, std::chrono::steady_clock::time_point started) const {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  if (elapsed <= kSlowStatement) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  logging::debug(kLogTarget, "slow statement",
                 {logging::quoted_field("statement", core::redact_credentials(sql)),
                  logging::field("elapsed_ms", static_cast<std::int64_t>(ms))});
}

StatementResult<std::uint64_t> MysqlConnection::execute(std::string_view sql) {
  const auto bounded = bound_to_call();
  const auto started = std::chrono::steady_clock::now();
  if (mysql_send_query(handle_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    return std::unexpected(fail(connection_error(), FailurePhase::Send));
  }
  if (mysql_read_query_result(handle_) != 0) return std::unexpected(fail(connection_error(), FailurePhase::Run));
  std::uint64_t affected = 0;
  while (true) {
    if (mysql_field_count(handle_) > 0) {
      if (MYSQL_RES* rows = mysql_use_result(handle_); rows != nullptr) mysql_free_result(rows);
      if (mysql_errno(handle_) != 0) return std::unexpected(fail(connection_error(), FailurePhase::Run));
    } else if (const my_ulonglong count = mysql_affected_rows(handle_); count != static_cast<my_ulonglong>(-1)) {
      affected += count;
    }
    const int next = mysql_next_result(handle_);
    if (next < 0) break;
    if (next > 0) return std::unexpected(fail(connection_error(), FailurePhase::Run));
  }
  log_if_slow(sql, started);
  return affected;
}

MysqlConnection::JoinedRun MysqlConnection::execute_joined(std::string_view sql, std::size_t count) {
  const auto bounded = bound_to_call();
  const auto started = std::chrono::steady_clock::now();
  JoinedRun run;
  if (mysql_send_query(handle_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    run.failure = fail(connection_error(), FailurePhase::Send);
    return run;
  }
  // The server stops at the first failing statement: its error is the last answer.
  if (mysql_read_query_result(handle_) != 0) {
    run.failure = fail(connection_error(), FailurePhase::Run);
    return run;
  }
  while (true) {
    if (mysql_field_count(handle_) > 0) {
      if (MYSQL_RES* rows = mysql_use_result(handle_); rows != nullptr) mysql_free_result(rows);
      if (mysql_errno(handle_) != 0) {
        run.failure = fail(connection_error(), FailurePhase::Run);
        return run;
      }
    }
    ++run.ran;
    const int next = mysql_next_result(handle_);
    if (next < 0) break;
    if (next > 0) {
      run.failure = fail(connection_error(), FailurePhase::Run);
      return run;
    }
  }
  if (run.ran != count) {
    run.failure = StatementFailure{
        SqlError::of_kind(error_sanitize::SqlErrorKind::Protocol,
                          fmt::format("the server read {} statements where {} were sent", run.ran, count), "mariadb"),
        true};
    run.ran = std::min(run.ran, count);
  }
  log_if_slow(sql, started);
  return run;
}

StatementResult<MYSQL_STMT*> MysqlConnection::prepared(std::string_view sql) {
  // A prepared statement keeps resolving names in the database it was
  // prepared in; after a USE the cache starts afresh.
  const std::string_view database = handle_->db != nullptr ? std::string_view(handle_->db) : std::string_view();
  if (database != statements_database_) {
    for (auto& [text, stmt] : statements_) mysql_stmt_close(stmt);
    statements_.clear();
    statement_index_.clear();
    statements_database_ = std::string(database);
  }
  if (auto it = statement_index_.find(sql); it != statement_index_.end()) {
    statements_.splice(statements_.begin(), statements_, it->second);
    return it->second->second;
  }
  MYSQL_STMT* stmt = mysql_stmt_init(handle_);
  if (stmt == nullptr) return std::unexpected(fail(connection_error(), FailurePhase::Prepare));
  if (mysql_stmt_prepare(stmt, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    SqlError error = error_of(stmt);
    mysql_stmt_close(stmt);
    return std::unexpected(fail(std::move(error), FailurePhase::Prepare));
  }
  if (statements_.size() >= kStatementCacheSize) {
    auto& [oldest_sql, oldest] = statements_.back();
    mysql_stmt_close(oldest);
    statement_index_.erase(oldest_sql);
    statements_.pop_back();
  }
  statements_.emplace_front(std::string(sql), stmt);
  statement_index_.emplace(statements_.front().first, statements_.begin());
  return stmt;
}

void MysqlConnection::forget(std::string_view sql) {
  const auto it = statement_index_.find(sql);
  if (it == statement_index_.end()) return;
  const auto node = it->second;
  mysql_stmt_close(node->second);
  statement_index_.erase(it);
  statements_.erase(node);
}

StatementResult<LoadOutcome> MysqlConnection::load_local(std::string_view sql, LocalData& data) {
  const auto bounded = bound_to_call();
  const auto started = std::chrono::steady_clock::now();
  infile_->data = &data;
  struct Disarm {
    LocalInfile& infile;
    ~Disarm() { infile.data = nullptr; }
  } disarm{*infile_};
  if (mysql_send_query(handle_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    return std::unexpected(fail(connection_error(), FailurePhase::Send));
  }
  if (mysql_read_query_result(handle_) != 0) return std::unexpected(fail(connection_error(), FailurePhase::Run));
  const LoadOutcome outcome{mysql_affected_rows(handle_), mysql_warning_count(handle_)};
  log_if_slow(sql, started);
  return outcome;
}

StatementResult<RunOutcome> MysqlConnection::run(std::string_view sql, std::span<const BindValue> params,
                                                 const RowHandler& handler) {
  const auto bounded = bound_to_call();
  const auto started = std::chrono::steady_clock::now();
  MYSQL_STMT* stmt = nullptr;
  ParamBinds binds(params);
  for (int attempt = 0;; ++attempt) {
    auto ready = prepared(sql);
    if (!ready) {
      const auto& number = ready.error().error.database.mysql_number;
      if (number == kUnsupportedInPreparedProtocol && params.empty()) return run_text(sql, handler);
      return std::unexpected(std::move(ready.error()));
    }
    stmt = *ready;
    if (mysql_stmt_param_count(stmt) != params.size()) {
      return std::unexpected(
          StatementFailure{SqlError::of_kind(error_sanitize::SqlErrorKind::InvalidArgument,
                                             "the statement's placeholders do not match its parameters", "mariadb"),
                           false});
    }
    if (!params.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) {
      return std::unexpected(fail(error_of(stmt), FailurePhase::Prepare));
    }
    if (mysql_stmt_execute(stmt) == 0) break;
    SqlError error = error_of(stmt);
    if (attempt == 0 &&
        (error.database.mysql_number == kNeedReprepare || error.database.mysql_number == kNewStatementMetadata)) {
      forget(sql);
      continue;
    }
    return std::unexpected(fail(std::move(error), FailurePhase::Run));
  }

  RunOutcome outcome;
  MYSQL_RES* metadata = mysql_stmt_result_metadata(stmt);
  outcome.has_rows = outcome.rows_came_first = metadata != nullptr;
  if (metadata == nullptr) {
    outcome.affected_rows = mysql_stmt_affected_rows(stmt);
    outcome.matched_rows = rows_matched(mysql_info(handle_));
  } else {
    ResultBuffers buffers(metadata);
    mysql_free_result(metadata);
    if (mysql_stmt_bind_result(stmt, buffers.binds()) != 0) {
      SqlError error = error_of(stmt);
      mysql_stmt_free_result(stmt);
      return std::unexpected(fail(std::move(error), FailurePhase::Run));
    }
    while (true) {
      const int status = mysql_stmt_fetch(stmt);
      if (status == MYSQL_NO_DATA) break;
      if (status == 1 || (status == MYSQL_DATA_TRUNCATED && !buffers.refetch_truncated(stmt))) {
        SqlError error = error_of(stmt);
        mysql_stmt_free_result(stmt);
        return std::unexpected(fail(std::move(error), FailurePhase::Run));
      }
      if (!handler(buffers.row())) {
        outcome.stopped_early = true;
        break;
      }
    }
  }
  // Reads and drops whatever the server still sends, so the connection can
  // run its next statement.
  mysql_stmt_free_result(stmt);
  while (mysql_stmt_more_results(stmt) && mysql_stmt_next_result(stmt) == 0) mysql_stmt_free_result(stmt);
  if (mysql_stmt_errno(stmt) != 0 && is_client_error(error_of(stmt))) broken_ = true;
  log_if_slow(sql, started);
  return outcome;
}

StatementResult<RunOutcome> MysqlConnection::run_text(std::string_view sql, const RowHandler& handler,
                                                      const std::function<void()>& restart) {
  const auto bounded = bound_to_call();
  const auto started = std::chrono::steady_clock::now();
  // Which statements are CALLs, to tell a CALL's completion from the next
  // statement's result.
  std::vector<bool> calls;
  for (const std::string_view text : core::statement_texts(sql, core::kMysqlLexicalRules)) {
    calls.push_back(core::leading_keyword(text, core::kMysqlLexicalRules) == "CALL");
  }
  if (mysql_send_query(handle_, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    return std::unexpected(fail(connection_error(), FailurePhase::Send));
  }
  if (mysql_read_query_result(handle_) != 0) return std::unexpected(fail(connection_error(), FailurePhase::Run));
  RunOutcome outcome;
  std::uint64_t statement = 0;
  bool first = true;  // this result is its statement's first
  for (;;) {
    if (first && statement > 0) {
      outcome = RunOutcome{};
      if (restart) restart();
    }
    // Past the statements the lexer found (a compound statement it cut), each result is one.
    const bool call = statement < calls.size() && calls[statement];
    bool ends_statement = !call;
    if (mysql_field_count(handle_) == 0) {
      ends_statement = true;
      if (const my_ulonglong count = mysql_affected_rows(handle_); count != static_cast<my_ulonglong>(-1)) {
        outcome.affected_rows += count;
      }
      if (const auto matched = rows_matched(mysql_info(handle_))) {
        outcome.matched_rows = outcome.matched_rows.value_or(0) + *matched;
      }
    } else if (MYSQL_RES* result = mysql_use_result(handle_); result == nullptr) {
      return std::unexpected(fail(connection_error(), FailurePhase::Run));
    } else if (outcome.has_rows) {
      mysql_free_result(result);
      if (mysql_errno(handle_) != 0) return std::unexpected(fail(connection_error(), FailurePhase::Run));
    } else {
      outcome.has_rows = true;
      outcome.rows_came_first = first;
      const std::vector<ResultColumn> columns = columns_of(result);
      const unsigned int count = mysql_num_fields(result);
      const MYSQL_FIELD* fields = mysql_fetch_fields(result);
      std::vector<FieldMeta> metas;
      for (unsigned int i = 0; i < count; ++i) metas.push_back(meta_of(fields[i]));
      std::vector<FieldValue> values(count);
      while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        for (unsigned int i = 0; i < count; ++i) {
          values[i] =
              row[i] == nullptr ? FieldValue() : decode_text_value(metas[i], std::string_view(row[i], lengths[i]));
        }
        if (!handler(RowView{columns, values})) {
          outcome.stopped_early = true;
          break;
        }
      }
      // Freeing reads what the server still sends of this row set.
      mysql_free_result(result);
      if (!outcome.stopped_early && mysql_errno(handle_) != 0)
        return std::unexpected(fail(connection_error(), FailurePhase::Run));
    }
    if (ends_statement) ++statement;
    first = ends_statement;
    const int next = mysql_next_result(handle_);
    if (next < 0) break;
    if (next > 0) {
      if (is_client_error(connection_error())) broken_ = true;
      return std::unexpected(fail(connection_error(), FailurePhase::Run));
    }
  }
  // A CALL whose completion never came still ran.
  outcome.statements = std::max<std::uint64_t>(first ? statement : statement + 1, 1);
  log_if_slow(sql, started);
  return outcome;
}

std::optional<core::SocketDeadline> MysqlConnection::bound_to_call() const {
  if (broken_) return std::nullopt;
  return core::SocketDeadline::for_current_call(static_cast<int>(mysql_get_socket(handle_)));
}

bool MysqlConnection::ping() {
  const auto bounded = bound_to_call();
  if (!broken_ && mysql_ping(handle_) == 0) return true;
  broken_ = true;
  return false;
}

bool MysqlConnection::usable_after_rest(std::chrono::steady_clock::time_point rested_since) {
  if (const auto known = usable_without_asking(rested_since)) return *known;
  return ping();
}

std::optional<bool> MysqlConnection::usable_without_asking(std::chrono::steady_clock::time_point rested_since) const {
  if (broken_) return false;
  if (!pool::needs_ping(static_cast<int>(mysql_get_socket(handle_)), rested_since)) return true;
  return std::nullopt;
}

void MysqlConnection::abandon() {
  broken_ = abandoned_ = true;
  // A shut socket of our own takes the descriptor's place, which closes the
  // server's socket with its unread data (a reset) while the client library
  // keeps a descriptor that reads an end, never one reused by someone else.
  const int fd = static_cast<int>(mysql_get_socket(handle_));
  int pair[2];
  if (fd < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  ::shutdown(pair[0], SHUT_RDWR);
  ::close(pair[1]);
  ::dup2(pair[0], fd);
  ::close(pair[0]);
}

bool MysqlConnection::in_transaction() const { return (handle_->server_status & SERVER_STATUS_IN_TRANS) != 0; }

std::string MysqlConnection::tls_cipher() const {
  const char* cipher = mysql_get_ssl_cipher(handle_);
  return cipher != nullptr ? cipher : "";
}

}  // namespace zevrindb::driver_mysql
