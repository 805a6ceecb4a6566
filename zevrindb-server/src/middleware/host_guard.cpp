#include "middleware/host_guard.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/ipv6_address.hpp>

#include "lib/text.hpp"
#include "middleware/trace.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::server {
namespace {

bool valid_port(std::string_view port) {
  if (port.empty()) return false;
  unsigned long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return true;
}

bool valid_dns_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = name.find('.', start);
    const auto label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    const bool chars_ok = std::all_of(label.begin(), label.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!chars_ok) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// A name the program listens under (it binds 127.0.0.1 only), or an allowed
// name. Other addresses are refused: a page that reaches this port through
// another address, or a proxy naming one, is not this machine's own window.
bool host_name_allowed(std::string_view name, const AllowedHosts& allowed) {
  const auto lower = ascii_lower(name);
  if (lower.empty()) return false;
  if (lower == "localhost" || lower == "127.0.0.1") return true;
  return allowed.contains(lower);
}

std::string describe_hosts(const std::vector<std::string_view>& values) {
  if (values.empty()) return "<missing>";
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(is_visible_ascii(values[i]) ? values[i] : std::string_view("<invalid>"));
  }
  if (out.size() > 255) out.resize(255);
  return out;
}

}  // namespace

bool is_visible_ascii(std::string_view value) noexcept {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

AllowedHosts::AllowedHosts(std::vector<std::string> names)
    : names_(std::make_shared<const std::vector<std::string>>(std::move(names))) {}

std::pair<AllowedHosts, std::vector<std::string>> AllowedHosts::parse(std::optional<std::string_view> value) {
  std::vector<std::string> valid;
  std::vector<std::string> rejected;
  if (value) {
    std::size_t start = 0;
    while (start <= value->size()) {
      auto comma = value->find(',', start);
      if (comma == std::string_view::npos) comma = value->size();
      const auto piece = trim_unicode_space(value->substr(start, comma - start));
      start = comma + 1;
      if (piece.empty()) continue;
      auto name = ascii_lower(piece);
      (valid_dns_name(name) ? valid : rejected).push_back(std::move(name));
    }
  }
  return {AllowedHosts(std::move(valid)), std::move(rejected)};
}

const std::vector<std::string>& AllowedHosts::names() const noexcept {
  static const std::vector<std::string> kNone;
  return names_ ? *names_ : kNone;
}

bool AllowedHosts::contains(std::string_view lower_name) const noexcept {
  const auto& list = names();
  return std::find(list.begin(), list.end(), lower_name) != list.end();
}

bool is_host_allowed(std::string_view host, const AllowedHosts& allowed) {
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const auto address = boost::urls::parse_ipv6_address(host.substr(1, close - 1));
    if (!address || !address->is_loopback()) return false;
    const auto rest = host.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && valid_port(rest.substr(1)));
  }
  std::string_view name = host;
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    if (name.find(':') != std::string_view::npos || !valid_port(host.substr(colon + 1))) return false;
  }
  return host_name_allowed(name, allowed);
}

boost::asio::awaitable<Response> HostGuardLayer::handle(Request& request, Next next) const {
  const auto values = request.headers.get_all("host");
  const bool host_allowed =
      values.size() == 1 && is_visible_ascii(values.front()) && is_host_allowed(values.front(), allowed_);
  // An absolute-form target names the server too; it must name this one.
  const auto& authority = request.target_authority;
  const bool target_allowed = !authority || (is_visible_ascii(*authority) && is_host_allowed(*authority, allowed_));
  if (host_allowed && target_allowed) co_return co_await next(request);
  namespace logging = core::logging;
  std::vector<logging::Field> fields = {logging::quoted_field("path", loggable_path(request.path())),
                                        logging::quoted_field("host", describe_hosts(values))};
  if (!target_allowed) fields.push_back(logging::quoted_field("authority", describe_hosts({*authority})));
  constexpr std::string_view kTarget = "zevrindb_server::middleware::host_guard";
  if (logging::enabled(logging::Level::Warn, kTarget)) {
    logging::emit(logging::Level::Warn, kTarget,
                  "request rejected \u2014 Host header not allowed (DNS rebinding protection). Set "
                  "ZEVRINDB_ALLOWED_HOSTS=<hostname> if this is an expected DNS name for this server.",
                  fields);
  }
  co_return Response::text(403, "Forbidden: Host not allowed");
}

}  // namespace zevrindb::server
