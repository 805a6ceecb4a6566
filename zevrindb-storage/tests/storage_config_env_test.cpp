/*
 * Checks StorageConfig::from_env against tables of environment variables: the kind of back end
 * chosen, the warnings logged and the texts carried over. The fixture removes the selection
 * variables before each test and restores them afterwards; the table-driven tests repeat that pair
 * for each row, so that no row sees the values of another. The environment belongs to the whole
 * process, so these tests must not run in parallel threads.
 */
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/storage/storage_config.hpp"

namespace zevrindb::storage {
namespace {

namespace logging = core::logging;

// Must name each variable that the tests here set; one left out would leak from the machine into
// the results and from one test into the next.
const std::vector<std::string> kVariables = {"ZEVRINDB_STORAGE",   "ZEVRINDB_DATA_DIR",     "ZEVRINDB_ZSM_CONFIG",
                                             "GATEWAY_CONFIG",     "ZSM_STORAGE_ZSMCONFIG", "ZEVRINDB_ZSM_FOLDER",
                                             "ZEVRINDB_S3_BUCKET", "ZEVRINDB_S3_PREFIX",    "ZEVRINDB_S3_REGION"};

// Clears the selection variables for one test and puts the old values back.
class StorageEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& name : kVariables) {
      // Copied into a string before unsetenv, since the pointer refers to the environment itself.
      if (const char* value = std::getenv(name.c_str())) saved_[name] = value;
      unsetenv(name.c_str());
    }
  }
  void TearDown() override {
    // Clearing comes first so that a variable which was not set before the test ends up unset
    // again, not left with the test's value.
    for (const auto& name : kVariables) unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  static void set(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

// The bytes are the UTF-8 form of the dash in the message. The space after them ends the last
// escape, which would otherwise take in further hex digits.
constexpr std::string_view kEphemeral = "Storage: ephemeral mode \xE2\x80\x94 data will be lost on restart";
constexpr std::string_view kUnknown = "Unknown ZEVRINDB_STORAGE value, defaulting to local filesystem";

struct SelectionCase {
  std::string name;
  std::map<std::string, std::string> env;
  StorageBackendKind kind;
  // nullopt means that from_env must log nothing under its target.
  std::optional<std::string_view> warning;
};

TEST_F(StorageEnv, ChoosesTheBackEndFromTheEnvironment) {
  const std::string cfg = "vault-config";
  // The rows fix an order of precedence. A non-empty ZEVRINDB_STORAGE decides alone, ignoring
  // letter case but without trimming, so " s3" is unknown and falls back to the filesystem.
  // Otherwise a bucket variable picks S3, even when empty, and a vault needs both configuration
  // and folder. Settings that are missing for an explicit choice do not change the kind.
  const std::vector<SelectionCase> cases = {
      {"nothing set", {}, StorageBackendKind::Filesystem, std::nullopt},
      {"empty choice", {{"ZEVRINDB_STORAGE", ""}}, StorageBackendKind::Filesystem, std::nullopt},
      {"upper-case S3", {{"ZEVRINDB_STORAGE", "S3"}}, StorageBackendKind::S3, std::nullopt},
      {"mixed-case Memory", {{"ZEVRINDB_STORAGE", "Memory"}}, StorageBackendKind::Memory, kEphemeral},
      {"ephemeral", {{"ZEVRINDB_STORAGE", "ephemeral"}}, StorageBackendKind::Memory, kEphemeral},
      {"FileSystem", {{"ZEVRINDB_STORAGE", "FileSystem"}}, StorageBackendKind::Filesystem, std::nullopt},
      {"local", {{"ZEVRINDB_STORAGE", "local"}}, StorageBackendKind::Filesystem, std::nullopt},
      {"file", {{"ZEVRINDB_STORAGE", "file"}}, StorageBackendKind::Filesystem, std::nullopt},
      {"ZSM", {{"ZEVRINDB_STORAGE", "ZSM"}}, StorageBackendKind::Zsm, std::nullopt},
      {"Zevrin", {{"ZEVRINDB_STORAGE", "Zevrin"}}, StorageBackendKind::Zsm, std::nullopt},
      {"leading space is unknown", {{"ZEVRINDB_STORAGE", " s3"}}, StorageBackendKind::Filesystem, kUnknown},
      {"trailing space is unknown", {{"ZEVRINDB_STORAGE", "memory "}}, StorageBackendKind::Filesystem, kUnknown},
      {"s3 chosen without a bucket", {{"ZEVRINDB_STORAGE", "s3"}}, StorageBackendKind::S3, std::nullopt},
      {"zsm chosen without a folder",
       {{"ZEVRINDB_STORAGE", "zsm"}, {"ZEVRINDB_ZSM_CONFIG", cfg}},
       StorageBackendKind::Zsm,
       std::nullopt},
      {"a bucket beats a complete vault",
       {{"ZEVRINDB_S3_BUCKET", "b"}, {"ZEVRINDB_ZSM_CONFIG", cfg}, {"ZEVRINDB_ZSM_FOLDER", "f"}},
       StorageBackendKind::S3,
       std::nullopt},
      {"an empty bucket still picks S3", {{"ZEVRINDB_S3_BUCKET", ""}}, StorageBackendKind::S3, std::nullopt},
      {"vault configuration and folder",
       {{"GATEWAY_CONFIG", cfg}, {"ZEVRINDB_ZSM_FOLDER", "f"}},
       StorageBackendKind::Zsm,
       std::nullopt},
      {"vault configuration without folder",
       {{"ZEVRINDB_ZSM_CONFIG", cfg}},
       StorageBackendKind::Filesystem,
       std::nullopt},
      {"a bucket that is not UTF-8 is absent",
       {{"ZEVRINDB_S3_BUCKET", "b\xFF"}},
       StorageBackendKind::Filesystem,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown must run before SetUp: otherwise SetUp would save the previous row's values as if
    // they were the original ones.
    TearDown();
    SetUp();
    set(c.env);
    logging::LogCapture capture;
    const StorageConfig config = StorageConfig::from_env();
    EXPECT_EQ(kind_name(config.kind), kind_name(c.kind));
    const auto events = capture.events("zevrindb_storage::config");
    if (c.warning) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].level, logging::Level::Warn);
      EXPECT_EQ(events[0].message, *c.warning);
      EXPECT_TRUE(events[0].fields.empty());
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(StorageEnv, TheUnknownValueNeverReachesTheLog) {
  set({{"ZEVRINDB_STORAGE", "s3-secret-looking-value"}});
  logging::LogCapture capture;
  // The result is not needed; only what the call logs matters.
  StorageConfig::from_env();
  for (const auto& event : capture.events()) {
    EXPECT_EQ(event.message.find("secret-looking"), std::string::npos);
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find("secret-looking"), std::string::npos);
  }
}

// The first variable that is present wins, in the order ZEVRINDB_ZSM_CONFIG, GATEWAY_CONFIG,
// ZSM_STORAGE_ZSMCONFIG. Being present is enough: an empty first one hides "second" and yields an
// empty secret, not an absent one.
TEST_F(StorageEnv, VaultConfigurationSourcesInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{"ZSM_STORAGE_ZSMCONFIG", "third"}}, "third"},
      {{{"GATEWAY_CONFIG", "second"}, {"ZSM_STORAGE_ZSMCONFIG", "third"}}, "second"},
      {{{"ZEVRINDB_ZSM_CONFIG", "first"}, {"ZSM_STORAGE_ZSMCONFIG", "third"}}, "first"},
      {{{"ZEVRINDB_ZSM_CONFIG", ""}, {"GATEWAY_CONFIG", "second"}}, ""},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    set(c.env);
    const StorageConfig config = StorageConfig::from_env();
    ASSERT_EQ(config.zsm_config.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(config.zsm_config->expose_secret(), *c.expected);
    }
  }
}

TEST_F(StorageEnv, TextsAreKeptExactlyAndAbsenceIsKept) {
  set({{"ZEVRINDB_STORAGE", "s3"}, {"ZEVRINDB_S3_BUCKET", " b "}, {"ZEVRINDB_DATA_DIR", ""}});
  StorageConfig config = StorageConfig::from_env();
  EXPECT_EQ(config.s3_bucket, " b ");
  // An empty text is a value of its own here, distinct from the nullopt below.
  EXPECT_EQ(config.data_dir, std::optional<std::string>(""));
  EXPECT_EQ(config.s3_prefix, std::nullopt);
  EXPECT_EQ(config.s3_region, std::nullopt);
  EXPECT_EQ(config.zsm_folder, std::nullopt);

  set({{"ZEVRINDB_S3_PREFIX", "team///"}, {"ZEVRINDB_S3_REGION", "eu-west-1"}, {"ZEVRINDB_ZSM_FOLDER", "F"}});
  // The variables of the first set are still in force, since nothing was cleared in between.
  config = StorageConfig::from_env();
  EXPECT_EQ(config.s3_prefix, "team///");
  EXPECT_EQ(config.s3_region, "eu-west-1");
  EXPECT_EQ(config.zsm_folder, "F");
}

}  // namespace
}  // namespace zevrindb::storage
