// The stored documents never carry a secret, whatever their input held.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage_models_test_support.hpp"
#include "zevrindb/core/entities/storage_models/profile.hpp"
#include "zevrindb/core/entities/storage_models/workspace.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core {
namespace {

using testing::read_ok;

// A header list is written only through its two named functions.
static_assert(!json::JsonWritable<CustomHeaderEntry>);
static_assert(!json::JsonWritable<std::vector<CustomHeaderEntry>>);

// Each string is distinct, so a failure names the one that got through. The scan looks only for
// what is listed here: a secret added to an input below must be added here too, with the same
// spelling.
const std::vector<std::string> kSecrets = {
    "Pw-0001-connection-password", "Tok-0002-dynamodb-session",  "Key-0003-ai-api-key",        "Hdr-0004-header-value",
    "Bearer-0005-mcp-token",       "Tok-0006-in-memory-session", "Pw-0007-workspace-password", "Key-0008-graph-api-key",
};

// Produces the record's text in three ways (compact, pretty, and compact by way of a value tree)
// and searches each for each secret. The ways are checked separately because a member dropped by
// one could still appear in another.
template <typename T>
void expect_no_secret_written(const T& record) {
  const std::string texts[] = {json::to_compact(record), json::to_pretty(record),
                               json::to_compact(json::to_value(record))};
  for (const std::string& text : texts) {
    for (const std::string& secret : kSecrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
  // The length count must agree with the compact text, which is texts[0]. Counting a member that
  // the writer drops would make the two differ.
  EXPECT_EQ(json_len::json_len(record), texts[0].size());
}

TEST(StoredDocumentsSecretScanTest, ProfileWritersDropEverySecret) {
  // Secrets are placed at several depths: in a connection, in its options, in the AI settings and
  // a provider's header list, in a paired client and in the MCP settings. The has_password and
  // has_api_key flags are true so that the end of the test can find them in the output.
  Profile profile = read_ok<Profile>(R"({
    "saved_connections": [
      {"id": "c1", "name": "Dynamo", "database_type": "dynamodb", "host": "us-east-1", "database": "",
       "username": "AKIAEXAMPLE", "password": "Pw-0001-connection-password", "has_password": true,
       "advanced_options": {"driver": "dynamodb", "session_token": "Tok-0002-dynamodb-session",
                            "endpoint_url": "http://localhost:8000"},
       "created_at": "t", "updated_at": "t"}
    ],
    "ai": {"provider": "openai", "api_key": "Key-0003-ai-api-key",
           "providers": {"openai": {"model": "m", "api_key": "Key-0003-ai-api-key", "has_api_key": true,
                                    "custom_headers": [{"key": "X-Team", "value": "Hdr-0004-header-value"}]}}},
    "mcp_paired_clients": [{"client_id": "c", "name": "n", "pubkey": "k", "created": "t", "last_seen": "t",
                            "token": "Bearer-0005-mcp-token"}],
    "mcp_settings": {"enabled": true, "bearer": "Bearer-0005-mcp-token"}
  })");
  ASSERT_EQ(profile.saved_connections.size(), 1u);
  // The token was read into the options (the connect path needs it) ...
  const auto* dynamo = profile.saved_connections[0].advanced_options->get_if<DynamoDbAdvancedOptions>();
  // get_if gives null when the options are of another kind, so the test must stop here before the
  // pointer is used.
  ASSERT_NE(dynamo, nullptr);
  EXPECT_EQ(dynamo->session_token, SecretString("Tok-0002-dynamodb-session"));

  // ... and one set in memory is no more written than one read.
  SavedConnection built = profile.saved_connections[0];
  built.id = "c2";
  DynamoDbAdvancedOptions options;
  options.session_token = SecretString("Tok-0006-in-memory-session");
  built.advanced_options = options;
  profile.saved_connections.push_back(built);

  expect_no_secret_written(profile);
  const std::string written = json::to_compact(profile);
  // A writer that dropped whole records would pass the scan as well. Finding the flags shows that
  // the records are written and that a reader can still tell a secret exists.
  EXPECT_NE(written.find(R"("has_password":true)"), std::string::npos);
  EXPECT_NE(written.find(R"("has_api_key":true)"), std::string::npos);
}

TEST(StoredDocumentsSecretScanTest, WorkspaceWritersDropEverySecret) {
  // The secrets sit under extra keys at the top level, in a tab, a pad, a cell, a node position, a
  // graph and the UI state, so the check covers the nested records and not just the outer one.
  const Workspace workspace = read_ok<Workspace>(R"({
    "password": "Pw-0007-workspace-password",
    "query_tabs": [{"id": "t", "title": "T", "content": "select 1", "token": "Bearer-0005-mcp-token"}],
    "scratchpads": [{"id": "p", "title": "P", "created_at": "t", "updated_at": "t", "api_key": "Key-0003-ai-api-key",
                     "cells": [{"id": "c", "cell_type": "sql", "content": "x", "header": "Hdr-0004-header-value"}]}],
    "graph": {"public": {"node_positions": {"n": {"x": 1, "y": 2, "api_key": "Key-0008-graph-api-key"}},
                         "api_key": "Key-0008-graph-api-key"}},
    "ui_state": {"password": "Pw-0007-workspace-password"}
  })");
  // Shows that the pad was really read; an empty workspace would pass the scan without testing
  // anything.
  ASSERT_EQ(workspace.scratchpads.size(), 1u);
  expect_no_secret_written(workspace);
}

}  // namespace
}  // namespace zevrindb::core
