#include "zevrindb/testing/chinook.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zevrindb/testing/test_env.hpp"

extern char** environ;

namespace zevrindb::testing {

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("the Chinook script lacks: " + std::string(from));
  return text.replace(at, from.size(), to);
}

// Runs `argv` with `script` as its standard input and the password in the
// environment under `password_variable`, never on its command line.
void run_client(const std::vector<std::string>& argv, const std::filesystem::path& script,
                const std::string& password_variable, std::string_view password) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(password_variable + "=")) env.emplace_back(*entry);
  }
  env.push_back(password_variable + "=" + std::string(password));
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> arg_pointers;
  for (std::string& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, script.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (spawned != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("loading Chinook through " + args[0] + " failed:\n" + output);
  }
}

}  // namespace

std::filesystem::path chinook_dir() {
  const std::filesystem::path dir = source_root() / ".." / "shared" / "corpora" / "chinook";
  if (!std::filesystem::exists(dir / "Chinook_Sqlite.sqlite")) {
    throw std::runtime_error("the Chinook corpus is missing: expected it in " + dir.string());
  }
  return dir;
}

void load_chinook(const core::ConnectionInfo& server, std::string_view name) {
  const std::string db(name);
  const std::string port = std::to_string(server.port.value_or(0));
  // Each kind's script, the lines naming its database, and its client.
  struct Load {
    const char* script;
    std::vector<std::pair<std::string, std::string>> renames;
    std::vector<std::string> argv;
    std::string password_variable;
  };
  Load load;
  switch (server.database_type) {
    case core::DatabaseType::Postgres:
      load = {"Chinook_PostgreSql.sql",
              {{"DROP DATABASE IF EXISTS chinook;", "DROP DATABASE IF EXISTS " + db + " WITH (FORCE);"},
               {"CREATE DATABASE chinook;", "CREATE DATABASE " + db + ";"},
               {"\\c chinook;", "\\c " + db + ";"}},
              {"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", server.host, "-p", server.port ? port : "5432", "-U",
               server.username, "-d", "postgres"},
              "PGPASSWORD"};
      break;
    case core::DatabaseType::Mysql:
      load = {"Chinook_MySql.sql",
              {{"DROP DATABASE IF EXISTS `Chinook`;", "DROP DATABASE IF EXISTS `" + db + "`;"},
               {"CREATE DATABASE `Chinook`;", "CREATE DATABASE `" + db + "`;"},
               {"USE `Chinook`;", "USE `" + db + "`;"}},
              {"mariadb", "--no-defaults", "-h", server.host, "-P", server.port ? port : "3306", "-u", server.username},
              "MYSQL_PWD"};
      break;
    default:
      throw std::runtime_error("Chinook is loaded by a client on PostgreSQL and MariaDB only");
  }
  std::string script = read_text(chinook_dir() / load.script);
  for (const auto& [from, to] : load.renames) script = replaced(std::move(script), from, to);
  const TempDir dir;
  const std::filesystem::path file = dir.path() / "chinook.sql";
  std::ofstream(file, std::ios::binary) << script;
  run_client(load.argv, file, load.password_variable, server.password.expose_secret());
}

void copy_chinook_sqlite(const std::filesystem::path& file) {
  std::filesystem::copy_file(chinook_dir() / "Chinook_Sqlite.sqlite", file,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
}

}  // namespace zevrindb::testing
