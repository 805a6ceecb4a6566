/*
 * Finds the running desktop program through a small file that names its port and instance, and
 * checks that the program on that port is the one meant. Reading the file is a step of its own,
 * which attached sessions repeat to notice a restart; full validation adds a health probe, an
 * instance comparison and a version check, in that order. A missing file means that the program is
 * not running, while a file that is there but does not fit gives a message saying what was wrong.
 * The version helpers at the end compare just the major and minor numbers.
 */
#include "zevrindb/mcp/discovery.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "http_exchange.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::mcp {
namespace {

namespace log = core::logging;
constexpr std::string_view kDiscoveryLogTarget = "zevrindb_mcp::discovery";

// Accepts digits alone, so a sign, a space or a letter gives none. "007" is 7, while
// 18446744073709551616 is one more than 64 bits can hold and gives none instead of wrapping round.
std::optional<std::uint64_t> decimal(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// The file was there: say what did not match, so that a wrong data folder or
// a stale file is not taken for a program that is not running.
McpFailure unreachable(const std::string& path, const std::string& why) {
  return McpFailure::not_reachable("the discovery file " + path + " " + why);
}

}  // namespace

Discovery::Discovery(std::filesystem::path path, std::string own_version)
    : path_(std::move(path)), own_version_(std::move(own_version)) {}

// Reads and parses the file without contacting the port, so the result is a claim still to be
// checked. It runs on the caller's thread; ensure_attached calls it directly for its quick look at
// the instance id.
std::expected<core::mcp_discovery::McpEndpointFile, McpFailure> Discovery::read_hint() const {
  const std::string path_text = path_.string();
  // Opening a stream need not set errno, and an old value could pass for the cause, so it is
  // cleared first. It is copied right after the failure, before logging can change it.
  errno = 0;
  std::ifstream file(path_, std::ios::binary);
  if (!file) {
    const int error = errno;
    log::debug(kDiscoveryLogTarget, "discovery file unreadable",
               {log::field("path", path_text), log::field("error", error != 0 ? std::strerror(error) : "cannot open")});
    // A missing file or folder, or a failure without a cause, counts as a program that is not
    // running. Other errors, such as a lack of permission, mean that something is there, and the
    // user is told what.
    if (error == ENOENT || error == ENOTDIR || error == 0)
      return std::unexpected(McpFailure::not_running_at(path_text));
    return std::unexpected(unreachable(path_text, std::string("cannot be read: ") + std::strerror(error)));
  }
  // The buffer bounds what is read, however large the file is; bytes past the limit never reach
  // the parser.
  std::string bytes(kMaxFileBytes, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail flags, which is the normal case here.
  // Testing `!file` would refuse it, so just a real read error is looked for.
  if (file.bad()) {
    log::debug(kDiscoveryLogTarget, "discovery file unreadable",
               {log::field("path", path_text), log::field("error", "the file cannot be read")});
    return std::unexpected(unreachable(path_text, "cannot be read"));
  }
  // Cuts the buffer to what was read; the zero bytes left at the end would otherwise be handed to
  // the parser as part of the record.
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  auto record = core::mcp_discovery::parse_endpoint_file(bytes);
  if (!record) {
    log::warn(kDiscoveryLogTarget, "discovery file malformed",
              {log::field("path", path_text), log::field("error", record.error())});
    return std::unexpected(unreachable(path_text, "is not a valid discovery record (" + record.error() +
                                                      ") \u2014 restart the ZevrinDB desktop app to rewrite it"));
  }
  // Checked before other fields are used, since their meaning may differ in another record
  // version.
  if (record->v != 1) {
    log::warn(kDiscoveryLogTarget, "discovery file schema version not understood", {log::field("v", record->v)});
    return std::unexpected(unreachable(path_text, "has record version " + std::to_string(record->v) +
                                                      ", which this zevrindb-mcp does not read \u2014 update "
                                                      "whichever of ZevrinDB and zevrindb-mcp is older"));
  }
  return std::move(*record);
}

// The checks run from the cheapest to the most specific, and the first that fails decides the
// message. It blocks on the file and on the probe, so coroutines use validated_endpoint instead.
std::expected<ValidatedEndpoint, McpFailure> Discovery::validated_endpoint_blocking() const {
  auto hint = read_hint();
  if (!hint) return std::unexpected(hint.error());
  // The host is fixed to the loopback address and the file supplies just the port, so its contents
  // cannot send requests to another machine.
  const std::string base_url = "http://127.0.0.1:" + std::to_string(hint->port);
  const std::string path_text = path_.string();
  const std::string port_text = std::to_string(hint->port);

  // No bearer token here: the instance and the version are checked before
  // anything secret is sent to whatever holds the port.
  detail::HttpExchange probe;
  probe.url = base_url + "/api/health";
  probe.total_timeout_ms = kProbeTimeoutMs;
  const auto answer = detail::http_exchange(probe);
  if (!answer) {
    log::debug(kDiscoveryLogTarget, "health probe failed",
               {log::field("port", hint->port), log::field("error", answer.error())});
    return std::unexpected(unreachable(path_text, "names port " + port_text +
                                                      ", where nothing answers: ZevrinDB may have stopped without "
                                                      "removing it \u2014 start the ZevrinDB desktop app"));
  }
  if (answer->status < 200 || answer->status > 299) {
    log::debug(kDiscoveryLogTarget, "health probe non-200", {log::field("status", answer->status)});
    return std::unexpected(unreachable(path_text, "names port " + port_text + ", whose program answered HTTP " +
                                                      std::to_string(answer->status) +
                                                      " to the health check: it is not ZevrinDB \u2014 restart "
                                                      "the ZevrinDB desktop app"));
  }
  // Success on the health path alone is not enough, as another web server may answer any path with
  // a page. A body that is not JSON is taken as a different program.
  const auto health = nlohmann::json::parse(answer->body, nullptr, /*allow_exceptions=*/false);
  if (health.is_discarded()) {
    return std::unexpected(unreachable(path_text, "names port " + port_text +
                                                      ", whose program is not ZevrinDB \u2014 restart the ZevrinDB "
                                                      "desktop app"));
  }
  std::string instance_id;
  if (health.is_object()) {
    const auto it = health.find("instance_id");
    if (it != health.end() && it->is_string()) instance_id = it->get<std::string>();
  }
  // A port can pass to a later instance while the old file remains. Comparing the ids catches this
  // before a token or a pairing request goes there.
  if (instance_id != hint->instance_id) {
    log::warn(kDiscoveryLogTarget, "instance_id mismatch \u2014 stale discovery file");
    return std::unexpected(unreachable(path_text, "is stale: the ZevrinDB on port " + port_text +
                                                      " is another instance than the file names \u2014 restart the "
                                                      "ZevrinDB desktop app"));
  }

  // The version comes from the file and ends up in log lines and in the message to the user, so it
  // is reduced to plain characters before either.
  const std::string app = sanitize_version(hint->app_version);
  switch (version_compat(own_version_, app)) {
    case VersionCompat::Mismatch:
      log::warn(kDiscoveryLogTarget, "version mismatch \u2014 refusing to attach",
                {log::field("bridge", own_version_), log::field("app", app)});
      return std::unexpected(McpFailure::version_mismatch(own_version_, app));
    // A version without two leading numbers, such as "dev", gives no ground for refusal, so
    // attaching goes on with a warning in the log.
    case VersionCompat::NotComparable:
      log::warn(kDiscoveryLogTarget, "version not comparable \u2014 proceeding without a skew check",
                {log::field("bridge", own_version_), log::field("app", app)});
      break;
    case VersionCompat::Compatible:
      break;
  }
  log::debug(kDiscoveryLogTarget, "discovery validated", {log::field("port", hint->port)});
  return ValidatedEndpoint{base_url, hint->instance_id, hint->keychain};
}

// The work holds its own copy of this object, so it does not depend on the caller still being
// there when it runs.
boost::asio::awaitable<std::expected<ValidatedEndpoint, McpFailure>> Discovery::validated_endpoint() const {
  auto call = core::run_blocking([discovery = *this] { return discovery.validated_endpoint_blocking(); });
  co_return co_await std::move(call);
}

// Keeps ASCII letters, digits, dots, hyphens and plus signs, up to 32 of them, and drops the rest:
// "1.4.2 (beta)" becomes "1.4.2beta". The limit counts kept characters, not those read.
std::string sanitize_version(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (kept.size() == 32) break;
    // `isalnum` is undefined for negative values, which a plain char may hold. The bound of 0x80
    // also keeps the locale from letting other letters in.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80 && (std::isalnum(byte) != 0 || c == '.' || c == '-' || c == '+')) kept.push_back(c);
  }
  return kept;
}

// For " 1.4.2-rc1" the suffix is cut at the hyphen, the space is trimmed, and the pair is 1 and 4.
// Whatever follows a second dot is ignored, unread. "2" has no dot and "v1.4" has a letter, so
// both give none.
std::optional<std::pair<std::uint64_t, std::uint64_t>> major_minor(std::string_view text) {
  text = text.substr(0, text.find_first_of("-+"));
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(dot + 1);
  const auto major = decimal(text.substr(0, dot));
  const auto minor = decimal(rest.substr(0, rest.find('.')));
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

// 1.4.0 and 1.4.9 are compatible, 1.4 and 1.5 are a mismatch in either order. If one side cannot
// be read the result is NotComparable, which the caller treats as a warning and not as a refusal.
VersionCompat version_compat(std::string_view a, std::string_view b) {
  const auto first = major_minor(a);
  const auto second = major_minor(b);
  if (!first || !second) return VersionCompat::NotComparable;
  return *first == *second ? VersionCompat::Compatible : VersionCompat::Mismatch;
}

}  // namespace zevrindb::mcp
