/*
 * Gives the integration tests a configured server, a database of their own and readable results.
 * Connection settings come from environment variables, and both the driver under test and the
 * separate admin connection use them. A TestDatabase creates its database over a short-lived admin
 * connection, keeps a second one open inside it, and drops it again on destruction. Problems are
 * recorded as test failures; where no usable connection can be returned, an exception follows to
 * stop the test.
 */
#include "mysql_test_support.hpp"

#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <charconv>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::driver_mysql::testing {

using zevrindb::testing::require_env;

namespace {

// from_chars leaves the port unchanged when the text does not start with a number or the number
// does not fit 16 bits, so the result is 0 then.
std::uint16_t server_port() {
  const std::string text = require_env("ZEVRINDB_TEST_MYSQL_PORT");
  std::uint16_t port = 0;
  std::from_chars(text.data(), text.data() + text.size(), port);
  return port;
}

}  // namespace

core::ConnectionInfo server_info(std::string_view database) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Mysql;
  info.host = require_env("ZEVRINDB_TEST_MYSQL_HOST");
  info.port = server_port();
  info.username = require_env("ZEVRINDB_TEST_MYSQL_USER");
  info.password = core::SecretString(require_env("ZEVRINDB_TEST_MYSQL_PASSWORD"));
  info.database = database.empty() ? require_env("ZEVRINDB_TEST_MYSQL_DB") : std::string(database);
  // TLS is off by default here; a test that needs it changes the mode on its own copy of the
  // record.
  info.ssl_mode = core::SslMode::disable;
  return info;
}

Admin::Admin(std::string_view database) : handle_(mysql_init(nullptr)) {
  // Forcing TCP matters when the host is "localhost", because the client library would otherwise
  // use a Unix socket and ignore the port.
  const unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(handle_, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(handle_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const std::string db = database.empty() ? require_env("ZEVRINDB_TEST_MYSQL_DB") : std::string(database);
  if (mysql_real_connect(handle_, require_env("ZEVRINDB_TEST_MYSQL_HOST").c_str(),
                         require_env("ZEVRINDB_TEST_MYSQL_USER").c_str(),
                         require_env("ZEVRINDB_TEST_MYSQL_PASSWORD").c_str(), db.c_str(), server_port(), nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    // A constructor cannot return an error, so the reason is recorded first and the exception then
    // ends the test.
    ADD_FAILURE() << "cannot reach the MariaDB test server: " << mysql_error(handle_);
    throw std::runtime_error("no test server");
  }
}

Admin::~Admin() { mysql_close(handle_); }

void Admin::exec(std::string_view sql) {
  if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "setup statement failed: " << mysql_error(handle_) << "\n  " << sql;
    return;
  }
  // Each result of a multi-statement call must be fetched and freed before the connection accepts
  // another query, or the client reports commands out of sync.
  do {
    if (MYSQL_RES* result = mysql_store_result(handle_)) mysql_free_result(result);
  } while (mysql_next_result(handle_) == 0);
  // mysql_next_result gives 0 for another result, -1 at the end and a positive number on an error,
  // and the loop stops on both of the latter. The error number tells them apart, so a failure in
  // the second or a later statement is reported too.
  if (mysql_errno(handle_) != 0) ADD_FAILURE() << "setup statement failed: " << mysql_error(handle_) << "\n  " << sql;
}

std::vector<std::vector<std::string>> Admin::rows(std::string_view sql) {
  std::vector<std::vector<std::string>> out;
  if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "query failed: " << mysql_error(handle_) << "\n  " << sql;
    return out;
  }
  MYSQL_RES* result = mysql_store_result(handle_);
  // A statement that yields no result set, such as an INSERT, ends here with an empty list.
  if (result == nullptr) return out;
  const unsigned int count = mysql_num_fields(result);
  while (MYSQL_ROW row = mysql_fetch_row(result)) {
    // The lengths are needed because a value may contain zero bytes, where a plain C string would
    // stop. Values are copied since the row's memory belongs to the result freed below.
    const unsigned long* lengths = mysql_fetch_lengths(result);
    std::vector<std::string> values;
    for (unsigned int i = 0; i < count; ++i) {
      values.push_back(row[i] == nullptr ? "NULL" : std::string(row[i], lengths[i]));
    }
    out.push_back(std::move(values));
  }
  mysql_free_result(result);
  return out;
}

std::optional<std::string> Admin::scalar(std::string_view sql) {
  auto all = rows(sql);
  // rows() has already turned SQL NULL into the text "NULL", so a stored string with exactly that
  // text also comes back as none.
  if (all.empty() || all[0].empty() || all[0][0] == "NULL") return std::nullopt;
  return all[0][0];
}

TestDatabase::TestDatabase() {
  // Process id and counter keep names apart between parallel test processes and within one. The
  // test BatchesAnswerPerRequestedNameInOrder in process 4711 gets
  // "zdm_BatchesAnswerPerRequestedNameI_4711_0" as its first name. Cutting the stem to 30
  // characters keeps the whole within MySQL's limit of 64. The catalogue test filters on the
  // "zdm_" prefix, so change both together.
  static std::atomic<int> counter{0};
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string stem = test != nullptr ? test->name() : "t";
  for (char& c : stem) {
    // The cast is required because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  name_ = fmt::format("zdm_{}_{}_{}", stem.substr(0, 30), ::getpid(), counter++);
  // This connection uses the server's default database, as the new one does not exist yet. The
  // drop clears a leftover of the same name, which a reused process id could produce.
  Admin setup;
  setup.exec("DROP DATABASE IF EXISTS `" + name_ + "`");
  setup.exec("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4");
  admin_ = std::make_unique<Admin>(name_);
}

TestDatabase::~TestDatabase() {
  // The connection inside the database is closed first, and the drop then runs over a new one that
  // uses the default database.
  admin_.reset();
  Admin cleanup;
  cleanup.exec("DROP DATABASE IF EXISTS `" + name_ + "`");
}

std::unique_ptr<core::DatabaseDriver> connect(const core::ConnectionInfo& info, bool read_only) {
  MysqlDriverFactory factory;
  auto driver = read_only ? factory.create_read_only(info) : factory.create(info);
  if (!driver) {
    ADD_FAILURE() << "connect failed: " << driver.error().message();
    throw std::runtime_error("connect failed");
  }
  return std::move(*driver);
}

std::string cell_text(const core::CellValue& cell) {
  // The prefixes keep types apart in expectations: the integer 1 reads "int:1" while the text "1"
  // stays "1". Text is not marked, so a string "NULL" looks the same as a null, and types not
  // listed read as "bytes" without their content.
  return cell.visit([](const auto& v) -> std::string {
    using T = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<T, std::monostate>)
      return "NULL";
    else if constexpr (std::is_same_v<T, bool>)
      return v ? "true" : "false";
    else if constexpr (std::is_same_v<T, std::int64_t>)
      return "int:" + std::to_string(v);
    else if constexpr (std::is_same_v<T, double>)
      return fmt::format("float:{}", v);
    else if constexpr (std::is_same_v<T, std::string_view>)
      return std::string(v);
    else if constexpr (std::is_same_v<T, core::json::JsonValue>)
      return "json:" + core::json::to_compact(v);
    else
      return "bytes";
  });
}

std::vector<std::vector<std::string>> cells_as_text(const core::ExecutionResult& result) {
  std::vector<std::vector<std::string>> out;
  const auto* rows = std::get_if<core::QueryResult>(&result.value);
  // A result without rows records a failure and returns an empty list, so a caller that indexes it
  // with at(0) then gets an exception.
  if (rows == nullptr) {
    ADD_FAILURE() << "expected a rows result";
    return out;
  }
  for (const auto& row : rows->rows) {
    std::vector<std::string> texts;
    for (const auto& cell : row) texts.push_back(cell_text(cell));
    out.push_back(std::move(texts));
  }
  return out;
}

std::string peer_script(std::string_view name) {
  return (zevrindb::testing::source_root() / "zevrindb-driver-mysql/tests/peers" / name).string();
}

}  // namespace zevrindb::driver_mysql::testing
