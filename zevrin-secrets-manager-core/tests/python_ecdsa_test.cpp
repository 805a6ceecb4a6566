/*
 * Checks ECDSA signatures against a second implementation. Each scalar is paired with each
 * message, signed here through sign_data, and the same cases go as one JSON request to a Python
 * script. Its results are matched to ours purely by position, so both lists must keep the same
 * order. With four fixed and four generated scalars and four messages, that makes 32 cases.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::crypto::CryptoUtils;
using zsm_test::from_hex;
using zsm_test::to_hex;

// Signatures must be byte-identical to python-ecdsa's deterministic signing,
// an implementation that shares nothing with OpenSSL or this client.
TEST(ZsmPythonEcdsaReferenceTest, SignaturesAreByteIdentical) {
  std::vector<std::string> scalars = {
      std::string(63, '0') + "1",
      std::string(63, '0') + "2",
      "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550",  // n - 1
      "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721",
  };
  // Runs parallel to scalars. The fixed scalars have no PKCS#8 form and keep an empty string,
  // which the last check skips.
  std::vector<std::string> pkcs8(scalars.size());
  for (int i = 0; i < 4; ++i) {
    auto der = *CryptoUtils::generate_private_key_der();
    auto key = *CryptoUtils::der_base64_private_key_to_private_key(zsm::utils::bytes_to_base64(der));
    scalars.push_back(to_hex(key.scalar()));
    pkcs8.push_back(to_hex(der));
  }
  auto random_message = CryptoUtils::generate_random_bytes(4096);
  // Messages travel as hex, so the empty string is the empty message and "00" is a single zero
  // byte.
  const std::vector<std::string> messages = {"", "00", to_hex(zsm_test::bytes_of("sample")), to_hex(random_message)};

  nlohmann::json request = {{"cases", nlohmann::json::array()}};
  std::vector<std::string> ours;
  for (std::size_t k = 0; k < scalars.size(); ++k) {
    auto key = *zsm::crypto::PrivateKey::from_scalar(from_hex(scalars[k]));
    for (const auto& message : messages) {
      request["cases"].push_back({{"scalar", scalars[k]}, {"message", message}, {"pkcs8", pkcs8[k]}});
      auto signature = CryptoUtils::sign_data(from_hex(message), key);
      ASSERT_TRUE(signature);
      ours.push_back(to_hex(*signature));
    }
  }

  auto run = zsm_test::run_process(
      {zevrindb::testing::python_interpreter(), zsm_test::fixture("ecdsa_reference.py").string()}, request.dump());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto results = nlohmann::json::parse(run.out)["results"];
  // Must hold before the loop, which indexes results by our own count.
  ASSERT_EQ(results.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const auto& c = request["cases"][i];
    EXPECT_EQ(ours[i], results[i]["signature"].get<std::string>())
        << "scalar " << c["scalar"] << ", message of " << c["message"].get<std::string>().size() / 2 << " bytes";
    // python-ecdsa reads the PKCS#8 keys this client writes.
    if (!c["pkcs8"].get<std::string>().empty()) {
      EXPECT_EQ(results[i]["pkcs8_scalar"], c["scalar"]);
    }
  }
}
