// Runs what is decided once per process (the client probe, the raw-error
// switch) in a process of its own, and prints what it saw:
//   create PORT MODE PROXY OTHER_KIND COUNT   COUNT concurrent first `create`
//       calls (MODE "-" for none); prints RESULT lines, then EVENT lines
//   map                                       map_thin_err of a table of errors
//   thick KEY=VALUE...                        one `create` of a connection that
//       asks for thick mode (host, port, db, user, password, ssl, timeout,
//       override, lb, hosts); prints RESULT, then, once the pool is idle,
//       EVENT lines. Appends "caller-answered" to ZEVRINDB_OIC_FAKE_RECORD
//       when `create` returns.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_oracle/factory.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace {

namespace core = zevrindb::core;
namespace oracle = zevrindb::driver_oracle;

// Reads argv[0] to argv[4] unchecked and relies on main having counted the arguments.
int run_create(char** argv) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Oracle;
  info.host = "127.0.0.1";
  info.port = static_cast<std::uint16_t>(std::stoi(argv[0]));
  info.database = "FREEPDB1";
  info.username = "scott";
  info.password = core::SecretString("tiger");
  info.ssl_mode = core::SslMode::disable;
  const std::string mode = argv[1];
  const bool proxy = std::string_view(argv[2]) == "1";
  const bool other_kind = std::string_view(argv[3]) == "1";
  const int count = std::stoi(argv[4]);
  // OTHER_KIND wins over MODE and PROXY: the Oracle connection then carries another database's
  // options. With "-" and no proxy, advanced_options is left untouched, so the factory also meets
  // a connection that has none.
  if (other_kind) {
    info.advanced_options = core::AdvancedOptions(core::MssqlAdvancedOptions{});
  } else if (mode != "-" || proxy) {
    core::OracleAdvancedOptions options;
    if (mode == "thin") options.driver_mode = core::OracleDriverMode::Thin;
    if (mode == "thick") options.driver_mode = core::OracleDriverMode::Thick;
    if (mode == "auto") options.driver_mode = core::OracleDriverMode::Auto;
    if (proxy) options.use_proxy_auth = true;
    info.advanced_options = core::AdvancedOptions(options);
  }

  // The capture starts before the threads do, so that events from the very first create are in it.
  core::logging::LogCapture capture;
  const oracle::OracleDriverFactory factory;
  // Sized in full beforehand, so each thread writes only its own slot and the vector never moves;
  // that is why no lock is needed.
  std::vector<std::string> results(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  threads.reserve(results.size());
  for (int i = 0; i < count; ++i) {
    // i is captured by value because the loop goes on changing it. The other captures are
    // references, which hold because all threads are joined before this function returns.
    threads.emplace_back([&, i] {
      auto driver = factory.create(info);
      results[static_cast<std::size_t>(i)] =
          driver ? fmt::format("ok {}", (*driver)->driver_variant().value_or("?")) : "err " + driver.error().message();
      if (driver) (void)(*driver)->disconnect();
    });
  }
  // The results and events are read only after all threads have ended, so the RESULT lines come
  // out in index order whichever thread finished first.
  for (auto& t : threads) t.join();
  for (const auto& r : results) std::printf("RESULT %s\n", r.c_str());
  for (const auto& e : capture.events()) {
    // Only events whose target begins with the driver's prefix are printed; other libraries' log
    // lines would disturb the output.
    if (e.target.rfind("zevrindb_driver_oracle", 0) != 0) continue;
    std::string line = e.message;
    for (const auto& f : e.fields) line += fmt::format(" {}={}", f.name, f.value);
    std::printf("EVENT %s\n", line.c_str());
  }
  return 0;
}

// Unlike the lines run_create prints, these start with the level name, so the two commands' EVENT
// lines must be read differently.
void print_driver_events(const core::logging::LogCapture& capture) {
  for (const auto& e : capture.events()) {
    if (e.target.rfind("zevrindb_driver_oracle", 0) != 0) continue;
    std::string line = fmt::format("{} {}", core::logging::level_name(e.level), e.message);
    for (const auto& f : e.fields) line += fmt::format(" {}={}", f.name, f.value);
    std::printf("EVENT %s\n", line.c_str());
  }
}

int run_thick(int argc, char** argv) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Oracle;
  info.host = "h1";
  info.database = "ORCL";
  info.username = "scott";
  info.password = core::SecretString("tiger");
  info.ssl_mode = core::SslMode::disable;
  core::OracleAdvancedOptions options;
  options.driver_mode = core::OracleDriverMode::Thick;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Splits at the first '=', so a password or override may itself contain one. Without any '=',
    // npos + 1 wraps to 0 and the whole argument serves as both key and value.
    const auto eq = arg.find('=');
    const std::string key(arg.substr(0, eq));
    const std::string value(arg.substr(eq + 1));
    if (key == "host") info.host = value;
    if (key == "port") info.port = static_cast<std::uint16_t>(std::stoi(value));
    if (key == "db") info.database = value;
    if (key == "user") info.username = value;
    if (key == "password") info.password = core::SecretString(value);
    if (key == "ssl")
      info.ssl_mode = value == "prefer"    ? core::SslMode::prefer
                      : value == "require" ? core::SslMode::require
                                           : core::SslMode::disable;
    if (key == "timeout") options.connect_timeout_secs = static_cast<std::uint32_t>(std::stoul(value));
    if (key == "override") options.connection_string_override = value;
    if (key == "lb") options.load_balance = value == "1";
  }
  // The options are stored only after the loop, since advanced_options would not see changes made
  // to the local object afterwards.
  info.advanced_options = core::AdvancedOptions(options);

  core::logging::LogCapture capture;
  const oracle::OracleDriverFactory factory;
  auto driver = factory.create(info);
  // Written as soon as create returns and before the driver is dropped, so the line's place in the
  // record shows what had already been recorded when the caller got its answer. Closing the file
  // at once puts the line on disk before later work appends to it.
  if (const char* record = std::getenv("ZEVRINDB_OIC_FAKE_RECORD")) {
    if (FILE* f = std::fopen(record, "a")) {
      std::fputs("caller-answered\n", f);
      std::fclose(f);
    }
  }
  if (driver) {
    std::printf("RESULT ok %s schema=%s\n", std::string((*driver)->driver_variant().value_or("?")).c_str(),
                std::string((*driver)->default_schema()).c_str());
  } else {
    std::printf("RESULT err %s|%s\n", std::string(core::variant_name(driver.error().kind())).c_str(),
                driver.error().message().c_str());
  }
  // Flushed now so that the RESULT line is out even if closing the session or the wait below
  // stalls.
  std::fflush(stdout);
  driver = std::unexpected(core::ZevrinDbError::connection("dropped"));  // drops the driver: closes its session
  // A logon that outlived the deadline ends here before the events are read.
  (void)core::BlockingPool::shared().wait_idle(std::chrono::seconds(60));
  // Comes after the drop and the wait, so events logged while the session closes are printed too.
  print_driver_events(capture);
  return 0;
}

int run_map() {
  namespace e = tidewire::errors;
  // Holds both sides of the lost-session rule: 3113 and 12571 should map to connection errors and
  // 942 to a query error. The last two entries have no branch of their own in map_thin_err, so
  // their text depends on the raw-error switch.
  const tidewire::Error cases[] = {
      e::AuthenticationFailed{"bad proof"},
      e::InvalidCredentials{},
      e::Oracle{3113, "end-of-file on communication channel"},
      e::Oracle{942, "table or view does not exist"},
      e::Oracle{12571, "TNS:packet writer failure"},
      e::Io{std::make_error_code(std::errc::connection_reset), "Connection reset by peer"},
      e::ConnectionClosed{},
  };
  for (const auto& error : cases) {
    const auto mapped = oracle::map_thin_err(error);
    std::printf("%s|%s\n", std::string(core::variant_name(mapped.kind())).c_str(), mapped.message().c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  // Seven means the program name, the command and the five values run_create reads; any other
  // count falls through to the usage text and exit code 2.
  if (command == "create" && argc == 7) return run_create(argv + 2);
  if (command == "map") return run_map();
  // argc is at least 2 once the command has matched, so argc - 2 cannot be negative; thick with no
  // pairs runs on its defaults.
  if (command == "thick") return run_thick(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: create PORT MODE PROXY OTHER_KIND COUNT | map\n");
  return 2;
}
