#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zevrindb/ai/security.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::ai {
namespace {

namespace asio = boost::asio;
using Addresses = std::vector<asio::ip::address>;
using zevrindb::testing::run_sync;

// A lookup whose answer the test chooses; it records what it was asked.
struct ScriptedLookup {
  std::expected<Addresses, std::string> answer;
  std::shared_ptr<std::vector<std::pair<std::string, std::uint16_t>>> asked =
      std::make_shared<std::vector<std::pair<std::string, std::uint16_t>>>();

  HostLookup lookup() const {
    return [answer = answer, asked = asked](
               std::string host, std::uint16_t port) -> asio::awaitable<std::expected<Addresses, std::string>> {
      asked->emplace_back(std::move(host), port);
      co_return answer;
    };
  }
};

Addresses addresses(std::initializer_list<const char*> texts) {
  Addresses out;
  for (const char* text : texts) out.push_back(asio::ip::make_address(text));
  return out;
}

std::string reason(const std::expected<void, core::ZevrinDbError>& result) {
  if (result) return "ok";
  const auto* error = result.error().get_if<core::errors::AIServiceError>();
  return error != nullptr ? error->reason : result.error().message();
}

TEST(AIRequestUrlTest, BlockedHostsAreRefusedBeforeAnyLookup) {
  const ScriptedLookup lookup{addresses({"93.184.216.34"})};
  for (const char* url :
       {"http://169.254.169.254/latest/meta-data", "http://[fe80::1]/", "http://[fd00:ec2::254]/",
        "http://[::ffff:169.254.169.254]/", "http://METADATA.GOOGLE.INTERNAL/", "http://metadata.google.internal../",
        "http://a.b.metadata.google.internal/", "http://metadata/",
        "http://\xef\xbd\x8d\xef\xbd\x85\xef\xbd\x94\xef\xbd\x81\xef\xbd\x84\xef\xbd\x81\xef\xbd\x94\xef\xbd\x81"
        ".google.internal/",
        "http://2852039166/", "http://0xa9fea9fe/", "http://0251.0376.0251.0376/"}) {
    const auto result = run_sync(validate_ai_request_url(url, lookup.lookup()));
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(reason(result), "AI endpoint host is not allowed") << url;
    EXPECT_EQ(result.error().get_if<core::errors::AIServiceError>()->action,
              "Update the provider Base URL in AI settings \u2014 cloud metadata and link-local addresses are blocked");
  }
  EXPECT_TRUE(lookup.asked->empty());
  EXPECT_FALSE(is_blocked_ai_base_url_host("metadata.google.internal.example.com"));
}

TEST(AIRequestUrlTest, PrivateAndLoopbackLiteralsPassWithoutALookup) {
  const ScriptedLookup lookup{addresses({"169.254.169.254"})};
  for (const char* url : {"http://127.0.0.1/", "https://127.0.0.1:8443/v1", "ws://[::1]:9/", "ftp://10.0.0.5/",
                          "gopher://10.0.0.5:70/"}) {
    EXPECT_TRUE(run_sync(validate_ai_request_url(url, lookup.lookup()))) << url;
  }
  EXPECT_TRUE(lookup.asked->empty());
}

TEST(AIRequestUrlTest, ResolvedAddressesAndLookupOutcomes) {
  {
    const ScriptedLookup mixed{addresses({"93.184.216.34", "169.254.10.1"})};
    core::logging::LogCapture capture;
    const auto result = run_sync(validate_ai_request_url("https://api.example.com:8443/v1", mixed.lookup()));
    EXPECT_EQ(reason(result), "AI endpoint host is not allowed");
    const auto events = capture.events("zevrindb_ai::security");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, core::logging::Level::Warn);
    EXPECT_EQ(events[0].message, "Blocked AI request to resolved metadata/link-local address");
    EXPECT_EQ(events[0].field("host"), "api.example.com");
    EXPECT_EQ(events[0].field("resolved"), "169.254.10.1");
    ASSERT_EQ(mixed.asked->size(), 1u);
    EXPECT_EQ(mixed.asked->at(0), (std::pair<std::string, std::uint16_t>{"api.example.com", 8443}));

    // The resolver rule keeps the public address instead.
    const auto kept = run_sync(SsrfSafeResolver(mixed.lookup()).resolve("api.example.com"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, addresses({"93.184.216.34"}));
    EXPECT_EQ(mixed.asked->back().second, 0);
  }
  {
    const ScriptedLookup link_local{addresses({"169.254.1.1", "fe80::2"})};
    const auto resolved = run_sync(SsrfSafeResolver(link_local.lookup()).resolve("internal.example"));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().code, std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(resolved.error().message, "AI endpoint resolved only to blocked addresses");
  }
  const ScriptedLookup public_only{addresses({"93.184.216.34"})};
  EXPECT_TRUE(run_sync(validate_ai_request_url("https://api.example.com/v1", public_only.lookup())));
  EXPECT_TRUE(run_sync(validate_ai_request_url("http://api.example.com/v1", public_only.lookup())));
  EXPECT_EQ(public_only.asked->at(0).second, 443);
  EXPECT_EQ(public_only.asked->at(1).second, 80);

  const ScriptedLookup failed{std::unexpected(std::string("Host not found"))};
  EXPECT_EQ(reason(run_sync(validate_ai_request_url("https://nowhere.example/", failed.lookup()))),
            "Could not resolve AI endpoint host: Host not found");
  const ScriptedLookup empty{Addresses{}};
  EXPECT_EQ(reason(run_sync(validate_ai_request_url("https://nowhere.example/", empty.lookup()))),
            "AI endpoint host did not resolve to any address");
  EXPECT_EQ(reason(run_sync(validate_ai_request_url("data:text/plain,hi", empty.lookup()))),
            "AI request URL is missing a host");
  EXPECT_EQ(reason(run_sync(validate_ai_request_url("not a url", empty.lookup()))), "Invalid AI request URL");
}

TEST(AIRequestUrlTest, TheSystemResolverAnswersForLocalhost) {
  EXPECT_TRUE(run_sync(validate_ai_request_url("http://localhost:11434/v1")));
  const auto resolved = run_sync(SsrfSafeResolver().resolve("localhost"));
  ASSERT_TRUE(resolved);
  EXPECT_FALSE(resolved->empty());
  for (const auto& address : *resolved) EXPECT_TRUE(address.is_loopback()) << address.to_string();
}

TEST(CustomHeaderTest, NamesAndValues) {
  struct Row {
    std::string_view name;
    std::string message;  // empty: accepted
  };
  const Row names[] = {
      {"  X-Team  ", ""},
      {"x_custom.v1~", ""},
      {"", "Custom header name cannot be empty"},
      {" \t ", "Custom header name cannot be empty"},
      {"X Team", "Custom header name 'X Team' is not a valid HTTP header name"},
      {"X-T\xc3\xa9", "Custom header name 'X-T\xc3\xa9' is not a valid HTTP header name"},
      {"AUTHORIZATION",
       "Custom header name 'AUTHORIZATION' is reserved \u2014 use the API Key field for Authorization"},
      {" Cookie ", "Custom header name 'Cookie' is reserved \u2014 use the API Key field for Authorization"},
      {"Proxy-Authorization",
       "Custom header name 'Proxy-Authorization' is reserved \u2014 use the API Key field for "
       "Authorization"},
      {"Host", "Custom header name 'Host' is reserved \u2014 use the API Key field for Authorization"},
  };
  for (const Row& row : names) {
    const auto result = validate_custom_header_name(row.name);
    EXPECT_EQ(result ? std::string() : result.error().message(), row.message) << row.name;
    if (!result) {
      EXPECT_TRUE(result.error().is<core::errors::BadRequest>());
    }
  }
  const std::pair<std::string_view, bool> values[] = {
      {"a\tb", true},   {"a\r\nb", false}, {"value\n", true}, {"caf\xc3\xa9", true},
      {"a\x7f", false}, {"a\x01", false},  {"", true},
  };
  for (const auto& [value, accepted] : values) {
    const auto result = validate_custom_header_value("X-Secret", value);
    EXPECT_EQ(result.has_value(), accepted) << value;
    if (!result) {
      EXPECT_EQ(result.error().message(), "Invalid custom header value for 'X-Secret'");
    }
  }
  EXPECT_TRUE(is_reserved_custom_header_name(" PROXY-authorization "));
  EXPECT_FALSE(is_reserved_custom_header_name("X-Authorization"));
}

}  // namespace
}  // namespace zevrindb::ai
