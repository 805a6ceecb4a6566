/*
 * Runs a table of storage keys through is_document_key: a key counts when a known document name
 * stands at the right folder depth, or when that name carries an unreadable suffix with a full
 * timestamp ending in Z.
 */
#include <gtest/gtest.h>

#include "zevrindb/sdk/storage_repo.hpp"

namespace zevrindb::sdk {
namespace {

TEST(DocumentKeys, NameOnlyWhatTheRepositoryReadsOrWrites) {
  const std::pair<const char*, bool> cases[] = {
      {"shared/profile.json", true},
      {"_i_abc/profile.json", true},
      {"shared/0123456789ab/workspace.json", true},
      {"config/settings.json", true},
      {"shared/profile.json.unreadable-20250102T030405.678Z", true},
      {"u/w/workspace.json.unreadable-20250102T030405.678Z", true},
      {"config/settings.json.unreadable-20250102T030405.678Z", true},
      // Anything else a shared folder may hold stays.
      {"profile.json", false},
      {"shared/notes.txt", false},
      {"shared/profile.json.bak", false},
      {"shared/profile.json.unreadable-yesterday", false},
      {"shared/profile.json.unreadable-20250102T030405.678", false},
      {"shared/w/profile.json", false},
      {"shared/workspace.json", false},
      {"a/b/c/workspace.json", false},
      {"/profile.json", false},
      {"../profile.json", false},
      {"shared/../workspace.json", false},
      {"config/other.json", false},
      {"secrets.enc", false},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(is_document_key(key), expected) << key;
}

}  // namespace
}  // namespace zevrindb::sdk
