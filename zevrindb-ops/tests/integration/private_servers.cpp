/*
 * Runs throwaway PostgreSQL and MariaDB servers as real processes and drives them through their
 * command-line tools. A constructor lays out the data folder and calls start(), which returns once
 * the server answers; after kill(), start() brings it back on the same data and port, so what
 * info() gives stays valid. Freezing is shared: the base class signals the processes that each
 * server lists and remembers them until thaw(). Each destructor thaws before it stops its server.
 */
#include "private_servers.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "client_commands.hpp"
#include "zevrindb/testing/wait_until.hpp"

extern char** environ;

namespace zevrindb::ops::testing {

namespace {

using namespace std::chrono_literals;

// The port is left at 0, which asks the kernel for an unused one, and getsockname reads back which
// it chose. The socket is closed before the return because the server has to bind the port itself,
// so nothing holds the port in between.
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

constexpr std::string_view kPgBin = "/usr/lib/postgresql/15/bin/";

// PostgreSQL refuses to run as root: as root it runs as the postgres user.
class PrivatePostgres final : public PrivateServer {
 public:
  PrivatePostgres() {
    // The folder belongs to the user who runs the tests. It is opened up before initdb runs, since
    // the postgres user must be able to enter it and create the data folder in it.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    if (as_root()) command_output("chown postgres " + shell_word(dir_.path().string()));
    // With trust authentication the server asks for no password, which is why info() can carry any
    // text as one.
    command_output(as_user(fmt::format("{}initdb -D {} -U zevrin --auth=trust -E UTF8 --locale=C.UTF-8", kPgBin,
                                       shell_word(data().string()))));
    start();
  }
  // A stopped process cannot act on a shutdown request, so the thaw comes first. pg_ctl fails if a
  // test has already killed the server, and an exception leaving a destructor would end the whole
  // test program.
  ~PrivatePostgres() override {
    thaw();
    try {
      command_output(as_user(fmt::format("{}pg_ctl -D {} -m immediate stop", kPgBin, shell_word(data().string()))));
    } catch (const std::exception&) {  // already stopped
    }
  }

  void start() override {
    // With -w, pg_ctl waits up to 60 seconds until the server accepts connections, so callers may
    // connect at once. The server options are quoted as one shell word because -o takes them as a
    // single argument. The socket file goes into the test's own folder, apart from other servers.
    // With fsync off, written data still outlives a killed server process, though not a crash of
    // the machine.
    command_output(as_user(fmt::format(
        "{}pg_ctl -D {} -l {} -w -t 60 -o {} start", kPgBin, shell_word(data().string()),
        shell_word((dir_.path() / "server.log").string()),
        shell_word(fmt::format("-p {} -c listen_addresses=127.0.0.1 -c unix_socket_directories={} -c fsync=off", port_,
                               dir_.path().string())))));
  }
  // Every backend ends at once, as in a crash.
  void kill() override {
    // An immediate stop skips the shutdown checkpoint, so the next start() has to recover from the
    // write-ahead log.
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

 protected:
  // The postmaster (first line of its pid file) and every process it started.
  std::vector<pid_t> processes() const override {
    std::ifstream pid_file(data() / "postmaster.pid");
    pid_t postmaster = 0;
    if (!(pid_file >> postmaster) || postmaster <= 0) throw std::runtime_error("the private PostgreSQL is not running");
    std::vector<pid_t> found{postmaster};
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      // Only the entries of /proc whose names are all digits are processes.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      // A process may end between the listing and this read; it is then skipped.
      if (!std::getline(stat, line)) continue;
      // pid (comm) state ppid ...: the command may hold blanks and brackets.
      const auto closing = line.rfind(')');
      if (closing == std::string::npos) continue;
      // For "812 (postgres) S 800 ..." the rest begins with " S 800", which gives the state S and
      // the parent 800. Process 812 is kept if the postmaster is 800. Direct children are enough,
      // because the postmaster itself forks the server's processes.
      std::istringstream rest(line.substr(closing + 1));
      std::string state;
      pid_t parent = 0;
      if (rest >> state >> parent && parent == postmaster) found.push_back(std::stoi(name));
    }
    return found;
  }

 private:
  std::filesystem::path data() const { return dir_.path() / "data"; }
  static std::string as_user(const std::string& command) {
    return as_root() ? "runuser -u postgres -- " + command : command;
  }
  std::string psql(const std::string& sql) const {
    // No startup file is read, and the output is bare values without headers, so count() returns
    // just the number.
    return command_output(fmt::format(
        "psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p {} -U zevrin -d postgres -c {}", port_, shell_word(sql)));
  }
};

// Unlike PostgreSQL, this server is a direct child of the test process, and pid_ is its handle:
// above 0 while it runs, 0 before the first start and after kill().
class PrivateMariaDb final : public PrivateServer {
 public:
  PrivateMariaDb() {
    std::filesystem::create_directories(dir_.path() / "tmp");
    command_output(
        // The install's own server keeps its temporary tables apart too: installs
        // running at once in the shared /tmp lose each other's.
        fmt::format("mariadb-install-db --no-defaults --datadir={} --tmpdir={} {} "
                    "--auth-root-authentication-method=normal --skip-test-db",
                    shell_word((dir_.path() / "data").string()), shell_word((dir_.path() / "tmp").string()),
                    as_root() ? "--user=root" : ""));
    start();
    // Done as root over the socket, once the server answers: the database and the user that info()
    // names do not exist until then.
    root(
        "CREATE DATABASE import_kill; CREATE USER 'zevrin'@'%' IDENTIFIED BY 'kill-test-pw'; "
        "GRANT ALL PRIVILEGES ON *.* TO 'zevrin'@'%';");
  }
  ~PrivateMariaDb() override {
    thaw();
    kill();
  }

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
    // The pointers lead into the strings of args, so args must not change after this loop.
    // posix_spawnp needs the null pointer at the end to know where the list stops.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "mariadbd", nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start mariadbd");
    }
    // The spawn returns long before the server can answer, so it is pinged until a ping succeeds.
    // A failed ping throws, and here that only means "not yet".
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
    // Makes a second call harmless, as when the destructor follows a test's own kill(). It also
    // keeps 0 away from the system call, where it would mean the whole process group of the test.
    // Waiting for the child ensures that it is gone, and its port and files are released, before a
    // new start().
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::string count(const std::string& table) const override {
    return root("SELECT COUNT(*) FROM import_kill." + table);
  }
  // The root connection selects no database, so the statement that names it must come first.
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

 protected:
  std::vector<pid_t> processes() const override {
    if (pid_ <= 0) throw std::runtime_error("the private MariaDB is not running");
    return {pid_};
  }

 private:
  std::string socket() const { return (dir_.path() / "mysql.sock").string(); }
  std::string root(const std::string& sql) const {
    return command_output("mariadb --no-defaults -N -B --socket=" + shell_word(socket()) + " -uroot -e " +
                          shell_word(sql));
  }
  pid_t pid_ = 0;
};

}  // namespace

// The port is chosen once per server object and not per start, so a restarted server is found
// where it was before.
PrivateServer::PrivateServer() : port_(free_port()) {}

bool PrivateServer::as_root() { return ::geteuid() == 0; }

namespace {

// Whether every thread of the process is stopped ("T" in its stat line): a
// stop signal is delivered to each thread in turn, after kill() returns.
bool all_threads_stopped(pid_t pid) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // the thread has ended
    // The state letter stands two places after the last bracket, as in "812 (mariadbd) T 800".
    // Searching from the end passes over brackets inside the name.
    const std::size_t after_name = line.rfind(')');
    if (after_name == std::string::npos || after_name + 2 >= line.size()) return false;
    if (line[after_name + 2] != 'T') return false;
  }
  // If the process itself has gone, its task folder cannot be opened and the loop sees no thread;
  // the error keeps that from counting as stopped.
  return !error;
}

}  // namespace

void PrivateServer::freeze() {
  // The main process first, so that it starts no new one meanwhile.
  for (const pid_t pid : processes()) {
    // Only processes that took the signal are remembered; one that ended after the listing is
    // neither waited for nor thawed.
    if (::kill(pid, SIGSTOP) == 0) frozen_.push_back(pid);
  }
  // Frozen only once each thread has stopped; until then one may still answer.
  for (const pid_t pid : frozen_) {
    if (!zevrindb::testing::wait_until([pid] { return all_threads_stopped(pid); }, std::chrono::seconds(10))) {
      throw std::runtime_error(fmt::format("process {} did not stop", pid));
    }
  }
}

void PrivateServer::thaw() {
  for (const pid_t pid : frozen_) ::kill(pid, SIGCONT);
  // Forgetting the ids makes a further thaw() do nothing, as in a destructor after the test has
  // thawed, and keeps later signals from ids that the system may have given to other processes.
  frozen_.clear();
}

std::unique_ptr<PrivateServer> start_private_postgres() { return std::make_unique<PrivatePostgres>(); }
std::unique_ptr<PrivateServer> start_private_mariadb() { return std::make_unique<PrivateMariaDb>(); }

}  // namespace zevrindb::ops::testing
