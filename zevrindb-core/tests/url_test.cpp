#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zevrindb/core/net/url.hpp"
#include "zevrindb/testing/child_output.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::core::net {
namespace {

std::string ours(const std::string& input) {
  const auto url = read_url(input);
  if (!url) return "invalid";
  return url->host.value_or("(none)") + "|" + (url->port ? std::to_string(*url->port) : "") + "|" +
         (url->has_credentials() ? "credentials" : "none");
}

// Every row is read by Node's URL as well; a row where the two differ fails.
TEST(WebUrlTest, HostsAgreeWithTheWhatwgReference) {
  const std::vector<std::string> rows = {
      // IPv4 number forms
      "http://2852039166/",
      "http://0xa9fea9fe/",
      "http://0251.0376.0251.0376/",
      "http://0xA9.0xFE.169.254/",
      "http://169.254.43518/",
      "http://127.1/",
      "http://0x7f.1/",
      "http://4294967296/",
      "http://1.2.3.4.5/",
      "http://256.0.0.1/",
      "http://09.1.1.1/",
      "http://1.2.3.4./",
      "http://0x/",
      "http://foo.0x10/",
      // names, case, trailing dots, percent-escapes
      "https://API.Example.COM/v1",
      "http://example.com./",
      "http://example.com../",
      "http://ex%41mple.com/",
      "http://metadata.google.internal./",
      "http://METADATA.GOOGLE.INTERNAL/",
      "http://%6d%65tadata/",
      "http://a%2Fb/",
      "http://exa mple.com/",
      "http://under_score.example/",
      // IDNA: full-width, mixed script, punycode
      "http://\xef\xbd\x8d\xef\xbd\x85\xef\xbd\x94\xef\xbd\x81\xef\xbd\x84\xef\xbd\x81\xef\xbd\x94\xef\xbd\x81/",
      "http://\xef\xbc\x91\xef\xbc\x96\xef\xbc\x99.254.169.254/",
      "http://b\xc3\xbc"
      "cher.example/",
      "http://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.example/",
      "http://xn--bcher-kva.example/",
      "http://example\xe3\x80\x82"
      "com/",
      "http://Fa\xc3\x9f.de/",
      // userinfo
      "https://user:pw@api.example.com/",
      "https://user@api.example.com/",
      "https://:pw@h.example/",
      "https://@h.example/",
      "http://a@b@c.example/",
      // IPv6
      "http://[::1]/",
      "http://[0:0:0:0:0:0:0:1]:8080/",
      "http://[fe80::1]/",
      "http://[FD00:EC2::254]/",
      "http://[::ffff:169.254.169.254]/",
      "http://[2001:db8:0:0:1:0:0:1]/",
      "http://[::1/",
      "http://[fe80::1%25eth0]/",
      // backslashes, tabs, slashes, ports
      "http:\\\\example.com\\path",
      "http:example.com/",
      "http:///example.com/",
      " \thttp://exa\tmple.com/ ",
      "https://example.com:443/",
      "http://example.com:80/",
      "https://example.com:8443/",
      "http://example.com:/",
      "ws://example.com:80/",
      "wss://example.com:443/",
      "ftp://example.com:21/",
      "http://example.com:65536/",
      "http://example.com:8a/",
      // not URLs, hosts missing, other schemes
      "data:text/plain,hi",
      "mailto:someone@example.com",
      "not a url",
      "",
      "http://",
      "https:///",
      "foo://Opaque.Host/x",
      "1http://example.com/",
      "file:///etc/passwd",
      "file://server/share",
  };
  // Node as the test run finds it on its PATH.
  const char* path = std::getenv("PATH");
  const std::string reference = zevrindb::testing::run_for_output(
      "/usr/bin/env", {std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin")},
      {"node", (zevrindb::testing::source_root() / "zevrindb-core/tests/url_reference.mjs").string(),
       nlohmann::json(rows).dump()});
  std::istringstream lines(reference);
  for (const std::string& row : rows) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected)) << "the reference printed too little:\n" << reference;
    EXPECT_EQ(ours(row), expected) << row;
  }
}

TEST(WebUrlTest, HrefCarriesTheNormalisedHost) {
  EXPECT_EQ(read_url("HTTP://Ex%41mple.COM:80/a?b#c")->href(), "http://example.com/a?b#c");
  EXPECT_EQ(read_url("https://u:p@0xa9fea9fe:8443/x")->href(), "https://u:p@169.254.169.254:8443/x");
  EXPECT_EQ(read_url("https://api.example.com")->port_or_default(), 443);
  EXPECT_EQ(read_url("http://api.example.com")->port_or_default(), 80);
  EXPECT_EQ(read_url("https://api.example.com:8443")->port_or_default(), 8443);
  EXPECT_EQ(read_url("gopher://h/")->port_or_default(), 443);
  EXPECT_FALSE(read_url("data:,x")->host.has_value());
}

}  // namespace
}  // namespace zevrindb::core::net
