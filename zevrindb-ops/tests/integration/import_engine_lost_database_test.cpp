// A database killed in the middle of a 500,000-row CSV import, on a private
// PostgreSQL and MariaDB server of the test's own (the suite's shared ones
// serve other tests meanwhile): the import answers within seconds with an
// error that says how many rows were stored, and once the server is back
// the table holds exactly those rows: nothing was written after the answer.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/pipeline_test_support.hpp"
#include "client_commands.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/ops/data/import_engine.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/wait_until.hpp"

extern char** environ;

namespace zevrindb::ops::data {
namespace {

using namespace std::chrono_literals;
using query::testing::run_sync;
using testing::command_output;
using testing::shell_word;

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A database server in a folder of the test's own, which the test may kill.
class PrivateServer {
 public:
  virtual ~PrivateServer() = default;
  virtual void start() = 0;
  virtual void kill() = 0;
  virtual std::string count(const std::string& table) const = 0;
  virtual void run(const std::string& sql) const = 0;
  virtual core::ConnectionInfo info() const = 0;
  virtual std::string schema() const = 0;

 protected:
  static bool as_root() { return ::geteuid() == 0; }
  zevrindb::testing::TempDir dir_;
  std::uint16_t port_ = free_port();
};

constexpr std::string_view kPgBin = "/usr/lib/postgresql/15/bin/";

// PostgreSQL refuses to run as root: as root it runs as the postgres user.
class PrivatePostgres final : public PrivateServer {
 public:
  PrivatePostgres() {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    if (as_root()) command_output("chown postgres " + shell_word(dir_.path().string()));
    command_output(as_user(fmt::format("{}initdb -D {} -U zevrin --auth=trust -E UTF8 --locale=C.UTF-8", kPgBin,
                                       shell_word(data().string()))));
    start();
  }
  ~PrivatePostgres() override {
    try {
      command_output(as_user(fmt::format("{}pg_ctl -D {} -m immediate stop", kPgBin, shell_word(data().string()))));
    } catch (const std::exception&) {  // already stopped
    }
  }

  void start() override {
    command_output(as_user(fmt::format(
        "{}pg_ctl -D {} -l {} -w -t 60 -o {} start", kPgBin, shell_word(data().string()),
        shell_word((dir_.path() / "server.log").string()),
        shell_word(fmt::format("-p {} -c listen_addresses=127.0.0.1 -c unix_socket_directories={} -c fsync=off", port_,
                               dir_.path().string())))));
  }
  // Every backend ends at once, as in a crash.
  void kill() override {
    command_output(as_user(fmt::format("{}pg_ctl -D {} -m immediate stop", kPgBin, shell_word(data().string()))));
  }
  std::string count(const std::string& table) const override { return psql("SELECT count(*) FROM " + table); }
  void run(const std::string& sql) const override { psql(sql); }
  core::ConnectionInfo info() const override {
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Postgres;
    info.host = "127.0.0.1";
    info.port = port_;
    info.username = "zevrin";
    info.password = core::SecretString("unused");
    info.database = "postgres";
    info.ssl_mode = core::SslMode::disable;
    return info;
  }
  std::string schema() const override { return "public"; }

 private:
  std::filesystem::path data() const { return dir_.path() / "data"; }
  static std::string as_user(const std::string& command) {
    return as_root() ? "runuser -u postgres -- " + command : command;
  }
  std::string psql(const std::string& sql) const {
    return command_output(fmt::format(
        "psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p {} -U zevrin -d postgres -c {}", port_, shell_word(sql)));
  }
};

class PrivateMariaDb final : public PrivateServer {
 public:
  PrivateMariaDb() {
    std::filesystem::create_directories(dir_.path() / "tmp");
    command_output(
        fmt::format("mariadb-install-db --no-defaults --datadir={} {} --auth-root-authentication-method=normal "
                    "--skip-test-db",
                    shell_word((dir_.path() / "data").string()), as_root() ? "--user=root" : ""));
    start();
    root(
        "CREATE DATABASE import_kill; CREATE USER 'zevrin'@'%' IDENTIFIED BY 'kill-test-pw'; "
        "GRANT ALL PRIVILEGES ON *.* TO 'zevrin'@'%';");
  }
  ~PrivateMariaDb() override { kill(); }

  void start() override {
    std::vector<std::string> args = {"mariadbd",
                                     "--no-defaults",
                                     "--datadir=" + (dir_.path() / "data").string(),
                                     "--socket=" + socket(),
                                     "--port=" + std::to_string(port_),
                                     "--bind-address=127.0.0.1",
                                     "--pid-file=" + (dir_.path() / "mariadb.pid").string(),
                                     "--log-error=" + (dir_.path() / "error.log").string(),
                                     "--tmpdir=" + (dir_.path() / "tmp").string(),
                                     "--skip-name-resolve",
                                     "--innodb-buffer-pool-size=64M"};
    if (as_root()) args.emplace_back("--user=root");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "mariadbd", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start mariadbd");
    }
    const bool up = zevrindb::testing::wait_until(
        [&] {
          try {
            command_output("mariadb-admin --no-defaults --socket=" + shell_word(socket()) + " -uroot ping");
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        120s);
    if (!up) throw std::runtime_error("the private MariaDB did not come up");
  }
  // The one server process, at once.
  void kill() override {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::string count(const std::string& table) const override {
    return root("SELECT COUNT(*) FROM import_kill." + table);
  }
  void run(const std::string& sql) const override { root("USE import_kill; " + sql); }
  core::ConnectionInfo info() const override {
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Mysql;
    info.host = "127.0.0.1";
    info.port = port_;
    info.username = "zevrin";
    info.password = core::SecretString("kill-test-pw");
    info.database = "import_kill";
    info.ssl_mode = core::SslMode::disable;
    return info;
  }
  std::string schema() const override { return "import_kill"; }

 private:
  std::string socket() const { return (dir_.path() / "mysql.sock").string(); }
  std::string root(const std::string& sql) const {
    return command_output("mariadb --no-defaults -N -B --socket=" + shell_word(socket()) + " -uroot -e " +
                          shell_word(sql));
  }
  pid_t pid_ = 0;
};

struct KillBackend {
  std::string name;
  std::function<std::unique_ptr<PrivateServer>()> start;
  std::function<core::DbResult<std::unique_ptr<core::DatabaseDriver>>(const core::ConnectionInfo&)> open;
};

void PrintTo(const KillBackend& backend, std::ostream* os) { *os << backend.name; }

class ImportEngineLostDatabaseTest : public ::testing::TestWithParam<KillBackend> {};

TEST_P(ImportEngineLostDatabaseTest, KilledServerEndsTheImportWithWhatWasStored) {
  constexpr std::size_t kRows = 500'000;
  const std::unique_ptr<PrivateServer> server = GetParam().start();
  server->run("CREATE TABLE imported (id int PRIMARY KEY, name varchar(60) NOT NULL)");
  auto opened = GetParam().open(server->info());
  ASSERT_TRUE(opened) << opened.error().message();
  const std::shared_ptr<const core::DatabaseDriver> driver(std::move(*opened));

  std::string csv = "id,name\n";
  csv.reserve(kRows * 48);
  for (std::size_t id = 1; id <= kRows; ++id) csv += fmt::format("{},name of row {} padded to be wider\n", id, id);

  auto answer = std::async(std::launch::async, [&] {
    auto result = run_sync(
        ImportEngine(driver).import_data(server->schema(), "imported", std::move(csv), ImportFormat::Csv, false, true));
    return std::pair(std::move(result), std::chrono::steady_clock::now());
  });
  // Killed once its first batch is in.
  ASSERT_TRUE(zevrindb::testing::wait_until(
      [&] {
        try {
          return server->count("imported") != "0";
        } catch (const std::exception&) {
          return false;
        }
      },
      300s));
  const auto killed = std::chrono::steady_clock::now();
  server->kill();

  ASSERT_EQ(answer.wait_for(300s), std::future_status::ready) << "no answer after the kill";
  auto [result, answered] = answer.get();
  ASSERT_FALSE(result) << "the import succeeded: " << result->rows_imported << " rows";
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(answered - killed);
  const std::string message = result.error().message();
  std::smatch stored;
  ASSERT_TRUE(
      std::regex_search(message, stored, std::regex("the database went away \\([\\s\\S]*\\): (\\d+) rows were stored")))
      << message;
  std::cout << GetParam().name << ": answered " << after.count() << " ms after the kill, " << stored[1] << " of "
            << kRows << " rows stored: " << message << "\n";
  EXPECT_LT(after, 15s) << message;
  EXPECT_NE(message.find("nothing was written after"), std::string::npos) << message;

  // Back up, the table holds what the answer said (a commit cut off by the kill may add its batch).
  server->start();
  const std::string count = server->count("imported");
  if (message.find("is not known") == std::string::npos) {
    EXPECT_EQ(count, stored[1].str()) << message;
  } else {
    EXPECT_TRUE(count == stored[1].str() || std::stoul(count) == std::stoul(stored[1].str()) + 10'000) << count;
  }
  EXPECT_LT(std::stoul(count), kRows);
}

INSTANTIATE_TEST_SUITE_P(Servers, ImportEngineLostDatabaseTest,
                         ::testing::Values(KillBackend{"postgres", [] { return std::make_unique<PrivatePostgres>(); },
                                                       [](const core::ConnectionInfo& info) {
                                                         return driver_postgres::PostgresDriverFactory().create(info);
                                                       }},
                                           KillBackend{"mariadb", [] { return std::make_unique<PrivateMariaDb>(); },
                                                       [](const core::ConnectionInfo& info) {
                                                         return driver_mysql::MysqlDriverFactory().create(info);
                                                       }}),
                         [](const ::testing::TestParamInfo<KillBackend>& info) { return info.param.name; });

}  // namespace
}  // namespace zevrindb::ops::data
