/*
 * The client's cryptography is checked here against Node's, in both directions. One test makes
 * envelopes, signatures and keys with the client and has a Node script open them; the other has
 * the script make them and opens them with the client. Everything crosses the process boundary as
 * hex strings inside one JSON request and one JSON answer. Agreement between two implementations
 * catches format mistakes that a round trip within the client would hide.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using nlohmann::json;
using zsm::crypto::CryptoUtils;
using zsm_test::bytes_of;
using zsm_test::from_hex;
using zsm_test::to_hex;

namespace {

// Runs the script once in the given mode. A nonzero exit is recorded with EXPECT, since ASSERT
// cannot be used in a function that returns a value, and yields a null document; callers must
// check for null before indexing.
json node(const char* mode, const json& request) {
  auto run = zsm_test::run_process({zsm_test::node_program(), zsm_test::fixture("envelopes.mjs").string(), mode},
                                   request.dump());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.exit_code == 0 ? json::parse(run.out) : json();
}

// Takes any contiguous byte container, so plain byte vectors, key material and public points need
// no conversion at the call.
std::string hex(const auto& bytes) { return to_hex(std::span<const std::uint8_t>(bytes.data(), bytes.size())); }

}  // namespace

TEST(ZsmNodeInteropTest, NodeOpensWhatTheClientMakes) {
  const auto key = CryptoUtils::generate_random_bytes(32);
  // Lengths 0, 1, 16 and 4096 cover empty input, a partial block and whole AES blocks, where CBC
  // padding has its edge cases.
  const std::vector<zsm::Bytes> plaintexts = {{}, bytes_of("x"), bytes_of("exactly sixteen!"), zsm::Bytes(4096, 0xA5)};
  const auto recipient_der = *CryptoUtils::generate_private_key_der();
  const auto recipient_point = *CryptoUtils::extract_public_key_bytes(zsm::utils::bytes_to_base64(recipient_der));

  // Answers are matched to requests by position, so each list must be filled in the order in which
  // the results are later compared.
  json request = {
      {"gcm", json::array()}, {"cbc", json::array()}, {"sealed", json::array()}, {"signatures", json::array()}};
  for (const auto& plaintext : plaintexts) {
    request["gcm"].push_back({{"key", hex(key)}, {"envelope", hex(*CryptoUtils::encrypt_aes_gcm(plaintext, key))}});
    request["cbc"].push_back({{"key", hex(key)}, {"envelope", hex(*CryptoUtils::encrypt_aes_cbc(plaintext, key))}});
  }
  // A transmission key sealed to the service: 32 bytes in, 125 out.
  const auto transmission_key = CryptoUtils::generate_random_bytes(32);
  const auto sealed = *CryptoUtils::public_encrypt(transmission_key, recipient_point);
  ASSERT_EQ(sealed.size(), 125u);
  request["sealed"].push_back({{"recipient_pkcs8", hex(recipient_der)}, {"envelope", hex(sealed)}});

  std::vector<std::string> signer_points;
  // Every round has its own key and a message of another length: 100, 101 and 102 bytes.
  for (int i = 0; i < 3; ++i) {
    const auto der = *CryptoUtils::generate_private_key_der();
    const auto text = zsm::utils::bytes_to_base64(der);
    const auto message = CryptoUtils::generate_random_bytes(100 + i);
    auto signature = *CryptoUtils::sign_data(message, *CryptoUtils::der_base64_private_key_to_private_key(text));
    request["signatures"].push_back({{"pkcs8", hex(der)}, {"message", hex(message)}, {"signature", hex(signature)}});
    // The client's own reading of the public point is kept, to be compared with the one Node gets
    // from the same PKCS#8 key.
    signer_points.push_back(hex(*CryptoUtils::extract_public_key_bytes(text)));
  }

  const auto answer = node("open", request);
  ASSERT_FALSE(answer.is_null());
  for (std::size_t i = 0; i < plaintexts.size(); ++i) {
    EXPECT_EQ(answer["gcm"][i], hex(plaintexts[i])) << "GCM, " << plaintexts[i].size() << " bytes";
    EXPECT_EQ(answer["cbc"][i], hex(plaintexts[i])) << "CBC, " << plaintexts[i].size() << " bytes";
  }
  EXPECT_EQ(answer["sealed"][0], hex(transmission_key));
  for (std::size_t i = 0; i < signer_points.size(); ++i) {
    // Checking the point as well as the signature shows that both sides read the same key from the
    // DER.
    EXPECT_TRUE(answer["signatures"][i]["valid"].get<bool>()) << "signature " << i;
    EXPECT_EQ(answer["signatures"][i]["public_point"], signer_points[i]) << "PKCS#8 key " << i;
  }
}

TEST(ZsmNodeInteropTest, TheClientOpensWhatNodeMakes) {
  const auto key = CryptoUtils::generate_random_bytes(32);
  const auto plaintext = CryptoUtils::generate_random_bytes(32);
  const auto recipient = *CryptoUtils::generate_private_key_ecc();
  const auto message = bytes_of("encrypted transmission key and payload");

  const auto made = node("seal", {{"key", hex(key)},
                                  {"plaintext", hex(plaintext)},
                                  {"recipient_point", hex(recipient.public_point())},
                                  {"message", hex(message)}});
  ASSERT_FALSE(made.is_null());

  auto gcm = CryptoUtils::decrypt_aes(from_hex(made["gcm"].get<std::string>()), key);
  ASSERT_TRUE(gcm) << gcm.error();
  EXPECT_EQ(*gcm, plaintext);

  auto cbc = CryptoUtils::decrypt_aes_cbc(from_hex(made["cbc"].get<std::string>()), key);
  ASSERT_TRUE(cbc) << cbc.error();
  // decrypt_aes_cbc leaves the padding in place, so it has to be removed before the comparison,
  // unlike with GCM above.
  auto unpadded = zsm::crypto::unpad_data(*cbc);
  ASSERT_TRUE(unpadded) << unpadded.error();
  EXPECT_EQ(*unpadded, plaintext);

  const auto sealed = from_hex(made["sealed"].get<std::string>());
  // The same 125 bytes for a 32-byte plaintext as in the client's own envelopes.
  EXPECT_EQ(sealed.size(), 125u);
  EXPECT_EQ(zsm_test::open_sealed(recipient, sealed), hex(plaintext));

  // Node's PKCS#8 key reads as the same key, and its signature verifies.
  const auto node_key = zsm::utils::bytes_to_base64(from_hex(made["pkcs8"].get<std::string>()));
  auto point = CryptoUtils::extract_public_key_bytes(node_key);
  ASSERT_TRUE(point) << point.error();
  EXPECT_EQ(hex(*point), made["public_point"].get<std::string>());
  auto verified = CryptoUtils::validate_signature(message, from_hex(made["signature"].get<std::string>()), *point);
  EXPECT_TRUE(verified.value_or(false)) << (verified ? "" : verified.error().display());
  // The reverse use of Node's key: its private half must also load and sign, and the signature
  // must verify under the point extracted above.
  auto ours = CryptoUtils::sign_data(message, *CryptoUtils::der_base64_private_key_to_private_key(node_key));
  EXPECT_TRUE(CryptoUtils::validate_signature(message, *ours, *point).value_or(false));
}
