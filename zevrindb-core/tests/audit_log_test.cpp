#include <cctype>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/traits/audit_log.hpp"

namespace zevrindb::core {
namespace {

using namespace std::chrono;

UtcTimestamp noon_plus(std::int64_t nanos) {
  return UtcTimestamp(sys_days(year(2024) / 5 / 1)) + hours(12) + minutes(30) + seconds(45) + nanoseconds(nanos);
}

AuditEntry sample_entry() {
  return AuditEntry{noon_plus(0), "s1", AuditAction::Query, "SELECT 1", 0, true, std::nullopt};
}

TEST(AuditLogTest, EntriesAreWrittenByteForByte) {
  AuditEntry entry = sample_entry();
  EXPECT_EQ(json::to_compact(entry),
            R"({"timestamp":"2024-05-01T12:30:45Z","session_id":"s1","action":"query","details":"SELECT 1",)"
            R"("duration_ms":0,"success":true})");

  const std::pair<std::int64_t, const char*> fractions[] = {
      {120'000'000, "2024-05-01T12:30:45.120Z"},
      {120'500'000, "2024-05-01T12:30:45.120500Z"},
      {120'500'001, "2024-05-01T12:30:45.120500001Z"},
  };
  for (const auto& [nanos, text] : fractions) {
    entry.timestamp = noon_plus(nanos);
    EXPECT_TRUE(json::to_compact(entry).starts_with(std::string(R"({"timestamp":")") + text + "\","));
  }

  entry = sample_entry();
  entry.mcp = McpAuditInfo{"c1", {}, {}, {}, {}, false};
  EXPECT_EQ(json::to_compact(entry),
            R"({"timestamp":"2024-05-01T12:30:45Z","session_id":"s1","action":"query","details":"SELECT 1",)"
            R"("duration_ms":0,"success":true,"mcp":{"client_id":"c1"}})");

  entry.mcp = McpAuditInfo{"c1", "Claude", "SHA256:ab", McpMode::WritesWithConfirmation, "session", true};
  entry.duration_ms = 1500;
  entry.success = false;
  entry.action = AuditAction::AiPanelWriteApprovalGranted;
  EXPECT_EQ(json::to_compact(entry),
            R"({"timestamp":"2024-05-01T12:30:45Z","session_id":"s1","action":"ai_panel_write_approval_granted",)"
            R"("details":"SELECT 1","duration_ms":1500,"success":false,"mcp":{"client_id":"c1","client_name":"Claude",)"
            R"("pubkey_fingerprint":"SHA256:ab","policy_mode":"writes_with_confirmation","grant":"session",)"
            R"("while_locked":true}})");

  EXPECT_EQ(json::to_compact(McpAuditInfo{}), "{}");
  EXPECT_EQ(json::to_compact(McpAuditInfo{{}, {}, {}, McpMode::ReadOnly, {}, false}), R"({"policy_mode":"read_only"})");
}

// "QueryConfirmed" → "query_confirmed", derived here from the Debug name.
std::string snake_case(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (std::isupper(static_cast<unsigned char>(c)) && !out.empty()) out.push_back('_');
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

TEST(AuditLogTest, EveryActionReadsBackFromItsJsonFormOnly) {
  for (std::size_t i = 0; i < kAuditActionCount; ++i) {
    const auto action = static_cast<AuditAction>(i);
    const std::string form = snake_case(debug_name(action));
    EXPECT_EQ(json_form(action), form);
    EXPECT_EQ(json::to_compact(action), "\"" + form + "\"");
    EXPECT_EQ(json::from_text<AuditAction>("\"" + form + "\""), action);
    EXPECT_EQ(json::from_text<AuditAction>("{\"" + form + "\":null}"), action);
    for (const std::string& wrong : {std::string(debug_name(action)), form + " ", form.substr(1)}) {
      const auto read = json::from_text<AuditAction>("\"" + wrong + "\"");
      ASSERT_FALSE(read) << wrong;
      EXPECT_TRUE(read.error().message.starts_with("unknown variant `" + wrong + "`, expected one of `connect`, "))
          << read.error().message;
    }
  }
  EXPECT_EQ(debug_name(AuditAction::McpRevokeAll), "McpRevokeAll");
  EXPECT_EQ(json_form(AuditAction::VaultProtectionDisabled), "vault_protection_disabled");
}

TEST(AuditLogTest, ReadingRules) {
  const std::string head = R"({"timestamp":"2024-05-01T14:30:45.5+02:00","session_id":"s1","action":"query",)"
                           R"("details":"d","duration_ms":0)";
  auto with_mcp_null = json::from_text<AuditEntry>(head + R"(,"success":true,"mcp":null,"extra":[1,{"a":2}]})");
  ASSERT_TRUE(with_mcp_null) << with_mcp_null.error().message;
  EXPECT_FALSE(with_mcp_null->mcp);
  EXPECT_EQ(with_mcp_null->timestamp, noon_plus(500'000'000));

  auto empty_mcp = json::from_text<AuditEntry>(head + R"(,"success":true,"mcp":{"client_id":"c","x":1}})");
  ASSERT_TRUE(empty_mcp);
  ASSERT_TRUE(empty_mcp->mcp);
  EXPECT_EQ(empty_mcp->mcp->client_id, "c");
  EXPECT_FALSE(empty_mcp->mcp->while_locked);
  EXPECT_EQ(json::from_text<McpAuditInfo>("{}"), McpAuditInfo{});

  const std::pair<std::string, std::string> refused[] = {
      {head + "}", "missing field `success`"},
      {head + R"(,"success":true,"success":false})", "duplicate field `success`"},
      {head + R"(,"success":"true"})", "invalid type: string, expected a boolean"},
      {head + R"(,"success":true,"mcp":{"policy_mode":"READ_ONLY"}})", "unknown variant `READ_ONLY`"},
      {head + R"(,"success":true,"mcp":{"while_locked":null}})", "invalid type: null, expected a boolean"},
      {R"({"timestamp":"yesterday","session_id":"s","action":"query","details":"d","duration_ms":0,"success":true})",
       "invalid value: string, expected an RFC 3339 date-time"},
      {R"({"timestamp":"2024-05-01T12:30:45Z","session_id":"s","action":"Query","details":"d","duration_ms":0,)"
       R"("success":true})",
       "unknown variant `Query`"},
      {R"({"timestamp":"2024-05-01T12:30:45Z","session_id":"s","action":"query","details":"d","duration_ms":-1,)"
       R"("success":true})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [line, error] : refused) {
    const auto read = json::from_text<AuditEntry>(line);
    ASSERT_FALSE(read) << line;
    EXPECT_TRUE(read.error().message.starts_with(error)) << read.error().message;
  }
}

std::string random_text(std::mt19937_64& rng) {
  static const char* const pieces[] = {"a", " ", "\"", "\\", "\n", "\x01", "\xc3\xa9", "\xf0\x9f\x98\x80", "SELECT"};
  std::string out;
  for (std::uint64_t n = rng() % 6; n > 0; --n) out += pieces[rng() % std::size(pieces)];
  return out;
}

template <typename T>
std::optional<T> maybe(std::mt19937_64& rng, T value) {
  return rng() % 2 == 0 ? std::optional<T>(std::move(value)) : std::nullopt;
}

TEST(AuditLogTest, RandomEntriesSurviveWriteReadWrite) {
  std::mt19937_64 rng(11);
  const std::int64_t fraction_steps[] = {1, 1'000, 1'000'000, 1'000'000'000};
  for (int i = 0; i < 2000; ++i) {
    AuditEntry entry;
    const std::int64_t step = fraction_steps[rng() % 4];
    const auto seconds_since_epoch = static_cast<std::int64_t>(rng() % 4'000'000'000) - 500'000'000;
    entry.timestamp = UtcTimestamp(nanoseconds(seconds_since_epoch * 1'000'000'000 +
                                               static_cast<std::int64_t>(rng() % 1'000'000'000) / step * step));
    entry.session_id = random_text(rng);
    entry.action = static_cast<AuditAction>(rng() % kAuditActionCount);
    entry.details = random_text(rng);
    entry.duration_ms = rng() % 3 == 0 ? rng() : rng() % 100;
    entry.success = rng() % 2 == 0;
    if (rng() % 2 == 0) {
      entry.mcp = McpAuditInfo{maybe(rng, random_text(rng)), maybe(rng, random_text(rng)),
                               maybe(rng, random_text(rng)), maybe(rng, static_cast<McpMode>(rng() % 2)),
                               maybe(rng, random_text(rng)), rng() % 2 == 0};
    }
    const std::string line = json::to_compact(entry);
    const auto read = json::from_text<AuditEntry>(line);
    ASSERT_TRUE(read) << line << ": " << read.error().message;
    EXPECT_EQ(*read, entry) << line;
    EXPECT_EQ(json::to_compact(*read), line);
  }
}

// A sink that keeps what it is given, as a test stand-in for the real ones.
class KeepingLog final : public AuditLog {
 public:
  boost::asio::awaitable<std::expected<void, ZevrinDbError>> log(AuditEntry entry) override {
    entries.push_back(std::move(entry));
    co_return std::expected<void, ZevrinDbError>{};
  }
  std::vector<AuditEntry> entries;
};

TEST(AuditLogTest, SinkCompletesAsynchronouslyWithTheOutcome) {
  boost::asio::io_context io;
  KeepingLog sink;
  AuditLog& shared = sink;
  bool succeeded = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        const auto outcome = co_await shared.log(sample_entry());
        succeeded = outcome.has_value();
      },
      boost::asio::detached);
  io.run();
  EXPECT_TRUE(succeeded);
  ASSERT_EQ(sink.entries.size(), 1u);
  EXPECT_EQ(sink.entries[0], sample_entry());
}

}  // namespace
}  // namespace zevrindb::core
