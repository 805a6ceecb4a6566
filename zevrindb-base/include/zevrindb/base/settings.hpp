/*
 * Ties the names, help texts and reading of environment variables to one constexpr array. A
 * Setting is only a row number in that array: its public constructors find the row by a search
 * during compilation, and named() covers names known only at run time. raw(), value() and
 * non_empty() take a Setting, so they can be asked only about listed variables, and they differ in
 * how they report unset and empty ones. To add a variable, add its row first; code naming it then
 * compiles. The array is constant, so the only state that changes is the process environment.
 */
#pragma once

// Every environment variable the programs read, in one table. A component
// names a setting by a `Setting`, built from its variable name at compile time:
// a name missing from the table does not compile. Values are read from the
// process environment when asked for, so a program (or a test) that sets a
// variable before the reader runs is seen as it is today.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zevrindb::base {

// Says what kind of text a variable holds; the reading functions below return plain text whatever
// the type, so parsing is left to the reader. Rules differ within a type: any value of NO_COLOR
// counts, while ZEVRINDB_AI_ENABLED is on unless it is "0" or "false". Secret is for variables
// holding the confidential text itself: ZEVRINDB_AI_CREDENTIALS is Secret, but
// GOOGLE_APPLICATION_CREDENTIALS is a Path because it only names a file.
enum class SettingType { Text, Path, Number, Switch, Choice, List, Url, Secret };

// The rows fill this struct by position, and four of the first five fields share one type, so
// swapped texts would still compile. Keep the field order; a new field belongs at the end with a
// default, as the last two have, so that existing rows stay valid. The views own nothing: they
// point at string literals, which last as long as the program.
struct SettingInfo {
  // The exact variable name, case included. It should appear once in the table, because index_of()
  // stops at the first match and a second row of the same name could not be reached through it.
  std::string_view name;
  SettingType type;
  // Wording for people, not a value to parse: rows hold texts such as "26; 10 in server mode",
  // "any free port" or a path with an unexpanded "~". The reading functions below report an unset
  // variable as absent instead of returning this text, so a reader's real default and this entry
  // have to be changed together.
  std::string_view fallback;  // what applies when unset; empty when nothing does
  // One short phrase without a closing full stop; where the variable is an alias it names the
  // setting it stands for, as GATEWAY_CONFIG does for ZEVRINDB_ZSM_CONFIG.
  std::string_view description;
  // Holds a single name even where several programs read the variable: ZEVRINDB_DATA_DIR is listed
  // under zevrindb-desktop although the MCP sidecar reads it too. Check for other readers before
  // changing what a variable means.
  std::string_view owner;  // the component that reads it
  // The lines --help prints for it when they are not the generated ones; a
  // setting shown inside the block of the one above it has `with_above`.
  std::string_view help = {};
  // Tells an empty `help` that is covered elsewhere from one that asks for generated lines.
  // ZEVRINDB_PORT sets it because the text of ZEVRINDB_HOST, one row up, already describes both.
  // The two rows after ZEVRINDB_ENTRA_CLIENT_ID do the same, so such rows must stay directly below
  // the one whose text covers them.
  bool with_above = false;
};

namespace detail {

using enum SettingType;

// The settings --help describes in its own words come first, in its order.
inline constexpr SettingInfo kSettings[] = {
    {"ZEVRINDB_DATA_DIR", Path, "$XDG_DATA_HOME/ZevrinDB", "data folder", "zevrindb-desktop",
     "  ZEVRINDB_DATA_DIR      data folder (default $XDG_DATA_HOME/ZevrinDB,\n"
     "                         that is ~/.local/share/ZevrinDB)\n"},
    {"ZEVRINDB_KEYCHAIN", Choice, "secret-service", "where the key of the secrets file is kept", "zevrindb-desktop",
     "  ZEVRINDB_KEYCHAIN      \"secret-service\" (default) or \"file\": where the key of\n"
     "                         the secrets file is kept\n"},
    {"ZEVRINDB_OWNER_PROMPT", Choice, "dialog", "how unlocking is confirmed", "zevrindb-desktop",
     "  ZEVRINDB_OWNER_PROMPT  \"dialog\", \"deny\" or \"allow\": how unlocking is confirmed\n"},
    {"ZEVRINDB_LOG", Text, "info", "log filter", "zevrindb-desktop",
     "  ZEVRINDB_LOG           log filter, for example \"debug\" or \"zevrindb_desktop=debug,info\"\n"},
    {"NO_COLOR", Switch, "", "any value turns colours off in the terminal log", "zevrindb-desktop",
     "  NO_COLOR               any value turns colours off in the terminal log\n"},
    {"ZEVRINDB_HOST", Text, "127.0.0.1", "server mode: the address to listen on", "zevrindb-desktop",
     "  ZEVRINDB_HOST, ZEVRINDB_PORT  server mode: the address to listen on\n"
     "                         (default 127.0.0.1, any free port)\n"},
    {"ZEVRINDB_PORT", Number, "any free port", "server mode: the port to listen on", "zevrindb-desktop", {}, true},
    {"ZEVRINDB_URL_LOGIN_KEY", Secret, "", "server mode: the key URL sign-in blobs are sealed with", "zevrindb-desktop",
     "  ZEVRINDB_URL_LOGIN_KEY server mode: standard base64 of a 32-byte key; URL\n"
     "                         sign-in then takes only blobs sealed with it\n"},
    {"ZEVRINDB_ENTRA_CLIENT_ID", Text, "", "Microsoft sign-in: the registered application id", "zevrindb-auth",
     "  ZEVRINDB_ENTRA_CLIENT_ID, ZEVRINDB_ENTRA_TENANT, ZEVRINDB_ENTRA_AUTHORITY\n"
     "                         Microsoft sign-in for SQL Server: the registered\n"
     "                         application id (the built-in one is a placeholder),\n"
     "                         the tenant (default organizations) and the authority\n"},
    {"ZEVRINDB_ENTRA_TENANT", Text, "organizations", "Microsoft sign-in: the tenant", "zevrindb-auth", {}, true},
    {"ZEVRINDB_ENTRA_AUTHORITY",
     Url,
     "https://login.microsoftonline.com",
     "Microsoft sign-in: the authority",
     "zevrindb-auth",
     {},
     true},
    {"ZEVRINDB_OPENER", Path, "xdg-open", "program that opens web pages and the log folder", "zevrindb-server",
     "  ZEVRINDB_OPENER        program that opens web pages and the log folder\n"
     "                         (default xdg-open)\n"},

    // The local API server.
    {"ZEVRINDB_ALLOWED_HOSTS", List, "", "further Host names the server answers (comma-separated)", "zevrindb-server"},
    {"ZEVRINDB_CORS_ORIGIN", Url, "", "an origin allowed to call the API from another page", "zevrindb-server"},
    {"ZEVRINDB_WS_ALLOWED_ORIGIN", Url, "", "a further origin allowed to open the WebSocket", "zevrindb-server"},
    {"ZEVRINDB_TRUSTED_PROXIES", List, "", "proxy IP addresses whose forwarded client address is believed",
     "zevrindb-server"},
    {"ZEVRINDB_EXTERNAL_URL_DOMAINS", List, "zevrindb.com,zevrindb.dev,oracle.com",
     "domains the page may open in the browser", "zevrindb-server"},
    {"ZEVRINDB_LOG_RAW_URI", Switch, "", "log request URIs without redaction", "zevrindb-server"},
    {"ZEVRINDB_SESSION_IDLE_SECS", Number, "120", "seconds before an idle page session ends", "zevrindb-server"},
    {"ZEVRINDB_SESSION_FILE", Path, "/tmp/zevrindb-sessions.json", "session file of older versions, removed at start",
     "zevrindb-server"},
    {"ZEVRINDB_DISABLE_MCP", Switch, "", "do not offer MCP (AI agents) this run", "zevrindb-server"},
    {"ZEVRINDB_RELEASE_MANIFEST_HOST", Text, "", "host the list of released versions is fetched from",
     "zevrindb-server"},
    {"ZEVRINDB_RELEASE_MANIFEST_CA_FILE", Path, "", "CA file for the release list's host", "zevrindb-server"},
    {"ZEVRINDB_RATE_LIMIT_MAX", Number, "600", "requests per window, all routes", "zevrindb-server"},
    {"ZEVRINDB_RATE_LIMIT_WINDOW_SECS", Number, "60", "the window of ZEVRINDB_RATE_LIMIT_MAX", "zevrindb-server"},
    {"ZEVRINDB_CONNECT_RATE_LIMIT_MAX", Number, "26; 10 in server mode", "connection attempts per window",
     "zevrindb-server"},
    {"ZEVRINDB_CONNECT_RATE_LIMIT_WINDOW_SECS", Number, "60", "the window of ZEVRINDB_CONNECT_RATE_LIMIT_MAX",
     "zevrindb-server"},
    {"ZEVRINDB_PAIRING_RATE_LIMIT_MAX", Number, "60", "MCP pairing requests per window", "zevrindb-server"},
    {"ZEVRINDB_PAIRING_RATE_LIMIT_WINDOW_SECS", Number, "60", "the window of ZEVRINDB_PAIRING_RATE_LIMIT_MAX",
     "zevrindb-server"},
    {"ZEVRINDB_PAIRING_KEY_RATE_LIMIT_MAX", Number, "30", "MCP pairing key checks per window", "zevrindb-server"},
    {"ZEVRINDB_PAIRING_KEY_RATE_LIMIT_WINDOW_SECS", Number, "60", "the window of ZEVRINDB_PAIRING_KEY_RATE_LIMIT_MAX",
     "zevrindb-server"},
    {"ZEVRINDB_APP_SESSION_RATE_LIMIT_MAX", Number, "20", "app session requests per window", "zevrindb-server"},
    {"ZEVRINDB_APP_SESSION_RATE_LIMIT_WINDOW_SECS", Number, "60", "the window of ZEVRINDB_APP_SESSION_RATE_LIMIT_MAX",
     "zevrindb-server"},
    {"ZEVRINDB_MCP_RATE_LIMIT_MAX", Number, "300", "MCP requests per window", "zevrindb-server"},
    {"ZEVRINDB_MCP_RATE_LIMIT_WINDOW_SECS", Number, "60", "the window of ZEVRINDB_MCP_RATE_LIMIT_MAX",
     "zevrindb-server"},

    // The desktop program.
    {"ZEVRINDB_ORACLE_CLIENT_DIR", Path, "", "folder of the Oracle Instant Client to load", "zevrindb-desktop"},
    {"ZEVRINDB_OCI_BOOTSTRAPPED", Switch, "", "set by the program itself once it restarted to load the Oracle client",
     "zevrindb-desktop"},
    {"LD_LIBRARY_PATH", List, "", "library search path; the Oracle client folder is put first", "zevrindb-desktop"},
    {"DISPLAY", Text, "", "X display; with neither it nor WAYLAND_DISPLAY the program runs headless",
     "zevrindb-desktop"},
    {"WAYLAND_DISPLAY", Text, "", "Wayland display", "zevrindb-desktop"},
    {"ZEVRINDB_TEST_CONTROL", Choice, "", "test builds only: \"stdin\" takes window commands from standard input",
     "zevrindb-desktop"},
    {"ZEVRINDB_TEST_NO_WEB_SANDBOX", Switch, "", "test builds only: the web view runs without its sandbox",
     "zevrindb-desktop"},

    // The MCP sidecar (it also reads ZEVRINDB_DATA_DIR, ZEVRINDB_KEYCHAIN and ZEVRINDB_LOG).
    {"ZEVRINDB_MCP_TEST_PAIRING_POLL_MS", Number, "", "test builds only: how often a pairing is polled",
     "zevrindb-mcp"},
    {"ZEVRINDB_MCP_TEST_PAIRING_DEADLINE_MS", Number, "", "test builds only: how long a pairing may take",
     "zevrindb-mcp"},
    {"ZEVRINDB_MCP_TEST_PAIRING_ANSWER_MS", Number, "", "test builds only: how soon the app must answer a pairing",
     "zevrindb-mcp"},

    // Settings storage.
    {"ZEVRINDB_STORAGE", Choice, "local", "where settings are kept: local, s3 or zsm", "zevrindb-storage"},
    {"ZEVRINDB_S3_BUCKET", Text, "", "S3 storage: the bucket", "zevrindb-storage"},
    {"ZEVRINDB_S3_PREFIX", Text, "", "S3 storage: the key prefix", "zevrindb-storage"},
    {"ZEVRINDB_S3_REGION", Text, "", "S3 storage: the bucket's region", "zevrindb-storage"},
    {"ZEVRINDB_ZSM_CONFIG", Secret, "", "Zevrin Secrets Manager storage: the client configuration", "zevrindb-storage"},
    {"GATEWAY_CONFIG", Secret, "", "the gateway's name for ZEVRINDB_ZSM_CONFIG", "zevrindb-storage"},
    {"ZSM_STORAGE_ZSMCONFIG", Secret, "", "an older name for ZEVRINDB_ZSM_CONFIG", "zevrindb-storage"},
    {"ZEVRINDB_ZSM_FOLDER", Text, "", "Zevrin Secrets Manager storage: the folder", "zevrindb-storage"},

    // The Zevrin Secrets Manager client.
    {"ZSM_CONFIG", Secret, "", "the client configuration (JSON or base64)", "zevrin-secrets-manager-core"},
    {"ZSM_CONFIG_FILE", Path, "client-config.json", "file of the client configuration", "zevrin-secrets-manager-core"},
    {"ZSM_TOKEN", Secret, "", "one-time access token", "zevrin-secrets-manager-core"},
    {"ZSM_HOSTNAME", Text, "", "the Secrets Manager host", "zevrin-secrets-manager-core"},
    {"ZSM_SKIP_VERIFY", Choice, "false", "\"true\" skips TLS certificate checks", "zevrin-secrets-manager-core"},

    // AI assistant.
    {"ZEVRINDB_AI_ENABLED", Switch, "true", "\"0\" or \"false\" switches the AI assistant off", "zevrindb-ai"},
    {"ZEVRINDB_AI_PROVIDER", Choice, "", "AI provider", "zevrindb-ai"},
    {"ZEVRINDB_AI_API_KEY", Secret, "", "AI provider's API key", "zevrindb-ai"},
    {"ZEVRINDB_AI_MODEL", Text, "", "AI model (default: the provider's)", "zevrindb-ai"},
    {"ZEVRINDB_AI_BASE_URL", Url, "", "AI provider's base URL", "zevrindb-ai"},
    {"ZEVRINDB_AI_BASE_URL_ALLOWLIST", List, "", "hosts a configured AI base URL may name", "zevrindb-ai"},
    {"ZEVRINDB_AI_CA_FILE", Path, "", "CA file for the AI provider's host", "zevrindb-ai"},
    {"ZEVRINDB_AI_TIMEOUT_SECS", Number, "", "AI request time limit in seconds", "zevrindb-ai"},
    {"ZEVRINDB_AI_LOCATION", Text, "", "AI provider's region or location", "zevrindb-ai"},
    {"ZEVRINDB_AI_API_VERSION", Text, "", "AI provider's API version (Azure OpenAI)", "zevrindb-ai"},
    {"ZEVRINDB_AI_PROJECT_ID", Text, "", "Google Cloud project of Vertex AI", "zevrindb-ai"},
    {"ZEVRINDB_AI_CREDENTIALS", Secret, "", "AI provider's service account credentials", "zevrindb-ai"},
    {"ZEVRINDB_AI_CUSTOM_HEADERS", Secret, "", "extra headers sent to the AI provider", "zevrindb-ai"},
    {"ZEVRINDB_AI_KEYLESS", Switch, "", "the AI provider takes no API key", "zevrindb-ai"},
    {"ZEVRIN_GATEWAY_AI_API_KEY", Secret, "", "the gateway's name for ZEVRINDB_AI_API_KEY", "zevrindb-ai"},
    {"ZEVRIN_GATEWAY_AI_LLM_PROVIDER", Choice, "", "the gateway's name for ZEVRINDB_AI_PROVIDER", "zevrindb-ai"},
    {"ZEVRIN_GATEWAY_AI_MODEL", Text, "", "the gateway's name for ZEVRINDB_AI_MODEL", "zevrindb-ai"},
    {"ZEVRIN_GATEWAY_AI_BASE_URL", Url, "", "the gateway's name for ZEVRINDB_AI_BASE_URL", "zevrindb-ai"},
    {"ZEVRIN_GATEWAY_AI_LOCATION", Text, "", "the gateway's name for ZEVRINDB_AI_LOCATION", "zevrindb-ai"},
    {"ZEVRIN_GATEWAY_AI_API_VERSION", Text, "", "the gateway's name for ZEVRINDB_AI_API_VERSION", "zevrindb-ai"},
    {"ZEVRIN_GATEWAY_AI_PROJECT_ID", Text, "", "the gateway's name for ZEVRINDB_AI_PROJECT_ID", "zevrindb-ai"},
    {"ZEVRIN_GATEWAY_AI_CREDENTIALS", Secret, "", "the gateway's name for ZEVRINDB_AI_CREDENTIALS", "zevrindb-ai"},
    {"ZEVRIN_GATEWAY_AI_CUSTOM_HEADERS", Secret, "", "the gateway's name for ZEVRINDB_AI_CUSTOM_HEADERS",
     "zevrindb-ai"},
    {"OPENAI_API_KEY", Secret, "", "OpenAI API key", "zevrindb-ai"},
    {"ANTHROPIC_API_KEY", Secret, "", "Anthropic API key", "zevrindb-ai"},
    {"GOOGLE_API_KEY", Secret, "", "Google AI API key", "zevrindb-ai"},
    {"AZURE_OPENAI_API_KEY", Secret, "", "Azure OpenAI API key", "zevrindb-ai"},
    {"GOOGLE_CLOUD_PROJECT", Text, "", "Google Cloud project", "zevrindb-ai"},
    {"GOOGLE_APPLICATION_CREDENTIALS", Path, "", "Google service account credentials file", "zevrindb-ai"},
    {"GCE_METADATA_HOST", Text, "metadata.google.internal", "Google Cloud metadata server", "zevrindb-ai"},
    {"NO_GCE_CHECK", Switch, "", "do not ask the Google Cloud metadata server for credentials", "zevrindb-ai"},
    {"AWS_BEARER_TOKEN_BEDROCK", Secret, "", "Amazon Bedrock API key", "zevrindb-ai"},
    {"AWS_ENDPOINT_URL_BEDROCK", Url, "", "Amazon Bedrock control endpoint", "zevrindb-ai"},
    {"AWS_ENDPOINT_URL_BEDROCK_RUNTIME", Url, "", "Amazon Bedrock runtime endpoint", "zevrindb-ai"},

    // AWS.
    {"AWS_ACCESS_KEY_ID", Secret, "", "AWS access key id", "zevrindb-aws"},
    {"AWS_SECRET_ACCESS_KEY", Secret, "", "AWS secret access key", "zevrindb-aws"},
    {"AWS_SESSION_TOKEN", Secret, "", "AWS session token", "zevrindb-aws"},
    {"AWS_PROFILE", Text, "\"default\"", "AWS profile", "zevrindb-aws"},
    {"AWS_REGION", Text, "", "AWS region", "zevrindb-aws"},
    {"AWS_DEFAULT_REGION", Text, "", "AWS region when AWS_REGION is unset", "zevrindb-aws"},
    {"AWS_CONFIG_FILE", Path, "~/.aws/config", "AWS configuration file", "zevrindb-aws"},
    {"AWS_SHARED_CREDENTIALS_FILE", Path, "~/.aws/credentials", "AWS credentials file", "zevrindb-aws"},
    {"AWS_ENDPOINT_URL", Url, "", "endpoint for every AWS service", "zevrindb-aws"},
    {"AWS_ENDPOINT_URL_S3", Url, "", "Amazon S3 endpoint", "zevrindb-aws"},
    {"AWS_ENDPOINT_URL_STS", Url, "", "AWS STS endpoint", "zevrindb-aws"},
    {"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", Text, "", "container credentials path (ECS)", "zevrindb-aws"},
    {"AWS_CONTAINER_CREDENTIALS_FULL_URI", Url, "", "container credentials URL", "zevrindb-aws"},
    {"AWS_CONTAINER_AUTHORIZATION_TOKEN", Secret, "", "container credentials token", "zevrindb-aws"},
    {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", Path, "", "file of the container credentials token", "zevrindb-aws"},
    {"AWS_EC2_METADATA_DISABLED", Switch, "", "\"true\" stops asking the EC2 instance metadata service",
     "zevrindb-aws"},
    {"AWS_EC2_METADATA_SERVICE_ENDPOINT", Url, "http://169.254.169.254", "EC2 instance metadata service",
     "zevrindb-aws"},
    {"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", Choice, "IPv4", "IPv4 or IPv6: which metadata address to use",
     "zevrindb-aws"},

    // Database drivers.
    {"ZEVRINDB_RAW_ERRORS", Switch, "", "show database errors unsanitised", "zevrindb-error-sanitize"},
    {"PGSSLROOTCERT", Path, "~/.postgresql/root.crt", "PostgreSQL root certificates", "zevrindb-driver-postgres"},
    {"SSL_CERT_FILE", Path, "OpenSSL's", "trusted certificates file", "zevrindb-driver-postgres"},
    {"SSL_CERT_DIR", List, "OpenSSL's", "trusted certificates folders", "zevrindb-driver-postgres"},
    {"ZEVRINDB_ORACLE_PROXY_TLS_CA", Path, "", "CA file of the Oracle proxy's TLS leg", "zevrindb-driver-oracle"},
    {"ZEVRINDB_PROXY_TLS_CERT", Path, "", "certificate of the Oracle proxy's TLS leg", "zevrindb-driver-oracle"},
    {"ZEVRINDB_PROXY_TLS_KEY", Path, "", "private key of the Oracle proxy's TLS leg", "zevrindb-driver-oracle"},
    {"ORA_SDTZ", Text, "the local time zone", "Oracle session time zone", "tidewire"},
    {"TERM", Text, "unknown", "terminal name sent in the Oracle logon", "tidewire"},
    {"USER", Text, "", "user name sent in the Oracle logon", "tidewire"},
    {"USERNAME", Text, "unknown", "user name when USER is unset", "tidewire"},

    // Folders.
    {"HOME", Path, "", "home folder", "zevrindb-core"},
    {"XDG_DATA_HOME", Path, "~/.local/share", "base of the data folder", "zevrindb-core"},
    {"XDG_STATE_HOME", Path, "~/.local/state", "base of the log folder", "zevrindb-core"},
    {"XDG_RUNTIME_DIR", Path, "", "private runtime folder (demo databases)", "zevrindb-sdk"},
    {"TMPDIR", Path, "/tmp", "temporary folder", "zevrindb-core"},
};

// Turns a name into its row number: ZEVRINDB_DATA_DIR gives 0 and ZEVRINDB_KEYCHAIN gives 1. Being
// consteval it runs only in the compiler, so the linear search costs nothing at run time, and
// reaching the throw makes the call no constant expression, which the compiler must reject. The
// number depends on the order of the rows, so it means something only within one build and should
// not be stored or sent elsewhere.
consteval std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kSettings); ++i) {
    // Compares length and bytes, so AWS_ENDPOINT_URL does not match AWS_ENDPOINT_URL_S3, and the
    // order of rows whose names share a beginning does not matter.
    if (kSettings[i].name == name) return i;
  }
  // Reached only for a name missing from the table: a compile error where it is named.
  throw "not an environment setting of ZevrinDB";
}

}  // namespace detail

// One setting of the table.
class Setting {
 public:
  // Left implicit so that a call can pass a literal, as in raw("HOME"). The overload for const
  // char* is needed for that: going from a literal through string_view to Setting would take two
  // user-defined conversions, and the language applies only one. The argument must be a constant
  // expression; for a name put together while the program runs, use named().
  consteval Setting(const char* name) : index_(detail::index_of(name)) {}       // NOLINT: a name is the key
  // For names already held as constexpr string_view constants, which do not convert to const
  // char*.
  consteval Setting(std::string_view name) : index_(detail::index_of(name)) {}  // NOLINT

  // The setting a name built at run time stands for, if any.
  static std::optional<Setting> named(std::string_view name) noexcept;

  // The reference points into the constant table and stays valid after the Setting is gone. There
  // is no range check here: the public constructors yield only rows that were found, and code
  // using the private one has to keep to that.
  const SettingInfo& info() const noexcept { return detail::kSettings[index_]; }
  // The names are made from whole string literals, so a zero byte follows the view's last
  // character. Building one from part of a longer text would lose that, which matters to C
  // functions such as getenv.
  std::string_view name() const noexcept { return info().name; }
  // Compares row numbers, so equality means the same row. Two names for one purpose, such as
  // ZEVRINDB_AI_API_KEY and ZEVRIN_GATEWAY_AI_API_KEY, are different settings, and a reader that
  // accepts both has to ask for each.
  friend bool operator==(Setting, Setting) = default;

 private:
  // A private tag: outside code cannot name it, so a Setting cannot be made there from an
  // arbitrary number.
  struct Index {};
  // Constexpr and not consteval, so unlike the public constructors it can also run with an index
  // found at run time, which is what named() has to work with. The index must be below the number
  // of rows, as nothing checks it here.
  constexpr Setting(Index, std::size_t index) : index_(index) {}
  // The whole state of a Setting, which makes it cheap to pass by value. There is no default
  // constructor, so a Setting without a row cannot be made; "no such setting" is expressed by the
  // empty optional of named().
  std::size_t index_;
};

// For code that goes through the settings without naming them. The rows are constant and not owned
// by the span. Sorting or filtering a copy for display separates `with_above` rows from the text
// that describes them.
std::span<const SettingInfo> all_settings() noexcept;

// The variable as set now; null when unset. The one place the process
// environment is read.
const char* raw(Setting setting) noexcept;

// The variable as set now (possibly empty); absent when unset.
std::optional<std::string> value(Setting setting);

// The variable when set to something other than the empty text.
std::optional<std::string> non_empty(Setting setting);

// The "Environment:" lines of --help: every setting of the table.
std::string settings_help();

}  // namespace zevrindb::base
