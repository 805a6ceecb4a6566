/*
 * Helpers that let route tests hold a statement in flight, confirm writes and read JSON answers.
 * For concurrency tests, slow_statement() supplies a long statement, and running_reaches() or
 * session_busy() then waits until it is really running. The JSON helpers record a test failure and
 * return null on a bad answer instead of throwing.
 */
#include "integration/route_test_base.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/testing/wait_until.hpp"

#include <chrono>
#include <thread>

namespace zevrindb::server::testing {

// Each counting query matches from the start of the statement text, so it does not count itself:
// its own text begins with SELECT COUNT. The trailing % makes the tag a prefix, so a tag "a" would
// also count a statement tagged "ab"; tags used together must not begin alike.
RouteTest::SlowStatement RouteTest::slow_statement(const std::string& tag) const {
  switch (GetParam()) {
    case Kind::Postgres:
    case Kind::Redshift:
      return {"SELECT pg_sleep(60) AS " + tag,
              "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND state = 'active' "
              "AND query LIKE 'SELECT pg_sleep(60) AS " +
                  tag + "%'"};
    case Kind::MariaDb:
      return {"SELECT SLEEP(60) AS " + tag,
              "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
              "AND INFO LIKE 'SELECT SLEEP(60) AS " +
                  tag + "%'"};
    case Kind::Sqlite:
      break;
  }
  // The recursion has no end condition, so on SQLite the statement runs until something interrupts
  // it.
  return {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) AS " + tag + " FROM c", ""};
}

bool RouteTest::running_reaches(const SlowStatement& slow, const std::string& count) {
  return zevrindb::testing::wait_until([&] { return db.scalar(slow.running) == count; }, std::chrono::seconds(20));
}

// Polls the session's mutex instead of asking the database. If try_lock succeeds, no statement
// holds the connection yet and the poll goes on; the waiters must equal queued exactly, so one too
// many also fails. An unknown session gives false at once.
bool RouteTest::session_busy(std::size_t queued) {
  const auto handles = env.engine().session_services().session_handles(token);
  if (!handles) return false;
  auto& slot = handles->pinned_session->mutex;
  return zevrindb::testing::wait_until(
      [&] {
        const bool held = !slot.try_lock().has_value();  // a lock this takes is let go at once
        return held && slot.waiting() == queued;
      },
      std::chrono::seconds(20));
}

Json body_of(const ClientResponse& response) {
  Json parsed = Json::parse(response.body, nullptr, false);
  if (parsed.is_discarded()) ADD_FAILURE() << "not JSON (" << response.status << "): " << response.body.substr(0, 300);
  return parsed.is_discarded() ? Json() : parsed;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  if (!object.is_object()) return keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Checks the status twice, on the HTTP response and inside the error object, so the two cannot
// drift apart. A body that was not JSON arrives here as null and takes the same path as one
// without an error.
Json api_error(const ClientResponse& response, unsigned status) {
  EXPECT_EQ(response.status, status) << response.body.substr(0, 500);
  const Json body = body_of(response);
  if (!body.contains("error")) {
    ADD_FAILURE() << "no error object: " << response.body.substr(0, 300);
    return Json();
  }
  EXPECT_EQ(body["error"].value("status", 0u), status);
  return body["error"];
}

void RouteTest::run_confirmed(const std::string& sql) {
  const Json held = api_error(post("/api/query", Json{{"sql", sql}}.dump()), 409);
  const ClientResponse ran =
      post("/api/query/confirm",
           Json{{"sql", sql}, {"confirm", true}, {"confirmation_token", held.value("confirmation_token", "")}}.dump());
  ASSERT_EQ(ran.status, 200u) << sql << ": " << ran.body;
}

}  // namespace zevrindb::server::testing
