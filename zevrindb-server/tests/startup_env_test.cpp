// The session idle limit from the environment, and the legacy plaintext
// session files that start-up removes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>

#include "startup/legacy_session_file.hpp"
#include "startup/startup_env.hpp"
#include "support/run_time.hpp"
#include "support/scoped_env.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/memory_storage.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server {
namespace {

using core::logging::Level;
using core::logging::LogCapture;
using testing::ScopedEnv;

// Keeps the order of capture. The tests assert the number of events before they index into the
// result, because a missing line would otherwise mean reading past its end.
std::vector<core::logging::CapturedEvent> server_events(const LogCapture& capture, Level level) {
  std::vector<core::logging::CapturedEvent> found;
  for (auto& event : capture.events("zevrindb_server")) {
    if (event.level == level) found.push_back(std::move(event));
  }
  return found;
}

TEST(SessionIdleSecsTest, StandaloneReadsTheVariableAndWarnsBelowTheFloor) {
  // Here secs is the limit expected back, and warns says whether the floor warning must appear.
  struct Case {
    std::optional<std::string> value;
    std::uint64_t secs;
    bool warns;
  };
  // A number below the floor is still used as given: 60 stays 60 and only adds a warning, while 90
  // itself is quiet. Whatever does not parse falls back to 120 without a warning, including a
  // negative number, a leading space and 18446744073709551616, which is one more than 64 unsigned
  // bits can hold. A leading plus sign is accepted.
  const std::vector<Case> cases = {
      {"60", 60, true},         {"89", 89, true},           {"90", 90, false},
      {"+150", 150, false},     {"-5", 120, false},         {"", 120, false},
      {"abc", 120, false},      {" 150", 120, false},       {"18446744073709551616", 120, false},
      {"\xff\xfe", 120, false}, {std::nullopt, 120, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    ScopedEnv env("ZEVRINDB_SESSION_IDLE_SECS", c.value);
    // A new capture for each case, so the count below never includes warnings from the rows
    // before.
    LogCapture capture;
    EXPECT_EQ(session_idle_secs_from_env(true), c.secs);
    const auto warned = server_events(capture, Level::Warn);
    ASSERT_EQ(warned.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(warned[0].field("configured"), std::to_string(c.secs));
      EXPECT_EQ(warned[0].field("floor"), "90");
      EXPECT_EQ(warned[0].message,
                "ZEVRINDB_SESSION_IDLE_SECS is below the recommended floor \u2014 hidden tabs throttle setInterval "
                "to ~60s and may be reaped prematurely. Consider 120 or higher.");
    }
  }
}

TEST(SessionIdleSecsTest, ServerModeIgnoresTheVariable) {
  // In standalone mode this value would be used and would give a warning; here it must do neither.
  ScopedEnv env("ZEVRINDB_SESSION_IDLE_SECS", "60");
  LogCapture capture;
  // "Disabled" is not expressed as zero: the limit is 100 years of 365 days, 100 * 31,536,000
  // seconds. Code using it needs no special case, but the number does not fit a signed 32-bit
  // integer.
  EXPECT_EQ(session_idle_secs_from_env(false), 3'153'600'000u);
  EXPECT_TRUE(server_events(capture, Level::Warn).empty());
  const auto noted = server_events(capture, Level::Info);
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].message,
            "Server mode: per-session idle TTL disabled; the Zevrin Gateway controls session lifecycle.");
}

// Deletes fail: the legacy key cannot be removed.
class RefusingDeletes final : public core::StorageBackend {
 public:
  // Reports every key as absent. The debug line expected in the last test therefore also shows
  // that the clean-up tries the delete whatever a read would say.
  Result<std::optional<core::StorageBytes>> read(std::string) override { co_return std::nullopt; }
  Result<void> write(std::string, core::StorageBytes) override { co_return std::expected<void, core::ZevrinDbError>{}; }
  Result<void> delete_(std::string key) override {
    // The key goes into the message, so the test can see which one the clean-up asked to delete.
    co_return std::unexpected(core::ZevrinDbError::internal("cannot delete " + key));
  }
  Result<std::vector<std::string>> list(std::string) override { co_return std::vector<std::string>{}; }
  std::string_view backend_name() const override { return "refusing"; }
  std::string backend_location() const override { return "nowhere"; }
};

class LegacySessionFileTest : public ::testing::Test {
 protected:
  std::vector<std::string> messages(Level level) const {
    std::vector<std::string> texts;
    for (const auto& event : server_events(capture, level)) texts.push_back(event.message);
    return texts;
  }
  // A null storage stands for a start without a repository: only the file on disk is dealt with
  // then.
  void cleanup(std::shared_ptr<core::StorageBackend> storage) {
    run_time.run(cleanup_legacy_session_file(std::move(storage)));
  }

  // The order matters: the file path is built from the folder, and the variable is set from the
  // file path. The clean-up thus sees only this temporary path.
  zevrindb::testing::TempDir dir;
  std::filesystem::path file = dir.path() / "zevrindb-sessions.json";
  ScopedEnv env{"ZEVRINDB_SESSION_FILE", file.string()};
  testing::RunTime run_time;
  LogCapture capture;
};

TEST_F(LegacySessionFileTest, LeftoverFileIsRemovedAndLoggedWithItsPath) {
  std::ofstream(file) << R"({"token":{"password":"hunter2"}})";
  cleanup(nullptr);
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto noted = server_events(capture, Level::Info);
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0].message, "Removed legacy /tmp session file (legacy plaintext-creds file)");
  EXPECT_EQ(noted[0].field("path"), file.string());
}

TEST_F(LegacySessionFileTest, MissingFileLogsNothing) {
  cleanup(nullptr);
  EXPECT_TRUE(capture.events("zevrindb_server").empty());
}

TEST_F(LegacySessionFileTest, FolderInItsPlaceIsLeftAndWarned) {
  std::filesystem::create_directory(file);
  // The content matters: std::filesystem::remove() takes away an empty folder but fails on one
  // that still holds something.
  std::ofstream(file / "keep") << "x";
  cleanup(nullptr);
  EXPECT_TRUE(std::filesystem::exists(file / "keep"));
  const auto warned = server_events(capture, Level::Warn);
  ASSERT_EQ(warned.size(), 1u);
  // Only the beginning is compared; the rest is the reason for the failure, which this test leaves
  // open.
  EXPECT_TRUE(warned[0].message.starts_with("Failed to remove legacy session file: ")) << warned[0].message;
  EXPECT_EQ(warned[0].field("path"), file.string());
}

TEST_F(LegacySessionFileTest, LinkIsRemovedButNotItsTarget) {
  const auto target = dir.path() / "precious.txt";
  std::ofstream(target) << "keep me";
  std::filesystem::create_symlink(target, file);
  cleanup(nullptr);
  // is_symlink() looks at the link itself, whereas exists() would follow it to the target.
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(LegacySessionFileTest, LegacyStorageKeyIsDeletedFromTheBackEnd) {
  auto storage = std::make_shared<storage::InMemoryStorage>();
  run_time.run(storage->write("sessions/active.json", core::StorageBytes{'{', '}'}));
  cleanup(storage);
  // The outer value() says that the read itself worked; the inner optional being empty says that
  // the key is gone.
  EXPECT_FALSE(run_time.run(storage->read("sessions/active.json")).value().has_value());
  EXPECT_EQ(messages(Level::Info),
            std::vector<std::string>{"Removed legacy sessions/active.json (legacy plaintext-creds file)"});
}

TEST_F(LegacySessionFileTest, StorageKeyThatCannotBeDeletedIsOnlyADebugLine) {
  // No session file exists in the folder, so the lines below can come only from the storage step.
  // A refused delete must not make the clean-up throw or raise a warning.
  cleanup(std::make_shared<RefusingDeletes>());
  EXPECT_EQ(
      messages(Level::Debug),
      std::vector<std::string>{"Legacy session file cleanup: Internal error: cannot delete sessions/active.json"});
  EXPECT_TRUE(messages(Level::Warn).empty());
}

}  // namespace
}  // namespace zevrindb::server
