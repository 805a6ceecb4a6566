/*
 * Checks how a session token is picked out of a request, what answer a request without one gets,
 * and how the session cookie is written and cleared. The tests call the helpers directly on
 * Request and Headers objects built in memory, so no server or socket takes part. Each test builds
 * its own input and shares no state with the others, so their order does not matter.
 */
#include "middleware/auth_tokens.hpp"

#include <gtest/gtest.h>

#include "zevrindb/core/session_token.hpp"

namespace zevrindb::server {
namespace {

// Calls add once per field in the order written, so one name may be listed twice; the repeated
// x-forwarded-proto check relies on that.
Headers headers_of(std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  Headers headers;
  for (const auto& [name, value] : fields) headers.add(name, value);
  return headers;
}

TEST(AuthTokensTest, HandlersPreferTheGatesChoiceThenCookieThenBearer) {
  Request request(Method::Get, "/api/schemas");
  request.headers = headers_of({{"cookie", "zevrindb_session=from-cookie"}, {"authorization", "Bearer from-header"}});
  EXPECT_EQ(extract_bearer_token(request), "from-cookie");
  // The cookie and the header stay in place, so the changed result can only come from the
  // SessionToken in the extensions.
  request.extensions.insert(core::SessionToken("chosen"));
  EXPECT_EQ(extract_bearer_token(request), "chosen");
  // The header helper never looks at the gate's choice.
  EXPECT_EQ(extract_bearer_from_headers(request.headers), "from-cookie");
}

TEST(AuthTokensTest, BearerHeaderTable) {
  struct Case {
    std::optional<std::string> authorization;
    std::optional<std::string> token;  // none: an error with `message`
    std::string message;
  };
  // The prefix is matched exactly, with its capital letter and one space, and the rest is kept as
  // it stands: "Bearer  abc" gives " abc", and "Bearer " gives an empty token, not an error. A
  // value with bytes outside ASCII is reported as if no header had come.
  const std::vector<Case> cases = {
      {"Bearer abc", "abc", ""},
      {"Bearer  abc", " abc", ""},
      {"Bearer ", "", ""},
      {"bearer abc", std::nullopt, "Authentication failed: Authorization header must be Bearer <token>"},
      {"Basic abc", std::nullopt, "Authentication failed: Authorization header must be Bearer <token>"},
      {"Bearer", std::nullopt, "Authentication failed: Authorization header must be Bearer <token>"},
      {"", std::nullopt, "Authentication failed: Authorization header must be Bearer <token>"},
      {"Bearer \xC3\xA9", std::nullopt, "Authentication failed: Missing session cookie or Authorization header"},
      {std::nullopt, std::nullopt, "Authentication failed: Missing session cookie or Authorization header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization.value_or("<none>"));
    Request request(Method::Get, "/api/schemas");
    // An absent header and an empty one are different cases: the first gives the "Missing session
    // cookie" text, the second the "must be Bearer" text.
    if (c.authorization) request.headers.add("authorization", *c.authorization);
    const auto token = extract_bearer_token(request);
    if (c.token) {
      EXPECT_EQ(token, *c.token);
      EXPECT_EQ(extract_bearer_from_headers(request.headers), *c.token);
    } else {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().message(), c.message);
      // The header helper returns an empty optional for both kinds of failure, so only
      // extract_bearer_token tells them apart.
      EXPECT_EQ(extract_bearer_from_headers(request.headers), std::nullopt);
    }
  }
}

TEST(AuthTokensTest, GateWithoutTokenAnswersAuthFailed) {
  // A session cookie with an empty value counts as no token.
  const auto missing = extract_token_from_req(headers_of({{"cookie", "zevrindb_session=; other=1"}}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 401);
  EXPECT_EQ(missing.error().body,
            "{\"error\":{\"code\":\"AUTH_FAILED\",\"message\":\"No session \u2014 missing cookie or Authorization "
            "header\",\"status\":401}}");
  EXPECT_EQ(missing.error().headers.get("content-type"), "application/json");
  // Cookie names must match in full: zevrindb_sessionx is passed over and the search goes on to
  // the next pair, which gives "b".
  EXPECT_EQ(extract_token_from_req(headers_of({{"cookie", "zevrindb_sessionx=a; zevrindb_session=b"}})), "b");
}

// Values as the handler sees them; an HTTP parser already strips the
// white space around a header value, so these cannot all arrive over a socket.
TEST(AuthTokensTest, SecureOnlyForExactlyHttps) {
  // Case is ignored, but the whole value must match: nothing is trimmed and a comma list is not
  // split, so "https,http" is not secure.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https", true}, {"HTTPS", true},       {"HtTpS", true}, {"https ", false},    {" https", false},
      {"http", false}, {"https,http", false}, {"", false},     {"https\x01", false},
  };
  for (const auto& [value, secure] : cases) {
    EXPECT_EQ(cookie_secure(headers_of({{"x-forwarded-proto", value}})), secure) << "'" << value << "'";
  }
  EXPECT_FALSE(cookie_secure(headers_of({})));
  // As two separate header lines, a leading https is enough, unlike the same two joined by a comma
  // above.
  EXPECT_TRUE(cookie_secure(headers_of({{"x-forwarded-proto", "https"}, {"x-forwarded-proto", "http"}})));
}

TEST(AuthTokensTest, CookieBuildersRefuseControlBytes) {
  EXPECT_EQ(session_cookie_header("abc", false),
            "zevrindb_session=abc; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000");
  // Tab is the one control byte here that is let through, and it lands in the cookie unchanged.
  EXPECT_EQ(session_cookie_header("a\tb", true),
            "zevrindb_session=a\tb; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000; Secure");
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
  // end at "a", a value that is accepted.
  for (const std::string& bad : {std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    const auto header = session_cookie_header(bad, false);
    ASSERT_FALSE(header);
    EXPECT_TRUE(header.error().is<core::errors::Internal>());
    EXPECT_EQ(header.error().get_if<core::errors::Internal>()->message, "Failed to construct session cookie header");
  }
  // Max-Age=0 makes the browser drop the cookie at once; the name and path must equal those of the
  // cookie that was set, or another cookie would be addressed.
  EXPECT_EQ(clear_cookie_header(true), "zevrindb_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0; Secure");
}

}  // namespace
}  // namespace zevrindb::server
