/*
 * Tests the line layout of the daily log file, the sink that writes it, and the delivery of events
 * to custom sinks. format_file_line is checked alone with a fixed time, then DailyFileSink is
 * driven with hand-made records in a temporary folder and its files are read back. The day in the
 * file name comes from UTC while the time in the line is local, so one test pins the time zone.
 * TZ, the umask, the filter and the sink list belong to the whole process, so tests that change
 * them put them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "zevrindb/core/logging_sinks.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::core::logging {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets TZ for one test and puts the old value back.
class ScopedTimeZone {
 public:
  // The old value is copied because setenv may invalidate the pointer that getenv returned. tzset
  // makes the C library pick up the new zone.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty means TZ was not set at all, which the destructor restores by unsetting it; an empty
  // string would be a different setting.
  std::optional<std::string> saved_;
};

// std::tm counts years from 1900 and months from zero, so March 2025 is stored as 125 and 2.
std::tm tm_of(int year, int month, int day, int hour, int minute, int second = 0) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return parts;
}

// timegm reads the parts as UTC, where mktime would apply the zone that ScopedTimeZone may have
// set.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute) {
  std::tm parts = tm_of(year, month, day, hour, minute);
  return std::chrono::system_clock::from_time_t(timegm(&parts));
}

TEST(FileLineLayoutTest, Table) {
  const auto outer =
      std::make_shared<const Span>("request", "t", Level::Info, std::vector<Field>{{"method", "GET"}, {"uri", "/x"}});
  // Takes outer as its parent, which is how the nested case below gets the prefix
  // "request:handler:" and the fields of both spans.
  const auto inner = std::make_shared<const Span>("handler", "t", Level::Info, std::vector<Field>{{"id", "7"}}, outer);
  const std::vector<Field> fields{{"status", "200"}};
  const std::vector<Field> with_break{{"name", "a\nb"}};
  struct Case {
    const char* name;
    EventRecord event;
    std::string expected;
  };
  // The records carry an empty time because the time is passed to format_file_line separately.
  // INFO and WARN get a blank in front to reach five characters, which gives two blanks after the
  // time.
  const Case cases[] = {
      {"no span",
       {{}, Level::Info, "zevrindb_desktop", "ready", fields, nullptr},
       "2025-03-07 18:30:05  INFO ready status=200"},
      {"levels pad to five", {{}, Level::Warn, "t", "careful", {}, nullptr}, "2025-03-07 18:30:05  WARN careful"},
      {"error is five wide", {{}, Level::Error, "t", "broke", {}, nullptr}, "2025-03-07 18:30:05 ERROR broke"},
      {"spans outermost first, their fields last",
       {{}, Level::Debug, "t", "served", fields, inner.get()},
       "2025-03-07 18:30:05 DEBUG request:handler: served status=200 method=GET uri=/x id=7"},
      {"line breaks never split the entry",
       {{}, Level::Trace, "t", "got", with_break, nullptr},
       "2025-03-07 18:30:05 TRACE got name=a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_file_line(c.event, tm_of(2025, 3, 7, 18, 30, 5)), c.expected) << c.name;
  }
}

TEST(DailyFileSinkTest, FileFollowsUtcDateAndLineFollowsLocalTime) {
  const ScopedTimeZone zone("EST5");  // five hours west of UTC, no daylight saving
  testing::TempDir dir;
  auto sink = DailyFileSink::open(dir.path(), "zevrindb", "log");
  ASSERT_TRUE(sink) << sink.error();

  // 23:30 local on 7 March is 04:30 UTC on 8 March.
  const auto late_evening = utc(2025, 3, 8, 4, 30);
  (*sink)->write({late_evening, Level::Info, "t", "late", {}, nullptr});
  (*sink)->write({utc(2025, 3, 7, 12, 0), Level::Info, "t", "noon", {}, nullptr});

  // The noon event was written second although its day comes first, so the sink must choose the
  // file from each event's own time and not just move forward. Noon UTC is 07:00 in this zone.
  EXPECT_EQ(read_file(dir.path() / "zevrindb.2025-03-08.log"), "2025-03-07 23:30:00  INFO late\n");
  EXPECT_EQ(read_file(dir.path() / "zevrindb.2025-03-07.log"), "2025-03-07 07:00:00  INFO noon\n");
  EXPECT_EQ((*sink)->file_for(late_evening), dir.path() / "zevrindb.2025-03-08.log");
}

TEST(DailyFileSinkTest, AppendsToAnExistingDayFile) {
  testing::TempDir dir;
  const auto day = utc(2025, 1, 2, 10, 0);
  {
    std::ofstream(dir.path() / "zevrindb.2025-01-02.log") << "earlier\n";
  }
  auto sink = DailyFileSink::open(dir.path(), "zevrindb", "log");
  ASSERT_TRUE(sink);
  (*sink)->write({day, Level::Info, "t", "more", {}, nullptr});
  // Only the start is compared, because the added line holds local time and would differ with the
  // machine's zone.
  EXPECT_TRUE(read_file(dir.path() / "zevrindb.2025-01-02.log").starts_with("earlier\n"));
}

TEST(DailyFileSinkTest, DayFilesAreTheUsersAloneWhateverTheUmask) {
  testing::TempDir dir;
  const auto earlier = dir.path() / "zevrindb.2025-01-02.log";
  std::ofstream(earlier) << "earlier\n";
  std::filesystem::permissions(earlier, std::filesystem::perms(0644));
  // With no bits masked, a file created with a default mode would be readable by others, so 0600
  // has to come from the sink itself.
  const mode_t umask_before = ::umask(0);
  auto sink = DailyFileSink::open(dir.path(), "zevrindb", "log");
  ASSERT_TRUE(sink);
  (*sink)->write({utc(2025, 1, 2, 10, 0), Level::Info, "t", "more", {}, nullptr});
  (*sink)->write({utc(2025, 1, 3, 10, 0), Level::Info, "t", "next day", {}, nullptr});
  ::umask(umask_before);
  // The first file existed with mode 0644 and must be tightened when it is reused; the second is
  // created by the sink.
  for (const auto& file : {earlier, dir.path() / "zevrindb.2025-01-03.log"}) {
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all, std::filesystem::perms(0600))
        << file;
  }
}

TEST(DailyFileSinkTest, FolderThatIsAFileFailsToOpenWithTheCause) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "not-a-folder") << "x";
  auto sink = DailyFileSink::open(dir.path() / "not-a-folder", "zevrindb", "log");
  ASSERT_FALSE(sink);
  // The error must carry the system's own text for the cause, not just say that opening failed.
  EXPECT_NE(sink.error().find("Not a directory"), std::string::npos) << sink.error();
}

// Events reach an event sink through the facade, under the live filter.
class RecordingSink final : public EventSink {
 public:
  void write(const EventRecord& event) override {
    lines.push_back(std::string(event.target) + " " + std::string(event.message));
  }
  std::vector<std::string> lines;
};

TEST(EventSinkTest, FilterChangeActsAtOnce) {
  // The filter applies to the whole process, so it is saved here and set again at the end for
  // later tests.
  const std::string saved = filter_text();
  auto sink = std::make_shared<RecordingSink>();
  set_event_sinks({sink});
  ASSERT_TRUE(set_filter("info"));
  info("a", "one");
  ASSERT_TRUE(set_filter("warn"));
  info("a", "two");
  warn("a", "three");
  // A refused filter leaves "warn" in force, which is why "four" is missing from the result.
  EXPECT_FALSE(set_filter("a=loud"));
  info("a", "four");
  set_event_sinks({});
  ASSERT_TRUE(set_filter(saved));
  EXPECT_EQ(sink->lines, (std::vector<std::string>{"a one", "a three"}));
}

}  // namespace
}  // namespace zevrindb::core::logging
