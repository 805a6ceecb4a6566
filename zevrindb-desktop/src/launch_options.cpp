#include "launch_options.hpp"

namespace zevrindb_desktop {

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
  return "Usage: zevrindb [--headless] [--disable-mcp]\n"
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
         "Environment:\n"
         "  ZEVRINDB_DATA_DIR      data folder (default $XDG_DATA_HOME/ZevrinDB,\n"
         "                         that is ~/.local/share/ZevrinDB)\n"
         "  ZEVRINDB_KEYCHAIN      \"secret-service\" (default) or \"file\": where the key of\n"
         "                         the secrets file is kept\n"
         "  ZEVRINDB_OWNER_PROMPT  \"dialog\", \"deny\" or \"allow\": how unlocking is confirmed\n"
         "  ZEVRINDB_LOG           log filter, for example \"debug\" or \"zevrindb_desktop=debug,info\"\n"
         "  NO_COLOR               any value turns colours off in the terminal log\n"
         "  ZEVRINDB_HOST, ZEVRINDB_PORT  server mode: the address to listen on\n"
         "                         (default 127.0.0.1, any free port)\n"
         "  ZEVRINDB_URL_LOGIN_KEY server mode: standard base64 of a 32-byte key; URL\n"
         "                         sign-in then takes only blobs sealed with it\n"
         "  ZEVRINDB_ENTRA_CLIENT_ID, ZEVRINDB_ENTRA_TENANT, ZEVRINDB_ENTRA_AUTHORITY\n"
         "                         Microsoft sign-in for SQL Server: the registered\n"
         "                         application id (the built-in one is a placeholder),\n"
         "                         the tenant (default organizations) and the authority\n"
         "  ZEVRINDB_OPENER        program that opens web pages and the log folder\n"
         "                         (default xdg-open)\n"
         "\n"
         "Logs are written to $XDG_STATE_HOME/ZevrinDB/logs (~/.local/state/ZevrinDB/logs).\n";
}

}  // namespace zevrindb_desktop
