#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "lib/target_checks/endpoint_url.hpp"
#include "lib/target_checks/messages.hpp"
#include "lib/target_checks/oracle_override_hosts.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/net/blocked_address.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/sdk/target_checks.hpp"

namespace zevrindb::sdk {
namespace {

namespace ip = boost::asio::ip;

class SystemResolver final : public HostResolver {
 public:
  std::vector<ip::address> resolve(const std::string& host) const override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one answer per address rather than per socket type
    addrinfo* answers = nullptr;
    std::vector<ip::address> out;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &answers) != 0) return out;
    for (const addrinfo* a = answers; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &sin->sin_addr, bytes.size());
        out.emplace_back(ip::make_address_v4(bytes));
      } else if (a->ai_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &sin6->sin6_addr, bytes.size());
        out.emplace_back(ip::make_address_v6(bytes));
      }
    }
    ::freeaddrinfo(answers);
    return out;
  }
};

}  // namespace

std::shared_ptr<const HostResolver> system_host_resolver() {
  static const auto resolver = std::make_shared<const SystemResolver>();
  return resolver;
}

bool is_metadata_address(const ip::address& address) noexcept {
  if (core::net::in_blocked_address_class(address)) return true;
  const ip::address plain = core::net::unmapped(address);
  if (!plain.is_v4()) return false;
  // Alibaba Cloud's and Oracle Cloud's metadata services, outside the link-local range.
  const ip::address_v4 v4 = plain.to_v4();
  return v4 == ip::make_address_v4("100.100.100.200") || v4 == ip::make_address_v4("192.0.0.192");
}

std::vector<std::string> network_hosts(const core::ConnectionInfo& info) {
  std::vector<std::string> hosts;
  const auto* options = info.advanced_options ? &*info.advanced_options : nullptr;
  switch (info.database_type) {
    case core::DatabaseType::Sqlite:
      return hosts;
    case core::DatabaseType::DynamoDb: {
      const auto* dynamo = options ? options->get_if<core::DynamoDbAdvancedOptions>() : nullptr;
      if (dynamo != nullptr && dynamo->endpoint_url) {
        auto read = detail::endpoint_url_host(*dynamo->endpoint_url);
        if (auto* host = std::get_if<std::string>(&read)) hosts.push_back(std::move(*host));
      } else if (info.port) {
        // The driver then sends to http://{host}:{port}.
        hosts.push_back(info.host);
      }
      return hosts;
    }
    case core::DatabaseType::Oracle: {
      const auto* oracle = options ? options->get_if<core::OracleAdvancedOptions>() : nullptr;
      if (oracle != nullptr && oracle->connection_string_override &&
          !core::trim_white_space(*oracle->connection_string_override).empty()) {
        return detail::oracle_override_hosts(*oracle->connection_string_override);
      }
      break;
    }
    default:
      break;
  }
  if (auto listed = info.resolved_hosts()) {
    for (core::HostPort& entry : *listed) hosts.push_back(std::move(entry.host));
  }
  const auto* mssql = options ? options->get_if<core::MssqlAdvancedOptions>() : nullptr;
  if (mssql != nullptr && mssql->failover_partner) hosts.push_back(*mssql->failover_partner);
  return hosts;
}

boost::asio::awaitable<CheckResult> validate_resolved_host_list(std::vector<std::string> hosts,
                                                                std::shared_ptr<const HostResolver> resolver) {
  for (const std::string& host : hosts) {
    if (auto checked = validate_single_host_no_smuggling(host); !checked) co_return checked;
  }
  if (!resolver) resolver = system_host_resolver();
  auto lookups = [hosts = std::move(hosts), resolver]() -> bool {
    for (const std::string& host : hosts) {
      const std::string_view name = core::trim_white_space(host);
      if (name.empty()) continue;
      for (const ip::address& address : resolver->resolve(std::string(name))) {
        if (is_metadata_address(address)) return true;
      }
    }
    return false;
  };
  if (co_await core::run_blocking(std::move(lookups))) co_return refuse(kMetadataHost);
  co_return CheckResult{};
}

}  // namespace zevrindb::sdk
