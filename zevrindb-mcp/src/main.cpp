// zevrindb-mcp: the MCP server an MCP client starts as its child. Standard
// output carries the protocol alone; every diagnostic goes to standard error.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/thread_pool.hpp>
#include <curl/curl.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "zevrindb/core/app_version.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/logging_spdlog.hpp"
#include "zevrindb/core/mcp_discovery.hpp"
#include "zevrindb/mcp/server.hpp"

namespace {

namespace log = zevrindb::core::logging;
namespace mcp = zevrindb::mcp;
constexpr std::string_view kTarget = "zevrindb_mcp";

void install_logging() {
  try {
    // Colours only when standard error is a terminal.
    log::set_sinks({std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic)});
  } catch (const std::exception&) {
    std::fputs("Unable to install global subscriber\n", stderr);
    std::exit(EXIT_FAILURE);
  }
  const char* filter = std::getenv("ZEVRINDB_LOG");
  if (filter == nullptr || !log::set_filter(filter)) (void)log::set_filter("info");
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

mcp::PairingTiming pairing_timing() {
  mcp::PairingTiming timing;
#ifdef ZEVRINDB_TEST_CONTROLS
  // Lets tests watch a pairing run out without waiting minutes.
  const auto milliseconds = [](const char* name) -> std::optional<std::chrono::milliseconds> {
    const auto text = environment(name);
    if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos || text->size() > 9) {
      return std::nullopt;
    }
    return std::chrono::milliseconds(std::stol(*text));
  };
  if (const auto poll = milliseconds("ZEVRINDB_MCP_TEST_PAIRING_POLL_MS")) timing.poll_interval = *poll;
  if (const auto deadline = milliseconds("ZEVRINDB_MCP_TEST_PAIRING_DEADLINE_MS")) timing.deadline = *deadline;
#endif
  return timing;
}

int fail(std::string_view message) {
  std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(message.size()), message.data());
  return EXIT_FAILURE;
}

}  // namespace

int main() {
  // A client that goes away mid-answer must end the session, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  install_logging();

  auto manifest = mcp::parse_manifest(mcp::embedded_manifest_text());
  if (!manifest) {
    log::error(kTarget, "embedded release manifest is invalid \u2014 build defect",
               {log::field("error", manifest.error())});
    return fail(manifest.error());
  }
  log::info(kTarget, "zevrindb-mcp starting (stdio)",
            {log::field("released", manifest->tools.released.size()), log::field("dev", manifest->tools.dev.size())});

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("the HTTP client library cannot start");
  std::optional<boost::asio::thread_pool> runtime;
  try {
    runtime.emplace(std::max(2U, std::thread::hardware_concurrency()));
  } catch (const std::exception& error) {
    return fail(error.what());
  }

  const auto discovery_path = zevrindb::core::mcp_discovery::default_discovery_path();
  // The keys sit beside the discovery file; nothing is opened until a pairing.
  auto key_store = mcp::make_key_store(environment("ZEVRINDB_KEYCHAIN"), discovery_path.parent_path());
  if (!key_store) return fail(key_store.error());

  mcp::ZevrinDbMcp handler(std::move(*manifest),
                           mcp::Discovery(discovery_path, std::string(zevrindb::core::kAppVersion)),
                           std::move(*key_store), pairing_timing());
  const auto served = mcp::serve(handler, runtime->get_executor(), STDIN_FILENO, STDOUT_FILENO);
  runtime->join();
  if (!served) return fail(served.error());
  return EXIT_SUCCESS;
}
