/*
 * Drives the MCP activity store and compares two views of the same entries: the list kept in
 * memory, read newest first through recent_at, and the file, which holds one JSON line per entry
 * in append order. Appends are only queued, so a test that reads the file back first waits through
 * flush, prune_at, clear or the end of the store. Times are passed in rather than taken from the
 * system clock, which lets retention be checked to the second. The later tests put obstacles in
 * the store's way, such as a full disk or a folder where the file belongs, and check which error
 * comes out and what survives.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "zevrindb/auth/audit.hpp"
#include "zevrindb/auth/mcp_activity.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::auth {
namespace {

namespace fs = std::filesystem;
using core::AuditEntry;
using core::UtcTimestamp;
using testing::run_sync;
using namespace std::chrono_literals;

// Noon UTC on a fixed day. Passed as "now" to recent_at and prune_at, it makes an entry's age a
// matter of plain subtraction, whatever day the tests run.
const UtcTimestamp kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 12h;
constexpr auto kDay = std::chrono::hours(24);

// The default session "system" is written to the file unchanged, so line_of can predict the whole
// line. Any other session is stored in its session_id_for_log form, and an expected entry has to
// be built with that.
AuditEntry entry_at(UtcTimestamp at, std::string details, std::string session = "system") {
  AuditEntry e;
  e.timestamp = at;
  e.session_id = std::move(session);
  e.action = core::AuditAction::McpConnect;
  e.details = std::move(details);
  e.success = true;
  e.mcp = core::McpAuditInfo{};
  return e;
}

// The exact bytes the store should write for an entry. The line feed belongs to the line, so the
// length of this text is also what size_bytes should grow by.
std::string line_of(const AuditEntry& e) { return core::json::to_compact(e) + "\n"; }

// Binary mode keeps byte counts exact. A missing file and an empty one both read as "", so a
// comparison with "" does not prove that the file exists.
std::string read_file(const fs::path& path) {
  std::stringstream text;
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

// Replaces the whole content. The temporary stream closes at the end of the statement, so the text
// is in the file before the next line runs. The folder must exist already, as a failed open is not
// reported.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> details_of(const std::vector<AuditEntry>& entries) {
  std::vector<std::string> out;
  for (const AuditEntry& e : entries) out.push_back(e.details);
  return out;
}

// Returns null after a failed open, having recorded the failure; the caller needs its own ASSERT
// to stop before using the pointer.
std::shared_ptr<McpActivityStore> open_ok(const fs::path& path) {
  auto store = run_sync(McpActivityStore::open(path));
  EXPECT_TRUE(store) << store.error();
  return store ? *store : nullptr;
}

class McpActivityStoreTest : public ::testing::Test {
 protected:
  // The fixture does not create the "data" folder: open does that itself, while a test that writes
  // the file beforehand must create the folder first.
  fs::path file() const { return dir.path() / "data" / "mcp-activity.jsonl"; }
  testing::TempDir dir;
};

TEST_F(McpActivityStoreTest, OpensAndAppendsWithPrivateMode) {
  const auto store = open_ok(file());
  ASSERT_TRUE(store);
  struct stat info{};
  // The mask strips the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  run_sync(store->append(entry_at(kNow, "one", "browser-session-token")));
  run_sync(store->append(entry_at(kNow, "two")));
  run_sync(store->flush());
  // The raw session token must reach neither the file nor the list; both hold what
  // session_id_for_log makes of it.
  const AuditEntry stored_one = entry_at(kNow, "one", session_id_for_log("browser-session-token"));
  EXPECT_EQ(read_file(file()), line_of(stored_one) + line_of(entry_at(kNow, "two")));
  EXPECT_EQ(run_sync(store->size_bytes()), read_file(file()).size());
  EXPECT_EQ(details_of(run_sync(store->recent_at(kNow, 10))), (std::vector<std::string>{"two", "one"}));
  EXPECT_EQ(run_sync(store->recent_at(kNow, 10))[1].session_id, session_id_for_log("browser-session-token"));
  EXPECT_TRUE(run_sync(store->can_write()));
}

// Appends return before their line is written; the store's end (once its last
// writer lets go) writes the rest, in order, and a prune keeps from the lines
// still queued.
TEST_F(McpActivityStoreTest, QueuedLinesReachTheFile) {
  std::string expected;
  {
    // The inner scope drops the test's own reference without a flush, so whatever is still queued
    // has to be written on the way out.
    auto store = open_ok(file());
    ASSERT_TRUE(store);
    for (int i = 0; i < 1000; ++i) {
      const AuditEntry e = entry_at(kNow, "queued " + std::to_string(i));
      expected += line_of(e);
      run_sync(store->append(e));
    }
    // size_bytes must count a line from its append on. There is no flush before this check, so a
    // count of written bytes alone could fall short.
    EXPECT_EQ(run_sync(store->size_bytes()), expected.size());
  }
  // A writer still running holds the store; shutdown waits for the pool so.
  ASSERT_TRUE(core::BlockingPool::shared().wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(read_file(file()), expected);

  const auto store = open_ok(file());
  run_sync(store->clear());
  // 100 days is beyond the 90 days that apply when no other retention is set. Neither this line
  // nor the next is flushed, so both may still be queued when the prune starts.
  run_sync(store->append(entry_at(kNow - 100 * kDay, "expired")));
  const AuditEntry kept = entry_at(kNow, "kept");
  run_sync(store->append(kept));
  ASSERT_TRUE(run_sync(store->prune_at(kNow)));
  EXPECT_EQ(read_file(file()), line_of(kept));
  EXPECT_EQ(run_sync(store->size_bytes()), line_of(kept).size());
}

TEST_F(McpActivityStoreTest, ReadsWhatAnEarlierRunLeft) {
  fs::create_directories(file().parent_path());
  // One file as found at open: its content, the details expected from recent_at (newest first),
  // the file's bytes after open, and the number of warnings logged while opening.
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> recent;
    std::string after_open;  // the file right after open
    std::uint64_t warnings;
  };
  // Open completes an unfinished last line with a line feed. Without it the next append would join
  // "b" on the same line and make both unreadable.
  std::string no_final_lf = line_of(entry_at(kNow - 2h, "a"));
  no_final_lf += core::json::to_compact(entry_at(kNow - 1h, "b"));
  // Five lines: "a", an empty one, broken JSON, "b", and valid JSON that is no entry and ends in
  // CRLF. The empty line is passed over silently, so the warning counts 2 skipped lines, not 3.
  const std::string mixed = line_of(entry_at(kNow - 3h, "a")) + "\n" + "{not json\n" +
                            line_of(entry_at(kNow - 2h, "b")) + "{\"timestamp\":1}\r\n";
  const Case cases[] = {
      {"last line without a line feed", no_final_lf, {"b", "a"}, no_final_lf + "\n", 0},
      {"empty and unreadable lines", mixed, {"b", "a"}, mixed, 1},
      {"empty file", "", {}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.content);
    // Has to exist before open, since the warning about skipped lines is logged there.
    core::logging::LogCapture capture;
    const auto store = open_ok(file());
    ASSERT_TRUE(store);
    EXPECT_EQ(details_of(run_sync(store->recent_at(kNow, 10))), c.recent);
    EXPECT_EQ(read_file(file()), c.after_open);
    EXPECT_EQ(run_sync(store->size_bytes()), c.after_open.size());
    const auto warnings = capture.events("zevrindb_auth::mcp_activity");
    ASSERT_EQ(warnings.size(), c.warnings);
    if (c.warnings > 0) {
      EXPECT_EQ(warnings[0].message, "Skipped unreadable MCP activity lines");
      EXPECT_EQ(warnings[0].field("skipped"), "2");
    }
    run_sync(store->append(entry_at(kNow, "next")));
    run_sync(store->flush());
    // The leading line feed proves that "next" starts on a line of its own. In the case of the
    // empty file nothing comes before it, hence the exception.
    EXPECT_TRUE(read_file(file()).ends_with("\n" + line_of(entry_at(kNow, "next"))) || c.content.empty());
  }

  // The next rewrite drops the unreadable lines (and the expired one).
  write_file(file(), mixed);
  const auto store = open_ok(file());
  run_sync(store->set_retention_days(1));
  // With one day of retention the cutoff is kNow + 24h - 150min - 24h, or two and a half hours
  // before kNow. "a" at three hours is dropped, "b" at two hours stays.
  ASSERT_TRUE(run_sync(store->prune_at(kNow + kDay - 150min)));
  EXPECT_EQ(read_file(file()), line_of(entry_at(kNow - 2h, "b")));
  EXPECT_EQ(run_sync(store->size_bytes()), read_file(file()).size());
}

TEST_F(McpActivityStoreTest, KeepsTheNewestFiveHundredAndKnowsTheOldest) {
  fs::create_directories(file().parent_path());
  std::string content;
  // Entry i is 600 - i minutes old: "0" lies 600 minutes back and "599" one minute.
  for (int i = 0; i < 600; ++i) content += line_of(entry_at(kNow - std::chrono::minutes(600 - i), std::to_string(i)));
  write_file(file(), content);
  const auto store = open_ok(file());
  // Asking for 1000 shows that the limit of 500 is the store's own. Of 0 to 599 the newest 500 are
  // 100 to 599.
  const auto recent = run_sync(store->recent_at(kNow, 1000));
  ASSERT_EQ(recent.size(), 500u);
  EXPECT_EQ(recent.front().details, "599");
  EXPECT_EQ(recent.back().details, "100");
  // The oldest time covers the whole file, so it belongs to entry "0", which the list no longer
  // holds.
  EXPECT_EQ(run_sync(store->oldest()), kNow - 600min);
}

TEST_F(McpActivityStoreTest, PrunesByRetention) {
  for (const bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "file");
    const auto store = in_memory ? McpActivityStore::in_memory() : open_ok(file());
    run_sync(store->clear());
    // The two entries lie one second on either side of the 90-day cutoff.
    const AuditEntry kept = entry_at(kNow - 90 * kDay + 1s, "kept");
    run_sync(store->append(entry_at(kNow - 90 * kDay - 1s, "expired")));
    run_sync(store->append(kept));
    // Expired entries are already hidden from reads before a prune has removed them.
    EXPECT_EQ(details_of(run_sync(store->recent_at(kNow, 10))), (std::vector<std::string>{"kept"}));
    ASSERT_TRUE(run_sync(store->prune_at(kNow)));
    // Seen from 100 days earlier the cutoff lies 190 days back, so "expired" would show up again
    // if the prune had merely hidden it.
    EXPECT_EQ(details_of(run_sync(store->recent_at(kNow - 100 * kDay, 10))), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(run_sync(store->oldest()), kept.timestamp);
    // The store in memory has no file, yet reports the size its lines would take in one.
    EXPECT_EQ(run_sync(store->size_bytes()), line_of(kept).size());
    if (!in_memory) {
      EXPECT_EQ(read_file(file()), line_of(kept));
    }
  }
}

TEST_F(McpActivityStoreTest, PruneWithNothingExpiredTouchesNothing) {
  const auto store = open_ok(file());
  run_sync(store->append(entry_at(kNow - kDay, "fresh")));
  // Without the flush a late write could change the modification time between the two stat calls.
  run_sync(store->flush());
  struct stat before{}, after{};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  ASSERT_TRUE(run_sync(store->prune_at(kNow)));
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // a rewrite renames a new file into place
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(McpActivityStoreTest, ClearEmptiesEverything) {
  const auto store = open_ok(file());
  run_sync(store->append(entry_at(kNow, "x")));
  // The line of "x" may still be queued here; it must not land in the file after the clear.
  ASSERT_TRUE(run_sync(store->clear()));
  EXPECT_EQ(read_file(file()), "");
  EXPECT_TRUE(run_sync(store->recent_at(kNow, 10)).empty());
  EXPECT_EQ(run_sync(store->size_bytes()), 0u);
  EXPECT_EQ(run_sync(store->oldest()), std::nullopt);
  struct stat info{};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // += extends the file name without adding a separator, giving "mcp-activity.jsonl.tmp" in the
  // same folder.
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));
}

// On a full disk (a tmpfs of its own with few inodes, all taken: the log's
// open file keeps a read-only remount from happening), a clear says the
// disk's reason and keeps the list and the file as they were.
TEST(McpActivityDiskFaults, ClearOnAFullDiskSaysWhyAndKeepsEverything) {
  // Mounting needs the matching privilege; without it the test fails here with the system's
  // reason. The limit of 64 inodes lets a few empty files fill the disk.
  testing::TempDir mount_point;
  ASSERT_EQ(::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=2m,nr_inodes=64"), 0)
      << std::strerror(errno);
  // Unmounts on every way out, a failed ASSERT included. It is declared after the TempDir and so
  // runs before the folder is removed. MNT_DETACH works even while something still holds a file
  // open.
  struct Unmount {
    const fs::path& at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mount_point.path()};
  const fs::path file = mount_point.path() / "data" / "mcp-activity.jsonl";
  const auto store = open_ok(file);
  ASSERT_NE(store, nullptr);
  run_sync(store->append(entry_at(kNow, "kept")));
  run_sync(store->flush());
  const std::string before = read_file(file);
  // Each empty file takes one inode. The loop has no bound of its own: it ends at the first open
  // that fails, which must be for lack of space.
  for (int i = 0;; ++i) {
    const std::string filler = (mount_point.path() / ("filler-" + std::to_string(i))).string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
      break;
    }
    ::close(fd);
  }

  const auto cleared = run_sync(store->clear());
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().is<core::errors::StorageWrite>()) << cleared.error().debug();
  EXPECT_EQ(cleared.error().message(), "Could not save to storage: No space left on device");
  EXPECT_EQ(details_of(run_sync(store->recent_at(kNow, 10))), std::vector<std::string>{"kept"});
  EXPECT_EQ(read_file(file), before);
}

TEST_F(McpActivityStoreTest, AppendsDuringAPruneAllLand) {
  const auto store = open_ok(file());
  // Gives the prune 300 lines to drop, so it has a rewrite to do while the appends arrive.
  for (int i = 0; i < 300; ++i) run_sync(store->append(entry_at(kNow - 100 * kDay, "old " + std::to_string(i))));
  run_sync(store->append(entry_at(kNow, "young")));

  boost::asio::thread_pool pool(4);
  std::atomic<int> done = 0;
  std::atomic<bool> pruned = false;
  boost::asio::co_spawn(pool, store->prune_at(kNow), [&](std::exception_ptr, auto result) {
    pruned = result.has_value();
    ++done;
  });
  for (int i = 0; i < 200; ++i) {
    boost::asio::co_spawn(pool, store->append(entry_at(kNow, "new " + std::to_string(i))),
                          [&](std::exception_ptr) { ++done; });
  }
  // Waits for every spawned coroutine. The handlers refer to locals of this test, and the counters
  // are final only after this: one prune and 200 appends make 201.
  pool.join();
  ASSERT_EQ(done.load(), 201);
  run_sync(store->flush());
  EXPECT_TRUE(pruned);

  std::istringstream lines(read_file(file()));
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    auto parsed = core::json::from_text<AuditEntry>(line);
    // Two lines run together or a line cut short would fail to parse here.
    ASSERT_TRUE(parsed) << line;
    EXPECT_FALSE(parsed->details.starts_with("old")) << line;
    seen.insert(parsed->details);
  }
  EXPECT_EQ(seen.size(), 201u);  // "young" and the 200 new ones, each on its own line
  EXPECT_EQ(run_sync(store->size_bytes()), read_file(file()).size());
}

TEST_F(McpActivityStoreTest, ReportsAFileItCannotReopen) {
  const auto store = open_ok(file());
  run_sync(store->append(entry_at(kNow - 100 * kDay, "expired")));
  const std::uint64_t size = run_sync(store->size_bytes());
  // A folder where the file was: the rewrite cannot read it nor reopen it.
  fs::remove(file());
  fs::create_directory(file());

  core::logging::LogCapture capture;
  const auto pruned = run_sync(store->prune_at(kNow));
  ASSERT_FALSE(pruned);
  EXPECT_EQ(pruned.error().debug(),
            core::ZevrinDbError::internal("MCP activity store: open for append: Is a directory").debug());
  EXPECT_FALSE(run_sync(store->can_write()));
  for (int i = 0; i < 3; ++i) run_sync(store->append(entry_at(kNow, "memory " + std::to_string(i))));
  run_sync(store->flush());
  EXPECT_EQ(details_of(run_sync(store->recent_at(kNow, 2))), (std::vector<std::string>{"memory 2", "memory 1"}));
  // Entries kept in memory alone do not count towards the size; it stays at the one line written
  // before the failure.
  EXPECT_EQ(run_sync(store->size_bytes()), size);
  EXPECT_FALSE(run_sync(store->can_write()));
  const auto warnings = capture.events("zevrindb_auth::mcp_activity");
  ASSERT_EQ(warnings.size(), 1u);  // at most one a minute
  EXPECT_EQ(warnings[0].message, "Could not reopen the MCP activity file; MCP activity is kept in memory only");
  EXPECT_EQ(warnings[0].field("error"), "Is a directory");
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));

  fs::remove(file());
  // With the folder gone, this append opens the file anew. The "memory" entries are not written
  // afterwards, so "back" is the file's one line.
  run_sync(store->append(entry_at(kNow, "back")));
  run_sync(store->flush());
  EXPECT_TRUE(run_sync(store->can_write()));
  EXPECT_EQ(read_file(file()), line_of(entry_at(kNow, "back")));
  // The count goes on from its value before the failure rather than from the new file's length.
  EXPECT_EQ(run_sync(store->size_bytes()), size + line_of(entry_at(kNow, "back")).size());
}

TEST_F(McpActivityStoreTest, OpenFailuresNameTheirStep) {
  // Root ignores permission bits: the obstacles are a folder and a file.
  struct Case {
    const char* name;
    fs::path path;
    std::string error;
  };
  // create_directories makes the last part of the path a folder as well, so the log's own name is
  // taken by a folder.
  fs::create_directories(dir.path() / "folder" / "mcp-activity.jsonl");
  write_file(dir.path() / "plain", "x");
  const Case cases[] = {
      {"folder in the file's place", dir.path() / "folder" / "mcp-activity.jsonl",
       "MCP activity store: read: Is a directory"},
      {"file in the folder's place", dir.path() / "plain" / "sub" / "mcp-activity.jsonl",
       "MCP activity store: create directory: Not a directory"},
  };
  for (const Case& c : cases) {
    const auto store = run_sync(McpActivityStore::open(c.path));
    ASSERT_FALSE(store) << c.name;
    // Checks the error's type and its bare message, without the text that message() may put around
    // it.
    const auto* internal = store.error().get_if<core::errors::Internal>();
    ASSERT_NE(internal, nullptr) << c.name;
    EXPECT_EQ(internal->message, c.error) << c.name;
  }
}

}  // namespace
}  // namespace zevrindb::auth
