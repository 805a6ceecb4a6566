// Request spans, URI redaction and the raw-URI switch.
#include "middleware/trace.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "support/http_client.hpp"
#include "support/test_server.hpp"
#include "zevrindb/server/api_error.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server {
namespace {

namespace logging = core::logging;
using testing::fetch;
using testing::TestServer;

// Names are compared after percent-decoding and without regard to case, yet written back as they
// were sent: pass%77ord decodes to password, since %77 is w. Most sensitive words also match
// inside a longer name, so tokens and credentials_id are hidden. The word code has to be the whole
// name, so codes, zipcode and encode pass. A bare token gains an equals sign, and empty pairs and
// trailing separators stay in place.
TEST(TraceTest, RedactionTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"user=a&password=b&x=1", "user=a&password=[REDACTED]&x=1"},
      {"PassWord=b", "PassWord=[REDACTED]"},
      {"token", "token=[REDACTED]"},
      {"token=", "token=[REDACTED]"},
      {"pass%77ord=b", "pass%77ord=[REDACTED]"},
      {"access_token=t&api_key=k&credentials_id=c&tokens=x",
       "access_token=[REDACTED]&api_key=[REDACTED]&"
       "credentials_id=[REDACTED]&tokens=[REDACTED]"},
      {"handoff=h&code=c&state=s", "handoff=[REDACTED]&code=[REDACTED]&state=s"},
      {"Client_Secret=s&apikey=k&credential=c", "Client_Secret=[REDACTED]&apikey=[REDACTED]&credential=[REDACTED]"},
      {"codes=1&zipcode=2&encode=3", "codes=1&zipcode=2&encode=3"},
      {"a=1&&b=2&", "a=1&&b=2&"},
      {"", ""},
      {"&token=a=b", "&token=[REDACTED]"},
      {"x=%zz&key%=1", "x=%zz&key%=[REDACTED]"},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(redact_query(query), expected) << query;
  }
}

// Only the query is rewritten. A bare question mark survives, and a target without a path is
// recorded with a leading slash.
TEST(TraceTest, RecordedUriKeepsItsShape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/x", "/api/x"},
      {"/api/x?", "/api/x?"},
      {"/api/x?token=1&&", "/api/x?token=[REDACTED]&&"},
      {"?code=1", "/?code=[REDACTED]"},
  };
  for (const auto& [target, expected] : cases) {
    Request request(Method::Get, target);
    EXPECT_EQ(recorded_uri(request, false), expected) << target;
    // The raw form is the target untouched, so ?code=1 does not even gain the slash here.
    EXPECT_EQ(recorded_uri(request, true), target);
  }
}

// The accepted spellings are exact: all lower or all upper case, no surrounding blanks. Mixed-case
// True and padded values count as off, as does an unset variable.
TEST(TraceTest, RawUriSwitchTable) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"1", true},   {"true", true}, {"TRUE", true},  {"yes", true}, {"YES", true}, {"True", false},
      {"on", false}, {" 1", false},  {"yes ", false}, {"0", false},  {"", false},   {std::nullopt, false},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    logging::LogCapture capture;
    int reads = 0;
    // The switch takes its reader as a function, which lets the test count how often the value is
    // fetched.
    RawUriSwitch raw([&] {
      ++reads;
      return value;
    });
    EXPECT_EQ(raw.enabled(), expected);
    // The second call has to answer from the stored result. A repeated read would make the counter
    // 2, and a repeated warning would make two events.
    EXPECT_EQ(raw.enabled(), expected);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(capture.events(kTraceTarget).size(), expected ? 1u : 0u);
  }
}

TEST(TraceTest, RequestEventsInsideTheSpan) {
  // Cleared before the router is built, so that values inherited from the shell cannot affect this
  // test.
  unsetenv("ZEVRINDB_CORS_ORIGIN");
  unsetenv("ZEVRINDB_ALLOWED_HOSTS");
  // A handler that fails, on a route that needs neither session nor approval.
  RouterOptions failing;
  failing.replace(
      Method::Get, "/api/health",
      [](const AppState&, Request& request, RouteInput&) -> boost::asio::awaitable<Response> {
        // NotSupported maps to status 501, a server error, which is what brings about the third
        // event, "response failed".
        co_return ApiError(core::errors::NotSupported{"GET " + std::string(request.matched_route)}).into_response();
      });
  TestServer server(build_router(testing::desktop_state(), failing));
  // Capturing begins once the server is up, so the count of three below covers the one request.
  logging::LogCapture capture;
  fetch(server.port(), "GET", "/api/health?api_key=k");
  const auto events = capture.events(kTraceTarget);
  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message, "started processing request");
  EXPECT_EQ(events[0].level, logging::Level::Debug);
  EXPECT_EQ(events[1].message, "finished processing request");
  EXPECT_EQ(events[1].field("status"), "501");
  EXPECT_TRUE(events[1].field("latency").value_or("").ends_with(" ms"));
  EXPECT_EQ(events[2].message, "response failed");
  EXPECT_EQ(events[2].level, logging::Level::Error);
  for (const auto& event : events) {
    ASSERT_TRUE(event.span);
    EXPECT_EQ(event.span->name(), "request");
    EXPECT_EQ(event.span->level(), logging::Level::Debug);
    EXPECT_EQ(event.span_field("uri"), "/api/health?api_key=[REDACTED]");
  }
  // The error of the handler is logged inside the same span.
  const auto errors = capture.events("zevrindb_server::error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].span_field("method"), "GET");
}

// The process-wide switch is read once, at the first request; each scenario
// runs in a fresh process.
void raw_uri_scenario(const char* value, bool expect_raw) {
  // Set before the first request, when the switch reads it; a later change would have no effect in
  // this process.
  setenv("ZEVRINDB_LOG_RAW_URI", value, 1);
  unsetenv("ZEVRINDB_CORS_ORIGIN");
  unsetenv("ZEVRINDB_ALLOWED_HOSTS");
  // Unlike in the test above, the capture precedes the server, so a warning during start-up would
  // be counted.
  logging::LogCapture capture;
  TestServer server(build_router(testing::desktop_state()));
  auto warnings = [&] {
    std::size_t n = 0;
    for (const auto& e : capture.events(kTraceTarget)) n += e.level == logging::Level::Warn ? 1 : 0;
    return n;
  };
  bool ok = warnings() == 0;  // nothing at start-up
  fetch(server.port(), "GET", "/api/health?password=p&x=1");
  ok = ok && warnings() == (expect_raw ? 1u : 0u);
  fetch(server.port(), "GET", "/api/nope?token=t");
  // The count is cumulative: with the raw form on it stays at 1, so the second request added no
  // warning.
  ok = ok && warnings() == (expect_raw ? 1u : 0u);
  std::vector<std::string> uris;
  for (const auto& e : capture.events(kTraceTarget)) {
    if (e.message == "started processing request") uris.push_back(e.span_field("uri").value_or(""));
  }
  const std::vector<std::string> expected =
      expect_raw ? std::vector<std::string>{"/api/health?password=p&x=1", "/api/nope?token=t"}
                 : std::vector<std::string>{"/api/health?password=[REDACTED]&x=1", "/api/nope?token=[REDACTED]"};
  ok = ok && uris == expected;
  if (!ok) {
    // The parent process judges by the exit code alone, so the details go to stderr for whoever
    // reads a failure.
    std::cerr << "warnings " << warnings() << ", uris:";
    for (const auto& u : uris) std::cerr << " " << u;
    std::cerr << "\n";
  }
  // Exits here without returning, since the parent waits for an exit code. The local server and
  // capture are not destroyed.
  std::exit(ok ? 0 : 1);
}

TEST(TraceDeathTest, RawUriSwitchOverRealRequests) {
  // The threadsafe style runs the test binary anew for each child, so the switch has not been read
  // yet there. A plain fork would inherit the parent's process-wide state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(raw_uri_scenario("1", true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(raw_uri_scenario("True", false), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(raw_uri_scenario("on", false), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zevrindb::server
