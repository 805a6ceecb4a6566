// zevrindb-mcp: the MCP server an MCP client starts as its child. Standard
// output carries the protocol alone; every diagnostic goes to standard error.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include <boost/asio/thread_pool.hpp>
#include <curl/curl.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "zevrindb/base/settings.hpp"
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
  const char* filter = zevrindb::base::raw("ZEVRINDB_LOG");
  if (filter == nullptr || !log::set_filter(filter)) (void)log::set_filter("info");
}

std::optional<std::string> environment(zevrindb::base::Setting setting) { return zevrindb::base::value(setting); }

mcp::PairingTiming pairing_timing() {
  mcp::PairingTiming timing;
#ifdef ZEVRINDB_TEST_CONTROLS
  // Lets tests watch a pairing run out without waiting minutes.
  const auto milliseconds = [](zevrindb::base::Setting setting) -> std::optional<std::chrono::milliseconds> {
    const auto text = environment(setting);
    if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos || text->size() > 9) {
      return std::nullopt;
    }
    return std::chrono::milliseconds(std::stol(*text));
  };
  if (const auto poll = milliseconds("ZEVRINDB_MCP_TEST_PAIRING_POLL_MS")) timing.poll_interval = *poll;
  if (const auto deadline = milliseconds("ZEVRINDB_MCP_TEST_PAIRING_DEADLINE_MS")) timing.deadline = *deadline;
  if (const auto answer = milliseconds("ZEVRINDB_MCP_TEST_PAIRING_ANSWER_MS")) timing.answer_within = *answer;
#endif
  return timing;
}

int fail(std::string_view message) {
  std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(message.size()), message.data());
  return EXIT_FAILURE;
}

constexpr std::string_view kUsage =
    "Usage: zevrindb-mcp\n"
    "       zevrindb-mcp --help | --version\n"
    "\n"
    "The MCP server of ZevrinDB. An MCP client (an AI agent host) starts it and\n"
    "speaks the Model Context Protocol with it on standard input and output; it\n"
    "gives the agent read-only access to the databases the user allows in the\n"
    "running ZevrinDB desktop app (Settings \u2192 MCP), after the user approves the\n"
    "pairing there. Diagnostics go to standard error.\n"
    "\n"
    "Environment (all optional):\n"
    "  ZEVRINDB_DATA_DIR  the data folder of the ZevrinDB to attach to, when it is\n"
    "                     not the default $XDG_DATA_HOME/ZevrinDB\n"
    "  ZEVRINDB_KEYCHAIN  \"secret-service\" or \"file\": where the pairing key is\n"
    "                     kept (default: the same store ZevrinDB uses)\n"
    "  ZEVRINDB_LOG       log filter, for example \"debug\"\n";

// The key store the environment names, or else the one the desktop program
// chose on this machine (its discovery record), so that a client passing no
// environment still pairs on a machine without a Secret Service.
mcp::KeyStoreFactory key_store_factory(std::optional<std::string> setting, std::filesystem::path folder) {
  return
      [setting = std::move(setting), folder = std::move(folder)](
          const std::optional<std::string>& desktop) -> std::expected<std::shared_ptr<mcp::KeyStore>, mcp::McpFailure> {
        const auto& choice = setting && !setting->empty() ? setting : desktop;
        auto store = mcp::make_key_store(choice, folder);
        if (!store) return std::unexpected(mcp::McpFailure::error(store.error()));
        return std::move(*store);
      };
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return EXIT_SUCCESS;
    }
    if (arg == "--version" || arg == "-V") {
      std::printf("zevrindb-mcp %.*s\n", static_cast<int>(zevrindb::core::kAppVersion.size()),
                  zevrindb::core::kAppVersion.data());
      return EXIT_SUCCESS;
    }
    std::fprintf(stderr, "Error: unknown argument %s\n\n", argv[i]);
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    return 2;
  }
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
  const auto keychain_setting = environment("ZEVRINDB_KEYCHAIN");
  if (keychain_setting && !keychain_setting->empty()) {
    // A bad setting is refused at start, not at the first pairing.
    if (auto checked = mcp::make_key_store(keychain_setting, discovery_path.parent_path()); !checked) {
      return fail(checked.error());
    }
  }
  mcp::ZevrinDbMcp handler(std::move(*manifest),
                           mcp::Discovery(discovery_path, std::string(zevrindb::core::kAppVersion)),
                           key_store_factory(keychain_setting, discovery_path.parent_path()), pairing_timing());
  const auto served = mcp::serve(handler, runtime->get_executor(), STDIN_FILENO, STDOUT_FILENO);
  runtime->join();
  if (!served) return fail(served.error());
  return EXIT_SUCCESS;
}
