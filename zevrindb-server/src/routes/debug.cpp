#include "routes/debug.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "routes/answers.hpp"
#include "routes/debug_records.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/child_env.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::server::routes::debug {

namespace asio = boost::asio;
namespace logging = core::logging;

namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::debug";
constexpr const char* kDefaultDomains[] = {"zevrindb.com", "zevrindb.dev", "oracle.com"};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The desktop's opener (ZEVRINDB_OPENER, else xdg-open), run without a shell
// with exactly one argument; waits for it to end.
std::expected<void, std::string> run_opener(std::string argument) {
  const char* configured = std::getenv("ZEVRINDB_OPENER");
  std::string opener = configured != nullptr && *configured != '\0' ? configured : "xdg-open";
  char* argv[] = {opener.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // The program ignores SIGPIPE; the opener and what it starts expect the default.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t reset;
  ::sigemptyset(&reset);
  ::sigaddset(&reset, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attributes, &reset);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  core::ChildEnvironment environment;
  const int spawned = ::posix_spawnp(&pid, opener.c_str(), nullptr, &attributes, argv, environment.envp());
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected(fmt::format("cannot start {}: {}", opener, std::strerror(spawned)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(fmt::format("{} could not be waited for", opener));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return std::unexpected(fmt::format("{} exited with status {}", opener, WEXITSTATUS(status)));
  return std::unexpected(fmt::format("{} was ended by a signal", opener));
}

asio::awaitable<std::expected<void, std::string>> open_with_opener(std::string argument) {
  auto work = [argument = std::move(argument)]() mutable { return run_opener(std::move(argument)); };
  co_return co_await core::run_blocking(std::move(work));
}

}  // namespace

std::vector<std::string> allowed_external_domains() {
  std::vector<std::string> domains;
  const char* configured = std::getenv("ZEVRINDB_EXTERNAL_URL_DOMAINS");
  if (configured == nullptr || *configured == '\0') {
    for (const char* domain : kDefaultDomains) domains.emplace_back(domain);
    return domains;
  }
  std::string_view rest(configured);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    std::string domain = ascii_lower(item);
    if (!domain.empty()) domains.push_back(std::move(domain));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return domains;
}

bool is_allowed_external_url(std::string_view url, std::span<const std::string> domains) {
  // The strict parser refuses what browsers would rewrite (backslashes,
  // spaces, control bytes), so the text handed to the opener means what was
  // checked here.
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  if (ascii_lower(parsed->scheme()) != "https") return false;
  if (!parsed->encoded_user().empty() || parsed->has_password()) return false;
  if (!parsed->has_authority() || parsed->host_type() != boost::urls::host_type::name) return false;
  const std::string host = ascii_lower(parsed->encoded_host());
  // A percent-escape would be decoded by a browser into a different host.
  if (host.empty() || host.find('%') != std::string::npos) return false;
  for (const std::string& domain : domains) {
    if (domain.empty()) continue;
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

bool is_allowed_external_url(std::string_view url) {
  const auto domains = allowed_external_domains();
  return is_allowed_external_url(url, domains);
}

asio::awaitable<Response> get_log_level(const AppState& state, Request&, RouteInput&) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("level");
  w.string(state.log_controller ? state.log_controller->get_level() : std::string("info"));
  w.key("file_logging");
  w.boolean(state.log_dir.has_value());
  w.key("log_dir");
  if (state.log_dir) {
    w.string(state.log_dir->string());
  } else {
    w.null();
  }
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> set_log_level(const AppState& state, Request&, RouteInput& input) {
  const auto& request = input.body_as<SetLogLevelRequest>();
  if (!state.log_controller) {
    co_return error_answer(core::ZevrinDbError::internal("Log level change is not supported in this mode"));
  }
  if (auto applied = state.log_controller->set_level(request.level); !applied) {
    co_return error_answer(core::ZevrinDbError::internal("Failed to set log level: " + applied.error()));
  }
  logging::info(kTarget, "Log level changed at runtime", {logging::field("level", request.level)});
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("level");
  w.string(request.level);
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> open_log_dir(const AppState& state, Request&, RouteInput&) {
  if (!state.log_dir) co_return error_answer(core::ZevrinDbError::not_found("File logging not enabled"));
  auto opened = co_await open_with_opener(state.log_dir->string());
  if (!opened) {
    co_return error_answer(core::ZevrinDbError::internal("Failed to open log directory: " + opened.error()));
  }
  co_return data_answer(R"({"opened":true})");
}

asio::awaitable<Response> open_url(const AppState& state, Request&, RouteInput& input) {
  const std::string url = input.body_as<OpenUrlRequest>().url;
  if (!state.log_dir) {
    co_return error_answer(core::ZevrinDbError::not_found("open-url is only available in desktop mode"));
  }
  if (!is_allowed_external_url(url)) co_return error_answer(core::ZevrinDbError::internal("URL not in allowlist"));
  auto opened = co_await open_with_opener(url);
  if (!opened) co_return error_answer(core::ZevrinDbError::internal("Failed to open URL: " + opened.error()));
  logging::info(kTarget, "Opened external URL in default browser", {logging::field("url", url)});
  co_return data_answer(R"({"opened":true})");
}

}  // namespace zevrindb::server::routes::debug
