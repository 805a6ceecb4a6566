// The download stash on an injected clock, and the attachment header.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>

#include "routes/export.hpp"
#include "zevrindb/server/download_stash.hpp"

namespace zevrindb::server {
namespace {

using namespace std::chrono_literals;

// Drives the download stash with a clock that the tests move by hand, so expiry is checked to the
// second without waiting. A test takes a clock from StashClock, hands it to the stash, then adds
// to `now` between put and get. The clock function points back at its StashClock, which must
// therefore stay in place and outlive the stash; the tests declare it first for that reason. The
// last two tests need no clock: they check the attachment header and the export format parser as
// plain functions.
struct StashClock {
  std::chrono::steady_clock::time_point now{};
  DownloadStash::Clock clock() {
    return [this] { return now; };
  }
};

TEST(DownloadStashTest, EntriesLiveSixtySecondsForTheirOwnerOnly) {
  StashClock t;
  DownloadStash stash(t.clock());
  const auto id = stash.put("owner", "a.csv", "x,y\n");
  ASSERT_TRUE(id);
  // 12 + 1 + 19 makes 32 lower-case hex digits, a version 4 UUID without dashes: the 4 is the
  // version digit.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{12}4[0-9a-f]{19}"))) << *id;
  EXPECT_FALSE(stash.get(*id, "other"));
  // A prefix of the owner's name must not match either.
  EXPECT_FALSE(stash.get(*id, "owne"));
  t.now += 59s;
  // Fetched twice because a get leaves the entry in place.
  for (int fetch = 0; fetch < 2; ++fetch) {
    const auto file = stash.get(*id, "owner");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename, "a.csv");
    EXPECT_EQ(file->content, "x,y\n");
  }
  // The age is now exactly 60 s, which already counts as expired.
  t.now += 1s;
  EXPECT_FALSE(stash.get(*id, "owner"));
  EXPECT_EQ(stash.size_for_testing(), 0u);
}

// A parked export stays in its file: every fetch shares it, and the file is
// let go (its descriptor closed) once the entry expires.
TEST(DownloadStashTest, AParkedFileIsSharedUntilItsEntryExpires) {
  StashClock t;
  DownloadStash stash(t.clock());
  std::FILE* spooled = std::tmpfile();
  ASSERT_NE(spooled, nullptr);
  // The body gets its own descriptor, so closing `spooled` below does not take the file away. The
  // file is empty; 7 is just the size the body is told to report.
  auto body = std::make_shared<const FileBody>(::dup(::fileno(spooled)), 7);
  std::fclose(spooled);
  // A weak pointer, and the body is moved into the stash on the next line, so the test itself does
  // not keep the file alive.
  const std::weak_ptr<const FileBody> watch = body;
  const auto id = stash.put("owner", "t.csv", std::move(body));
  ASSERT_TRUE(id);
  EXPECT_FALSE(stash.get(*id, "other"));
  for (int fetch = 0; fetch < 2; ++fetch) {
    const auto file = stash.get(*id, "owner");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->body, watch.lock());
    EXPECT_EQ(file->body->size(), 7u);
    EXPECT_EQ(file->content, "");
  }
  t.now += 60s;
  EXPECT_FALSE(stash.get(*id, "owner"));
  EXPECT_TRUE(watch.expired());
}

TEST(DownloadStashTest, HoldsSixtyFourUntilOneExpires) {
  StashClock t;
  DownloadStash stash(t.clock());
  ASSERT_TRUE(stash.put("o", "first", ""));
  t.now += 1s;
  // Starts at 1 because "first" already takes a place. These entries are one second younger, so
  // they survive when it expires.
  for (std::size_t i = 1; i < DownloadStash::kCapacity; ++i) ASSERT_TRUE(stash.put("o", "f", "")) << i;
  // A full stash refuses the newcomer rather than dropping an older entry.
  EXPECT_FALSE(stash.put("o", "one too many", ""));
  t.now += 59s;  // the first is now 60 seconds old and is pruned by the next put
  EXPECT_TRUE(stash.put("o", "after", ""));
  EXPECT_EQ(stash.size_for_testing(), DownloadStash::kCapacity);
}

TEST(ContentDispositionTest, PlainAndEncodedForms) {
  const struct {
    std::string name;
    std::string header;
  } cases[] = {
      {"Prices 2024 \xe2\x82\xac.csv",
       "attachment; filename=\"Prices_2024____.csv\"; filename*=UTF-8''Prices%202024%20%E2%82%AC.csv"},
      {"a\"b;c~!.sql", "attachment; filename=\"a_b_c__.sql\"; filename*=UTF-8''a%22b%3Bc%7E%21.sql"},
      {"", "attachment; filename=\"download\"; filename*=UTF-8''"},
      {"line\r\nbreak", "attachment; filename=\"line__break\"; filename*=UTF-8''line%0D%0Abreak"},
  };
  // The plain name turns each unsuitable byte into an underscore, so the space and the three bytes
  // of the euro sign give four. The encoded name keeps them as %20%E2%82%AC.
  for (const auto& c : cases) EXPECT_EQ(routes::export_::safe_content_disposition(c.name), c.header);
}

TEST(ParseFormatTest, AnyCaseButNothingTrimmed) {
  using ops::data::ExportFormat;
  EXPECT_EQ(routes::export_::parse_format("CSV"), ExportFormat::Csv);
  EXPECT_EQ(routes::export_::parse_format("Json"), ExportFormat::Json);
  EXPECT_EQ(routes::export_::parse_format("sQl"), ExportFormat::Sql);
  const auto refused = routes::export_::parse_format("CSV ");
  ASSERT_FALSE(refused);
  // The message shows the text already in lower case, with its trailing space still before the
  // full stop.
  EXPECT_EQ(refused.error().message(), "Export error: Unsupported format: csv . Use csv, json, or sql");
}

}  // namespace
}  // namespace zevrindb::server
