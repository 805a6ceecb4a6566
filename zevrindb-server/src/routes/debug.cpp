/*
 * Lets a client read and change the log level, and open the log folder or an external page through
 * the system's opener. State decides what is available: without a log controller the level cannot
 * be changed, and without a log directory neither the folder nor a page can be opened. A page must
 * also pass the URL check, which compares its host with a configured or built-in list of domains.
 */
#include "routes/debug.hpp"

#include <cstdlib>
#include <expected>
#include <string>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "routes/answers.hpp"
#include "routes/debug_records.hpp"
#include "routes/opener.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::server::routes::debug {

namespace asio = boost::asio;
namespace logging = core::logging;

namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::debug";
// Each entry also admits its subdomains, so a new one should be no broader than needed.
constexpr const char* kDefaultDomains[] = {"zevrindb.com", "zevrindb.dev", "oracle.com"};

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// The setting is split at commas, spaces around an item are cut and empty items dropped: "
// Docs.test, ,b.test" gives "docs.test" and "b.test". A setting of just "," therefore gives an
// empty list, which refuses every address; the defaults apply only when the setting is unset or
// empty.
std::vector<std::string> allowed_external_domains() {
  std::vector<std::string> domains;
  const char* configured = base::raw("ZEVRINDB_EXTERNAL_URL_DOMAINS");
  if (configured == nullptr || *configured == '\0') {
    for (const char* domain : kDefaultDomains) domains.emplace_back(domain);
    return domains;
  }
  std::string_view rest(configured);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // For the last item comma is npos, and substr then takes all that is left.
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    std::string domain = ascii_lower(item);
    if (!domain.empty()) domains.push_back(std::move(domain));
    // Must come before the next line: npos + 1 wraps to 0, nothing would be removed and the loop
    // would never end.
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
  // Only named hosts can match a domain, so IPv4 and IPv6 literals stop here.
  if (!parsed->has_authority() || parsed->host_type() != boost::urls::host_type::name) return false;
  const std::string host = ascii_lower(parsed->encoded_host());
  // A percent-escape would be decoded by a browser into a different host.
  if (host.empty() || host.find('%') != std::string::npos) return false;
  for (const std::string& domain : domains) {
    // Each host ends with the empty string, so an empty entry would admit any host with a trailing
    // dot.
    if (domain.empty()) continue;
    if (host == domain) return true;
    // The character before the suffix must be a dot. For oracle.com (10 characters),
    // docs.oracle.com has 15, and index 4 is the dot; notoracle.com has 13, and index 2 is "t", so
    // it fails. The size test keeps the index from wrapping below zero.
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Reads the setting anew on each call instead of keeping a list.
bool is_allowed_external_url(std::string_view url) {
  const auto domains = allowed_external_domains();
  return is_allowed_external_url(url, domains);
}

asio::awaitable<Response> get_log_level(const AppState& state, Request&, RouteInput&) {
  std::string out;
  core::json::TextWriter w(out);
  w.begin_object();
  w.key("level");
  // Without a controller there is no level to ask for, so "info" is reported.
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

// The controller decides whether the text is a valid level; its refusal becomes an error answer.
// The log line is written after the change, so it is already subject to the new level.
asio::awaitable<Response> set_log_level(const AppState& state, Request&, RouteInput&,
                                        const JsonBody<SetLogLevelRequest>& json_body) {
  const auto& request = *json_body;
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

// A log directory serves as the sign of desktop mode, and its absence is reported before the
// address is examined. The string that passed the check is the same one handed to the opener and
// logged.
asio::awaitable<Response> open_url(const AppState& state, Request&, RouteInput&,
                                   const JsonBody<OpenUrlRequest>& json_body) {
  const std::string url = json_body->url;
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
