/*
 * Runs thick drivers on a fake client library that is steered by one file and watched through
 * another, both named to it by environment variables. connect() writes the scenario and removes
 * the old record before it opens the driver, and the tests then read the record through calls(),
 * count() and wait_for(). The directory and the loaded client are static and shared by the tests
 * of a suite, so only the latest connect() decides what those files hold.
 */
#pragma once

// Thick-mode drivers over the stand-in client library (tests/stub_client.c),
// loaded by path in this process, with its scenario and call record.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "oracle_test_support.hpp"
#include "zevrindb/driver_oracle/thick_connect.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace zevrindb::driver_oracle::testing {

class ThickFakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     fmt::format("zevrindb-thick-driver-{}", ::getpid()));
    std::filesystem::create_directories(*dir_);
    // Set before any thread of the suite reads them.
    ::setenv("ZEVRINDB_OIC_FAKE_SCENARIO", (*dir_ / "scenario").c_str(), 1);
    ::setenv("ZEVRINDB_OIC_FAKE_RECORD", (*dir_ / "record").c_str(), 1);
    // The client is released from its owner and never freed, so it stays available to every driver
    // made from it.
    client_ = oci::load_client(oic_stub_dir() + "/libclntsh.so").release();
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(*dir_); }

  std::unique_ptr<core::DatabaseDriver> connect(const std::string& scenario) {
    // The stream is a temporary that closes at the end of this statement, so the scenario is on
    // disk before the driver is created.
    std::ofstream(*dir_ / "scenario") << scenario;
    std::filesystem::remove(*dir_ / "record");
    core::ConnectionInfo info;
    info.database_type = core::DatabaseType::Oracle;
    info.host = "h1";
    info.database = "ORCL";
    info.username = "scott";
    info.password = core::SecretString("tiger");
    info.ssl_mode = core::SslMode::disable;
    auto driver = create_thick(info, *client_);
    EXPECT_TRUE(driver) << driver.error().message();
    // After a failed connection the caller gets null, which is why the tests assert on the pointer
    // before they use it.
    return driver ? std::move(*driver) : nullptr;
  }

  static std::vector<std::string> calls() {
    std::ifstream in(*dir_ / "record");
    std::stringstream text;
    text << in.rdbuf();
    return testing::lines_starting(text.str(), "");
  }
  // Whole lines are compared, so "break" does not count "broken".
  static std::size_t count(const std::string& line) { return std::ranges::count(calls(), line); }

  static void wait_for(const std::string& line) {
    // Generous: the statement only has to reach the stand-in.
    zevrindb::testing::wait_until([&] { return count(line) > 0; }, std::chrono::seconds(60));
    ASSERT_GT(count(line), 0U) << "the library never recorded " << line;
  }

  static std::string message(const core::DbResult<core::ExecutionResult>& r) { return r ? "ok" : r.error().message(); }

  static inline std::filesystem::path* dir_ = nullptr;
  static inline oci::Client* client_ = nullptr;
};

}  // namespace zevrindb::driver_oracle::testing
