/*
 * Feeds marked secrets through saved connections, AI settings and the legacy copy, on both working
 * and failing paths, and then searches every captured log event for them. The capture has to start
 * before the first call, and each scripted store failure is set just ahead of the call it is meant
 * to hit. The markers are short and distinct, so a plain substring search finds one inside a
 * longer text and tells which step leaked it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/ai_service.hpp"
#include "zevrindb/sdk/legacy_migration.hpp"
#include "zevrindb/sdk/saved_connections.hpp"

namespace zevrindb::sdk {
namespace {

using namespace testing;

// Every text an event carries: its message, its fields and its spans' fields.
std::vector<std::string> texts_of(const core::logging::CapturedEvent& event) {
  // Fields become "name=value", so a secret used as a field name is found too. The walk up the
  // parents matters because an outer span's fields belong to the event's context without being
  // among its own fields.
  std::vector<std::string> texts{event.target, event.message};
  for (const auto& field : event.fields) texts.push_back(field.name + "=" + field.value);
  for (auto span = event.span; span; span = span->parent()) {
    for (const auto& field : span->fields()) texts.push_back(field.name + "=" + field.value);
  }
  return texts;
}

TEST_F(EngineTest, NoSecretReachesTheLogEvenAtDebugLevel) {
  ASSERT_TRUE(core::logging::set_filter("debug"));
  core::logging::LogCapture capture;
  // The search covers just these values: a secret added to a step below must be listed here too,
  // or its leak would go unnoticed.
  const std::vector<std::string> secret_values = {"PW-1-zq", "TOK-2-zq", "LEG-3-zq", "AK-4-zq",
                                                  "CR-5-zq", "HV-6-zq",  "HS-7-zq",  "AK-8-zq"};

  // Saved connections: stored, token-only, target change, legacy copy-forward.
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("shared", postgres("c1"), secret("PW-1-zq"))));
  ASSERT_TRUE(
      run_sync(engine->saved_connections().save_connection("shared", token_only_mssql("c2"), secret("TOK-2-zq"))));
  // The host change must still succeed when the delete under the old key fails, which brings the
  // failure path into the log.
  store->fail("delete", "conn:c1:");
  ASSERT_TRUE(run_sync(
      engine->saved_connections().save_connection("shared", postgres("c1", "moved.example.com"), std::nullopt)));
  // Placed directly under the key without a user prefix, so that reading it for a namespace has to
  // fall back to the legacy entry.
  ASSERT_TRUE(secrets.store().set_secret("conn:c3:password", core::SecretString("LEG-3-zq")));
  ASSERT_TRUE(engine->saved_connections().read_saved_connection_password("ns1", "c3"));
  // Here the copy into the namespace's own key fails, yet the read must still return the password.
  store->fail("set", "user:ns2:conn:c3");
  ASSERT_TRUE(engine->saved_connections().read_saved_connection_password("ns2", "c3"));

  // AI settings: every secret kind written, a failing write, a bad header list.
  AISettingsUpdate update;
  update.provider = "openai";
  update.api_key = core::SecretString("AK-4-zq");
  update.credentials = core::SecretString("CR-5-zq");
  update.custom_headers.emplace(1);
  (*update.custom_headers)[0].key = "X-Team";
  (*update.custom_headers)[0].value = core::SecretString("HV-6-zq");
  ASSERT_TRUE(run_sync(engine->ai().update_ai_settings("ns1", std::move(update))));
  ASSERT_TRUE(engine->ai().get_ai_custom_headers("ns1", "openai"));
  ASSERT_TRUE(run_sync(engine->ai().saved_key_for_endpoint("ns1", "openai", std::nullopt, std::nullopt)));
  // An array holding a bare string is not a list of header entries, so reading it fails. The error
  // must not quote the text it could not use.
  ASSERT_TRUE(secrets.store().set_secret("user:ns1:ai:custom:headers", core::SecretString(R"(["HS-7-zq"])")));
  EXPECT_FALSE(engine->ai().get_ai_custom_headers("ns1", "custom"));
  store->fail("set", "ns1:ai:anthropic");
  AISettingsUpdate failing;
  failing.provider = "anthropic";
  failing.api_key = core::SecretString("AK-8-zq");
  EXPECT_FALSE(run_sync(engine->ai().update_ai_settings("ns1", std::move(failing))));
  store->fail("delete", "openai:headers");
  ASSERT_TRUE(run_sync(engine->ai().clear_all_ai_settings("ns1")));

  MigrationReport report;
  SecretsFile target;
  copy_one(secrets.store(), target.store(), "conn:c3:password", "saved_connection_password", report);
  ASSERT_TRUE(run_sync(repo->flush_now()));

  // Without this check an empty capture would pass the loops below and prove nothing.
  ASSERT_FALSE(capture.events().empty());
  for (const auto& event : capture.events()) {
    for (const std::string& text : texts_of(event)) {
      for (const std::string& value : secret_values) {
        EXPECT_EQ(text.find(value), std::string::npos) << "logged: " << text;
      }
    }
  }
  ASSERT_TRUE(core::logging::set_filter("info"));
}

}  // namespace
}  // namespace zevrindb::sdk
