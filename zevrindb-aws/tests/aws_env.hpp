/*
 * Keeps tests apart from the machine's own AWS setup. SetUp() saves the listed variables and calls
 * reset(), tests then add variables with set() and files with write_aws_file(), and TearDown()
 * restores what was saved. A test may call reset() again to start a new case, but it has to do so
 * before set(), whose values it would clear. The environment belongs to the whole process, so
 * these tests must not share a process with threads that use it.
 */
#pragma once

// A test fixture that runs each test under a temporary HOME with no AWS
// variables set, then puts the environment back.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::aws::testing {

// Saving and clearing go by this list, so a variable that the library reads but the list lacks
// would leak in from outside.
inline const std::vector<std::string>& aws_variables() {
  static const std::vector<std::string> names = {"HOME",
                                                 "AWS_ACCESS_KEY_ID",
                                                 "AWS_SECRET_ACCESS_KEY",
                                                 "AWS_SESSION_TOKEN",
                                                 "AWS_PROFILE",
                                                 "AWS_SHARED_CREDENTIALS_FILE",
                                                 "AWS_CONFIG_FILE",
                                                 "AWS_REGION",
                                                 "AWS_DEFAULT_REGION",
                                                 "AWS_ENDPOINT_URL",
                                                 "AWS_ENDPOINT_URL_S3",
                                                 "AWS_ENDPOINT_URL_STS",
                                                 "AWS_ENDPOINT_URL_DYNAMODB",
                                                 "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
                                                 "AWS_CONTAINER_CREDENTIALS_FULL_URI",
                                                 "AWS_CONTAINER_AUTHORIZATION_TOKEN",
                                                 "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE",
                                                 "AWS_EC2_METADATA_DISABLED",
                                                 "AWS_EC2_METADATA_SERVICE_ENDPOINT",
                                                 "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE",
                                                 "ZEVRINDB_S3_REGION"};
  return names;
}

class AwsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before reset() clears them; a variable that is unset gets no entry.
    for (const auto& name : aws_variables()) {
      if (const char* value = std::getenv(name.c_str())) saved_[name] = value;
    }
    reset();
  }
  void TearDown() override {
    // Clearing first removes what the test set, so variables without a saved value end up unset
    // again.
    for (const auto& name : aws_variables()) unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  // A fresh HOME, every AWS variable unset, and no metadata service to try.
  void reset() {
    // HOME and the metadata switch are in the list too, so both are set after this loop.
    for (const auto& name : aws_variables()) unsetenv(name.c_str());
    home_ = std::make_unique<zevrindb::testing::TempDir>();
    setenv("HOME", home_->path().c_str(), 1);
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  }

  static void set(const std::map<std::string, std::string>& values) {
    // A name outside aws_variables() would outlast the test, since nothing here unsets it.
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }

  // Writes HOME/.aws/<name>.
  void write_aws_file(const std::string& name, const std::string& text) {
    const auto dir = home_->path() / ".aws";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the code under test reads it. An existing file is replaced.
    std::ofstream(dir / name) << text;
  }

  // The reference is good until the next reset(), which replaces the directory object.
  const std::filesystem::path& home() const { return home_->path(); }

 private:
  std::map<std::string, std::string> saved_;
  std::unique_ptr<zevrindb::testing::TempDir> home_;
};

}  // namespace zevrindb::aws::testing
