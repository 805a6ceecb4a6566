#include "launch_options.hpp"

#include <string_view>

#include "zevrindb/base/settings.hpp"

namespace zevrindb_desktop {

namespace {

constexpr std::string_view kUsageHead =
    "Usage: zevrindb [--headless] [--disable-mcp]\n"
    "       zevrindb --server-mode\n"
    "       zevrindb --help | --version\n"
    "\n"
    "Opens the ZevrinDB window. Without a display, or with --headless, it serves the\n"
    "same page on 127.0.0.1 and prints its address (with a one-time launch key) as\n"
    "the first line on standard error; the address is also kept in the file\n"
    "launch-url of the data folder while the program runs. Ctrl-C stops it.\n"
    "\n"
    "AI agents (MCP): switch MCP on in Settings \u2192 MCP and allow the connections\n"
    "agents may open; the page shows the configuration to give the agent host\n"
    "(command zevrindb-mcp, beside this program). Agents can only read, and each\n"
    "agent host is paired once, after the user approves it in ZevrinDB.\n"
    "\n"
    "Options:\n"
    "  --headless       no window, even when a display is available\n"
    "  --disable-mcp    do not offer MCP (AI agents) this run\n"
    "  --server-mode    run the server as the gateway does: no window, keychain or\n"
    "                   MCP; browsers sign in through /api/auth/url-login\n"
    "  -h, --help       show this text and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Environment:\n";

constexpr std::string_view kUsageTail =
    "\n"
    "Logs are written to $XDG_STATE_HOME/ZevrinDB/logs (~/.local/state/ZevrinDB/logs).\n";

}  // namespace

LaunchOptions read_launch_options(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  for (std::size_t i = 1; i < options.args.size(); ++i) {
    const std::string& arg = options.args[i];
    if (arg == "--headless") {
      options.headless = true;
    } else if (arg == "--server-mode") {
      options.server_mode = true;
    } else if (arg == "--help" || arg == "-h") {
      options.action = LaunchOptions::Action::Help;
      return options;
    } else if (arg == "--version" || arg == "-V") {
      options.action = LaunchOptions::Action::Version;
      return options;
    } else if (!arg.starts_with("--disable-mcp")) {
      // "--disable-mcp=<value>" is accepted and, unlike the bare switch, leaves MCP on.
      options.action = LaunchOptions::Action::Refuse;
      options.refused = arg;
      return options;
    }
  }
  return options;
}

std::string usage_text() {
  // The settings part is generated from the settings table.
  std::string text(kUsageHead);
  text += zevrindb::base::settings_help();
  text += kUsageTail;
  return text;
}

}  // namespace zevrindb_desktop
