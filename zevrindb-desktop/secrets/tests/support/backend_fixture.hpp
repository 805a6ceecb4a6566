#pragma once

// The cases that every keychain back end passes, written once and
// instantiated by each test program with its back end.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "zevrindb/desktop/biometric_master_key_store.hpp"
#include "zevrindb/keychain/keychain.hpp"
#include "zevrindb/desktop/keychain_secret_store.hpp"
#include "zevrindb/desktop/scripted_owner_prompt.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::desktop::testing {

struct KeychainBackend {
  std::string name;
  std::function<std::shared_ptr<os_keychain::KeychainAccess>(const std::filesystem::path& data_dir)> make;
};

inline std::string backend_name(const ::testing::TestParamInfo<KeychainBackend>& info) { return info.param.name; }

class KeychainBackendTest : public ::testing::TestWithParam<KeychainBackend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A store whose prompt waits `deadline` for an answer.
  std::shared_ptr<BiometricMasterKeyStore> master_key_store(
      std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;
  // Puts `bytes` as they are into the item (service, account).
  void put_raw(std::string_view account, std::string_view bytes) const;

  zevrindb::testing::TempDir dir;
  std::shared_ptr<os_keychain::KeychainAccess> keychain;
  // Each test files its items under a service of its own.
  std::string service;
  std::shared_ptr<ScriptedOwnerPrompt> prompt = std::make_shared<ScriptedOwnerPrompt>();
};

}  // namespace zevrindb::desktop::testing
