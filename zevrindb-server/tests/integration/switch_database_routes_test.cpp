// POST /api/switch-database over HTTP on PostgreSQL, MariaDB and SQLite:
// where the session runs afterwards, what a refused switch leaves, and how a
// switch waits for the statements of the session.

#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "integration/route_test_base.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/sdk/active_session.hpp"
#include "zevrindb/sdk/sharded_map.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::server::testing {
namespace {

using namespace std::chrono_literals;

// Drives the switch route through a live session and judges the result from several sides: the
// rows that later queries of the session return, the info the engine holds for its token, and the
// audit log. The tests read notes after a switch that went through and customers after one that
// was refused. Two derived fixtures reuse these helpers, one for SQLite paths that are refused and
// one for servers that can be made slow. The slow tests start a statement on another thread, wait
// until the server lists it, and only then switch.
class SwitchRoutesTest : public RouteTest {
 protected:
  // Building the body through Json escapes quotes and backslashes, which the share paths below
  // contain. The raw response is returned, so callers can expect success or refusal.
  ClientResponse switch_to(std::string_view database) {
    return post("/api/switch-database", Json{{"database", database}}.dump());
  }
  // A statement that names the database it runs in by what it reads.
  std::string notes_body() {
    Json answer = body_of(post("/api/query", R"({"sql": "SELECT body FROM notes"})"));
    // A cell that is not a string gives back the whole answer, so a failed comparison prints what
    // the server sent.
    return answer["data"]["rows"][0][0].is_string() ? answer["data"]["rows"][0][0].get<std::string>() : answer.dump();
  }
  std::string customers_count() {
    Json answer = body_of(post("/api/query", Json{{"sql", "SELECT COUNT(*) FROM " + table("customers")}}.dump()));
    // The cell is returned as JSON text: the number 3 becomes 3 without quotes.
    return answer["data"]["rows"][0][0].dump();
  }
  // The text the session's info holds under `key`.
  std::string info_text(std::string_view key) {
    // Read straight from the engine rather than over HTTP. The pointer found below points into
    // this session's info, so the session stays in scope until the text is copied out.
    const auto session = env.engine().sessions().get(token);
    if (!session || !session->info.is_object()) return "<no session>";
    const auto* value = session->info.as_object().find(key);
    return value != nullptr && value->is_string() ? value->as_string() : "<missing>";
  }
  // The first 12 hexadecimal digits of SHA-256 over host:port/database, lower-cased.
  static std::string connection_hash(std::string host, std::uint16_t port, std::string database) {
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which bytes outside ASCII can have as plain char.
    const auto lower = [](std::string text) {
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
      return text;
    };
    // Host DB.Local, port 5432 and database Shop give db.local:5432/shop, so spellings that differ
    // only in ASCII case hash alike.
    const std::string text = fmt::format("{}:{}/{}", lower(std::move(host)), port, lower(std::move(database)));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    // Six bytes make twelve digits only because each is padded to two: 0x0a must come out as 0a,
    // not a.
    for (int i = 0; i < 6; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
  }
};

TEST_P(SwitchRoutesTest, SwitchMovesTheSessionAndEchoesTheNameAsSent) {
  // The spaces tell the two forms of the name apart: the answer must repeat them, while the
  // session's info and the audit entry must hold the name without them.
  const std::string sent = "  " + db.second_database() + "  ";
  const ClientResponse switched = switch_to(sent);
  ASSERT_EQ(switched.status, 200u) << switched.body;
  Json answer = body_of(switched);
  EXPECT_EQ(keys_of(answer["data"]), (std::vector<std::string>{"database", "schemas"}));
  EXPECT_EQ(answer["data"]["database"], sent);
  EXPECT_TRUE(answer["data"]["schemas"].is_array());

  EXPECT_EQ(notes_body(), "on the second database");
  const core::ConnectionInfo second = db.connection(true);
  // A connection without a port is hashed with port 0.
  const std::uint16_t port = second.port.value_or(0);
  const std::string hash = connection_hash(second.host, port, db.second_database());
  EXPECT_EQ(info_text("conn_hash"), hash);
  EXPECT_EQ(info_text("workspace_key"), hash);
  EXPECT_EQ(info_text("database"), db.second_database());

  const auto entries = env.audit().entries();
  // Other actions may have been logged too, so the entry is found by how its details start, not by
  // its position.
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [](const core::AuditEntry& e) { return e.details.starts_with("Switched"); });
  // Must be an ASSERT, since the iterator is dereferenced next.
  ASSERT_NE(entry, entries.end());
  EXPECT_EQ(entry->details, "Switched to database '" + db.second_database() + "'");
  EXPECT_EQ(entry->details.find(token), std::string::npos);
}

TEST_P(SwitchRoutesTest, RefusedSwitchLeavesTheSessionWhereItWas) {
  const std::string before = customers_count();
  // In turn: the field is missing, the body is no JSON, and the field has the wrong type.
  for (const std::string& body : {std::string("{}"), std::string("not json"), std::string(R"({"database": 7})")}) {
    Json error = api_error(post("/api/switch-database", body), 400);
    EXPECT_EQ(error.value("code", ""), "BAD_REQUEST") << body;
  }
  Json blank = api_error(post("/api/switch-database", R"({"database": "   "})"), 500);
  EXPECT_EQ(blank.value("message", ""), "Internal error");
  std::string oversized = R"({"database": "x"})";
  // The padding follows the closing brace, where JSON allows spaces, so the body stays well formed
  // and only its size can refuse it: 1,048,577 bytes is one more than 1 MiB.
  oversized.resize(1'048'577, ' ');
  EXPECT_EQ(post("/api/switch-database", oversized).status, 413u);
  EXPECT_EQ(customers_count(), before);
  EXPECT_EQ(info_text("database"), db.connection().database);
}

ZEVRINDB_ON_EVERY_DATABASE(SwitchRoutesTest);

// File paths are the database names of SQLite.
class SqliteSwitchTest : public SwitchRoutesTest {};

// Only this test runs in the suite; those written for the base fixture belong to that suite's name
// and are not repeated here.
TEST_P(SqliteSwitchTest, CannotLeaveForSystemFilesOrShares) {
  const std::string share =
      "Connection failed: SQLite path must not be a UNC / network share \u2014 opening one would leak SMB credentials";
  const std::pair<std::string, std::string> cases[] = {
      {"/etc/passwd", "Connection failed: SQLite path is not permitted under a sensitive system directory"},
      {"//server/x.db", share},
      {"\\\\server\\x.db", share},
  };
  for (const auto& [target, message] : cases) {
    Json error = api_error(switch_to(target), 502);
    EXPECT_EQ(error.value("message", ""), message) << target;
  }
  EXPECT_EQ(customers_count(), "3");
  EXPECT_EQ(info_text("database"), db.connection().database);
}

INSTANTIATE_TEST_SUITE_P(Databases, SqliteSwitchTest, ::testing::Values(Kind::Sqlite), test_name);

// Servers where a statement can be made to take a while.
class SwitchWhileRunningTest : public SwitchRoutesTest {
 protected:
  // Waits until a statement starting with `prefix` runs on the test's database,
  // so the switch comes while it runs however slowly the request got there.
  void wait_until_running(const std::string& prefix) {
    // The prefix goes into the SQL as it is, so it must not contain a single quote. It must also
    // differ from the start of this query, or the poll could count itself.
    const std::string sql =
        GetParam() == Kind::Postgres
            ? "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND query LIKE '" + prefix +
                  "%'"
            : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND INFO LIKE '" + prefix +
                  "%'";
    ASSERT_TRUE(zevrindb::testing::wait_until([&] { return db.scalar(sql) != "0"; }, 20s))
        << "the statement never started: " << prefix;
  }
};

TEST_P(SwitchWhileRunningTest, RunningStatementFinishesOnTheOldDatabase) {
  const std::string sql = GetParam() == Kind::Postgres ? "SELECT current_database() FROM pg_sleep(2)"
                                                       : "SELECT DATABASE() FROM (SELECT SLEEP(2)) s";
  // Taken before the request is sent, so the measured time covers the whole sleep.
  const auto sent = std::chrono::steady_clock::now();
  // The async policy matters: a deferred call would not start before get(), and the wait below
  // would run out. If an ASSERT leaves the test early, the future's destructor waits for the
  // thread, so the captured references stay valid.
  auto running = std::async(std::launch::async, [&] { return post("/api/query", Json{{"sql", sql}}.dump()); });
  wait_until_running(sql.substr(0, 20));
  ASSERT_EQ(switch_to(db.second_database()).status, 200u);
  // The statement's answer is written after it lets the session go, so its
  // arrival proves nothing; its two-second sleep cannot have ended sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 2s) << "the switch waits for the running statement";
  Json ran = body_of(running.get());
  // The statement reports the database it ran in, which must be the first one although the switch
  // was requested meanwhile.
  EXPECT_EQ(ran["data"]["rows"][0][0], db.connection().database);
  EXPECT_EQ(notes_body(), "on the second database");
}

TEST_P(SwitchWhileRunningTest, ConfirmedStatementAndSwitchNeverOverlap) {
  const std::string slow_update = GetParam() == Kind::Postgres
                                      ? "UPDATE app.events SET note = (SELECT 'confirmed' FROM pg_sleep(2))"
                                      : "UPDATE events SET note = (SELECT 'confirmed' FROM (SELECT SLEEP(2)) s)";
  // The unconfirmed update is answered with 409 and a token; the same SQL is then sent again with
  // that token to run it.
  Json demand = api_error(post("/api/query", Json{{"sql", slow_update}}.dump()), 409);
  const std::string confirmation = demand.value("confirmation_token", "");
  ASSERT_FALSE(confirmation.empty());

  auto confirmed = std::async(std::launch::async, [&] {
    return post("/api/query/confirm",
                Json{{"sql", slow_update}, {"confirm", true}, {"confirmation_token", confirmation}}.dump());
  });
  // Twenty characters end before the quoted 'confirmed', so no quote reaches the polling query.
  wait_until_running(slow_update.substr(0, 20));
  // Counted through the fixture's own handle, not the session, so the switch does not change which
  // database is read.
  const std::string updated = "SELECT COUNT(*) FROM " + table("events") + " WHERE note = 'confirmed'";
  ASSERT_EQ(switch_to(db.second_database()).status, 200u);
  // The update commits before the server answers it, so its rows are the
  // evidence: read before the confirmed request's own answer is awaited.
  EXPECT_EQ(db.scalar(updated), "2") << "the switch waits for the confirmed statement";
  ClientResponse ran = confirmed.get();
  ASSERT_EQ(ran.status, 200u) << ran.body;
  EXPECT_EQ(db.scalar(updated), "2");
  EXPECT_EQ(notes_body(), "on the second database");
}

INSTANTIATE_TEST_SUITE_P(Databases, SwitchWhileRunningTest, ::testing::Values(Kind::Postgres, Kind::MariaDb),
                         test_name);

}  // namespace
}  // namespace zevrindb::server::testing
