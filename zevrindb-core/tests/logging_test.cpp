/*
 * Tests filter parsing, the spdlog output and the capture of events with their spans.
 * Filter::parse is checked alone with a table of directives, while the fixture tests go through
 * the process-wide filter and sinks that info, warn and debug use. Output is compared as exact
 * text from a string stream, and LogCapture gives access to the separate parts of an event. The
 * fixture restores the filter and removes the sinks after each test, so tests do not affect one
 * another.
 */
#include "zevrindb/core/logging.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>

#include "zevrindb/core/logging_spdlog.hpp"

namespace zevrindb::core::logging {
namespace {

// Restores the process-wide filter and sinks that a test changes.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_filter_ = filter_text(); }
  void TearDown() override {
    ASSERT_TRUE(set_filter(saved_filter_));
    // The sink writes into out_, which is destroyed with the fixture, so it must be taken out of
    // the process-wide list first.
    set_sinks({});
  }

  // Returns a reference to the fixture's own stream, which keeps filling as events arrive. The
  // pattern is logger name, bar, message; it has no time or thread, so the whole output can be
  // compared exactly.
  std::ostringstream& capture_output() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%n|%v");
    set_sinks({sink});
    return out_;
  }

 private:
  std::string saved_filter_;
  std::ostringstream out_;
};

struct FilterCase {
  std::string filter;
  Level level;
  std::string target;
  bool allowed;
};

TEST(LoggingFilterTest, DirectiveTable) {
  // A target matches itself and whatever follows it after "::". So zevrindb_sdk=debug covers
  // zevrindb_sdk::mcp, but zevrindb_sdkx falls through to the bare info level and its debug event
  // is refused.
  const std::vector<FilterCase> cases = {
      {"info", Level::Info, "zevrindb_server", true},
      {"info", Level::Debug, "zevrindb_server", false},
      {"INFO", Level::Warn, "x", true},
      {"zevrindb_sdk=debug,info", Level::Debug, "zevrindb_sdk", true},
      {"zevrindb_sdk=debug,info", Level::Debug, "zevrindb_sdk::mcp", true},
      {"zevrindb_sdk=debug,info", Level::Debug, "zevrindb_sdkx", false},
      {"zevrindb_sdk=debug,info", Level::Debug, "zevrindb_server", false},
      {"zevrindb_sdk=debug,info", Level::Info, "zevrindb_server", true},
      // The longest matching target decides, whatever the order of directives.
      {"a::b=error, a=trace", Level::Debug, "a::b::c", false},
      {"a=trace,a::b=error", Level::Debug, "a::c", true},
      // A later directive for the same target replaces an earlier one.
      {"a=error,a=debug", Level::Debug, "a", true},
      {"warn,off", Level::Error, "a", false},
      {"a=off,trace", Level::Error, "a::b", false},
      // A bare target enables all of it; without a bare level only errors pass elsewhere.
      {"zevrindb_server", Level::Trace, "zevrindb_server::error", true},
      {"zevrindb_server", Level::Warn, "other", false},
      {"zevrindb_server", Level::Error, "other", true},
      {"", Level::Warn, "a", false},
      {"", Level::Error, "a", true},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter << ": " << filter.error();
    EXPECT_EQ(filter->allows(c.level, c.target), c.allowed)
        << "filter '" << c.filter << "', " << level_name(c.level) << " " << c.target;
  }
}

TEST(LoggingFilterTest, RefusedDirectives) {
  for (std::string_view text : {"a=verbose", "=info", "a b=info", "a=", "<script>"}) {
    EXPECT_FALSE(Filter::parse(text)) << text;
  }
  // The message names both the bad level and the whole directive, so the faulty part of a long
  // filter can be found.
  EXPECT_EQ(Filter::parse("a=loud").error(), "unknown level `loud` in filter directive `a=loud`");
}

TEST_F(LoggingTest, RefusedFilterKeepsTheLiveOne) {
  ASSERT_TRUE(set_filter("warn"));
  EXPECT_FALSE(set_filter("a=nonsense"));
  EXPECT_EQ(filter_text(), "warn");
  EXPECT_FALSE(enabled(Level::Info, "a"));
  EXPECT_TRUE(enabled(Level::Warn, "a"));
}

TEST_F(LoggingTest, SinkGetsTargetSpanMessageAndFields) {
  auto& out = capture_output();
  ASSERT_TRUE(set_filter("info"));
  {
    // The span has level Debug, below the info filter, yet its name and fields still appear in
    // front of the warning. The filter is applied to events here, not to the span around them.
    SpanScope scope(make_span("request", "zevrindb_server::middleware::trace", Level::Debug,
                              {field("method", "GET"), field("uri", "/x?token=[REDACTED]")}));
    // quoted_field escapes the line break in the host value, so the event stays on one line of
    // output.
    warn("zevrindb_server::middleware::host_guard", "request rejected",
         {quoted_field("host", "evil\n.com"), field("status", 403)});
    debug("zevrindb_server", "not written");
  }
  // The scope has ended, so this line has no request prefix.
  info("zevrindb_server", "outside");
  EXPECT_EQ(out.str(),
            "zevrindb_server::middleware::host_guard|request{method=GET uri=/x?token=[REDACTED]}: "
            "zevrindb_server::middleware::host_guard: request rejected host=\"evil\\n.com\" status=403\n"
            "zevrindb_server|zevrindb_server: outside\n");
}

TEST_F(LoggingTest, RunTimeFilterChangeActsAtOnce) {
  auto& out = capture_output();
  ASSERT_TRUE(set_filter("error"));
  warn("t", "first");
  // This filter has no bare level, so targets other than t pass errors only and the warning from u
  // is dropped.
  ASSERT_TRUE(set_filter("t=warn"));
  warn("t", "second");
  warn("u", "third");
  EXPECT_EQ(out.str(), "t|t: second\n");
}

TEST_F(LoggingTest, CaptureSeesEveryLevelWithSpanAndFields) {
  ASSERT_TRUE(set_filter("error"));
  // While a capture exists, events below the live filter get through as well: trace is enabled
  // here although the filter says error.
  LogCapture capture;
  EXPECT_TRUE(enabled(Level::Trace, "anything"));
  // Logging from another thread shows that the capture is not limited to the thread that created
  // it.
  std::thread worker([] {
    SpanScope scope(make_span("request", "t", Level::Debug, {field("uri", "/a")}));
    debug("zevrindb_server::error", "API error \u2192 4xx response", {field("error", "SessionNotFound")});
  });
  // Joining first makes sure the event has been recorded before it is read.
  worker.join();
  const auto events = capture.events("zevrindb_server::error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Debug);
  EXPECT_EQ(events[0].message, "API error \u2192 4xx response");
  EXPECT_EQ(events[0].field("error"), "SessionNotFound");
  EXPECT_EQ(events[0].span_field("uri"), "/a");
  EXPECT_EQ(events[0].span_field("method"), std::nullopt);
}

TEST_F(LoggingTest, NestedSpansAndScopeRestore) {
  EXPECT_EQ(current_span(), nullptr);
  auto outer = make_span("outer", "t", Level::Info, {field("a", "1")});
  {
    SpanScope s1(outer);
    auto inner = make_span("inner", "t", Level::Info, {field("b", "2")});
    // make_span was given no parent; it took the span that was current when it was called.
    EXPECT_EQ(inner->parent(), outer);
    {
      SpanScope s2(inner);
      // The field "a" belongs to outer, so find has to go on to the parent when the inner span
      // lacks the name.
      EXPECT_EQ(current_span()->find("a"), "1");
      EXPECT_EQ(current_span()->find("b"), "2");
    }
    // Leaving the inner scope brings back the span that was current before it, rather than
    // clearing it.
    EXPECT_EQ(current_span(), outer);
  }
  EXPECT_EQ(current_span(), nullptr);
}

}  // namespace
}  // namespace zevrindb::core::logging
