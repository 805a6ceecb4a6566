/*
 * Supplies what the S3 tests build on: a scope guard for environment variables, fixed test
 * credentials, options with short time-outs, and a factory that runs S3Storage::create to its end.
 * Unless told otherwise, make_storage takes its options from quick_options, which in turn takes
 * test_credentials. The server address is not among the options set here; tests put it into the
 * environment with a ScopedEnv before they create a storage.
 */
#pragma once

// Shared by the S3 back-end tests: running a coroutine to its end, and an
// environment whose S3 endpoint is the server under test.

#include <cstdlib>
#include <map>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "filesystem_run_sync.hpp"
#include "zevrindb/aws/credentials.hpp"
#include "zevrindb/storage/s3_storage.hpp"
#include "zevrindb/testing/run_sync.hpp"

namespace zevrindb::storage::testing {

using zevrindb::testing::run_sync;

// Sets variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // An unset variable is kept as nullopt, apart from one set to the empty text. The old value
      // is copied before setenv, which may invalidate the pointer from getenv.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // A copy would restore the same variables a second time, possibly over newer values.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

inline constexpr std::string_view kTestSecret = "test-secret-Zk3q9Vv1";
inline constexpr std::string_view kTestToken = "test-session-token-Qm7Rt2";

inline std::shared_ptr<aws::CredentialsProvider> test_credentials(std::string id = "AKIDTEST",
                                                                  std::string_view secret = kTestSecret,
                                                                  std::string_view token = kTestToken) {
  aws::Credentials c;
  c.access_key_id = std::move(id);
  c.secret_access_key = core::SecretString(secret);
  // An empty token leaves session_token unset instead of storing an empty secret.
  if (!token.empty()) c.session_token = core::SecretString(token);
  return std::make_shared<aws::StaticCredentialsProvider>(std::move(c));
}

inline S3Options quick_options(std::shared_ptr<aws::CredentialsProvider> credentials = test_credentials()) {
  S3Options options;
  options.transport.connect_timeout = std::chrono::milliseconds(1000);
  options.transport.request_timeout = std::chrono::milliseconds(1500);
  // Delays of 10 to 50 ms keep tests that retry fast.
  options.retry.base_delay = std::chrono::milliseconds(10);
  options.retry.max_delay = std::chrono::milliseconds(50);
  options.credentials = std::move(credentials);
  return options;
}

inline std::shared_ptr<S3Storage> make_storage(std::string bucket, std::string prefix,
                                               std::optional<std::string> region = "us-east-1",
                                               S3Options options = quick_options()) {
  auto storage =
      run_sync(S3Storage::create(std::move(bucket), std::move(prefix), std::move(region), std::move(options)));
  // Creation is expected to succeed; tests look for errors in the results of later requests.
  return storage.value();
}

}  // namespace zevrindb::storage::testing
