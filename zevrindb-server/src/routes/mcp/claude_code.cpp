#include "routes/mcp/claude_code.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "routes/answers.hpp"
#include "routes/child_process.hpp"
#include "routes/mcp/front_end.hpp"
#include "routes/mcp/install.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/mcp_discovery.hpp"
#include "zevrindb/core/mcp_install.hpp"
#include "zevrindb/core/unicode.hpp"

namespace zevrindb::server::routes::mcp {

namespace asio = boost::asio;
namespace logging = core::logging;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::mcp::claude_code";
constexpr std::string_view kPath = "/api/mcp/install/claude-code";
constexpr std::chrono::milliseconds kLookupLimit = 5s;
constexpr std::chrono::milliseconds kStatusLimit = 5s;
constexpr std::chrono::milliseconds kChangeLimit = 30s;

asio::awaitable<std::expected<ChildOutcome, ChildFailure>> run_cli(std::vector<std::string> argv,
                                                                   std::chrono::milliseconds limit) {
  auto running = run_child(std::move(argv), limit, "the claude CLI did not answer in time");
  co_return co_await std::move(running);
}

// The first `count` characters of valid UTF-8.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return text.substr(0, i);
  }
  return text;
}

struct NotFound {};
using Located = std::variant<std::string, NotFound, ChildFailure>;  // the tool's path, absent, or timed out

asio::awaitable<Located> locate_claude_cli() {
  auto running = run_cli({"which", "claude"}, kLookupLimit);
  auto ran = co_await std::move(running);
  if (!ran) {
    if (ran.error().timed_out) co_return Located(std::move(ran.error()));
    co_return Located(NotFound{});
  }
  if (ran->exit_code != 0) co_return Located(NotFound{});
  const std::string text = core::lossy_utf8(ran->stdout_text);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t first = line.find_first_not_of(" \t\r\f\v");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r\f\v") - first + 1);
    co_return Located(std::string(line));
  }
  co_return Located(NotFound{});
}

// Whether the zevrindb entry of Claude Code runs exactly this sidecar.
// Taken by value: the coroutine outlives its caller's temporaries.
asio::awaitable<std::expected<bool, ChildFailure>> claude_code_matches_sidecar(std::string claude, std::string sidecar,
                                                                               std::chrono::milliseconds limit) {
  auto running = run_cli({claude, "mcp", "get", "zevrindb"}, limit);
  auto ran = co_await std::move(running);
  if (!ran) {
    logging::debug(kTarget, "`claude mcp get` did not run",
                   {logging::field("claude", claude), logging::field("error", ran.error().message)});
    co_return std::unexpected(std::move(ran.error()));
  }
  std::string output;
  if (ran->exit_code != 0) {
    const std::string stderr_text = core::lossy_utf8(ran->stderr_text);
    logging::debug(kTarget, "`claude mcp get` exited non-zero",
                   {logging::field("claude", claude),
                    logging::field("status", ran->exit_code ? std::to_string(*ran->exit_code) : "signal"),
                    logging::field("stderr", first_characters(stderr_text, 200))});
  } else {
    output = core::lossy_utf8(ran->stdout_text);
  }
  const auto registered = core::mcp_install::parse_claude_code_command(output);
  logging::debug(kTarget, "Claude Code registration check",
                 {logging::field("registered", registered.value_or("none")), logging::field("expected", sidecar)});
  co_return registered.has_value() && *registered == sidecar;
}

core::ZevrinDbError internal(std::string_view step, const ChildFailure& failure) {
  return core::ZevrinDbError::internal(std::string(step) + ": " + failure.message);
}

}  // namespace

asio::awaitable<Response> claude_code_status(const AppState& state, Request&, RouteInput&) {
  auto engine = front_end_engine(state, kPath);
  if (!engine) co_return error_answer(std::move(engine.error()));
  const auto sidecar = present_sidecar(state);
  bool available = false;
  bool already_installed = false;
  bool timed_out = false;

  auto locating = locate_claude_cli();
  const Located located = co_await std::move(locating);
  if (const auto* failure = std::get_if<ChildFailure>(&located)) timed_out = failure->timed_out;
  if (const auto* claude = std::get_if<std::string>(&located)) {
    available = true;
    if (sidecar) {
      auto checking = claude_code_matches_sidecar(*claude, path_text(*sidecar), kStatusLimit);
      auto matches = co_await std::move(checking);
      if (matches)
        already_installed = *matches;
      else
        timed_out = matches.error().timed_out;
    }
  }
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("available");
  w.boolean(available);
  w.key("already_installed");
  w.boolean(already_installed);
  w.key("timed_out");
  w.boolean(timed_out);
  w.end_object();
  co_return data_answer(out);
}

asio::awaitable<Response> install_claude_code(const AppState& state, Request&, RouteInput&) {
  auto engine = front_end_engine(state, kPath);
  if (!engine) co_return error_answer(std::move(engine.error()));
  const auto sidecar = present_sidecar(state);
  if (!sidecar) co_return error_answer(core::ZevrinDbError::not_found(std::string(kSidecarMissing)));
  const std::string sidecar_text = path_text(*sidecar);

  auto locating = locate_claude_cli();
  const Located located = co_await std::move(locating);
  if (const auto* failure = std::get_if<ChildFailure>(&located)) {
    co_return error_answer(internal("claude CLI lookup failed", *failure));
  }
  const auto* claude = std::get_if<std::string>(&located);
  if (claude == nullptr) co_return error_answer(core::ZevrinDbError::not_found("claude CLI not found on PATH"));

  auto checking = claude_code_matches_sidecar(*claude, sidecar_text, kChangeLimit);
  auto matches = co_await std::move(checking);
  if (!matches) co_return error_answer(internal("claude mcp get failed", matches.error()));
  std::optional<int> exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
  if (!*matches) {
    // An entry of that name running another command would block the add.
    auto removing = run_cli({*claude, "mcp", "remove", "-s", "user", "zevrindb"}, kChangeLimit);
    (void)co_await std::move(removing);
    std::vector<std::string> add = {*claude};
    for (auto& arg :
         core::mcp_install::claude_code_add_args(sidecar_text, core::mcp_discovery::sidecar_environment())) {
      add.push_back(std::move(arg));
    }
    auto adding = run_cli(std::move(add), kChangeLimit);
    auto added = co_await std::move(adding);
    if (!added) co_return error_answer(internal("claude mcp add failed", added.error()));
    exit_code = added->exit_code;
    stdout_text = core::lossy_utf8(added->stdout_text);
    stderr_text = core::lossy_utf8(added->stderr_text);
  }
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("already_installed");
  w.boolean(*matches);
  w.key("exit_code");
  if (exit_code)
    w.integer(*exit_code);
  else
    w.null();
  w.key("stdout");
  w.string(stdout_text);
  w.key("stderr");
  w.string(stderr_text);
  w.end_object();
  co_return data_answer(out);
}

}  // namespace zevrindb::server::routes::mcp
