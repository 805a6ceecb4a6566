// Runs what is decided once per process (the client probe, the raw-error
// switch) in a process of its own, and prints what it saw:
//   create PORT MODE PROXY OTHER_KIND COUNT   COUNT concurrent first `create`
//       calls (MODE "-" for none); prints RESULT lines, then EVENT lines
//   map                                       map_thin_err of a table of errors
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_oracle/factory.hpp"
#include "zevrindb/driver_oracle/types.hpp"

namespace {

namespace core = zevrindb::core;
namespace oracle = zevrindb::driver_oracle;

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

  core::logging::LogCapture capture;
  const oracle::OracleDriverFactory factory;
  std::vector<std::string> results(static_cast<std::size_t>(count));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      auto driver = factory.create(info);
      results[static_cast<std::size_t>(i)] =
          driver ? fmt::format("ok {}", (*driver)->driver_variant().value_or("?")) : "err " + driver.error().message();
      if (driver) (void)(*driver)->disconnect();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) std::printf("RESULT %s\n", r.c_str());
  for (const auto& e : capture.events()) {
    if (e.target.rfind("zevrindb_driver_oracle", 0) != 0) continue;
    std::string line = e.message;
    for (const auto& f : e.fields) line += fmt::format(" {}={}", f.name, f.value);
    std::printf("EVENT %s\n", line.c_str());
  }
  return 0;
}

int run_map() {
  namespace e = tidewire::errors;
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
  if (command == "create" && argc == 7) return run_create(argv + 2);
  if (command == "map") return run_map();
  std::fprintf(stderr, "usage: create PORT MODE PROXY OTHER_KIND COUNT | map\n");
  return 2;
}
