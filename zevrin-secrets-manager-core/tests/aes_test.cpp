/*
 * Checks the AES helpers through their public calls: the envelope layouts of GCM and CBC, the
 * order and wording of errors, padding, kept GCM contexts, and how decrypt_record tells text from
 * raw bytes. The GCM envelope is a 12-byte nonce, the ciphertext and a 16-byte tag; the CBC one is
 * a 16-byte IV followed by padded blocks. Many expected sizes below follow from these two sums.
 * Tests share a fixed 32-byte key and build their inputs from repeated bytes, so only the nonces
 * and IVs differ between runs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::crypto::CryptoUtils;
using zsm_test::bytes_of;

namespace {

zsm::Bytes filled(std::size_t n, std::uint8_t value = 0x11) { return zsm::Bytes(n, value); }
const zsm::Bytes kKey = filled(32, 0x42);

// Gives "<success>" where an error was expected, so a wrong pass shows up as a readable mismatch
// instead of reading the error of a result that has none.
std::string error_of(const auto& result) { return result ? std::string("<success>") : result.error().display(); }

}  // namespace

TEST(ZsmAesTest, ChecksKeyBeforeDataInEveryOperation) {
  struct Case {
    const char* what;
    std::size_t key_size;
    std::size_t data_size;
    std::string expected;
  };
  const std::string prefix = "Cryptography module Error: ";
  // The first case has both a bad key and too little data, and expects the key error, which fixes
  // the order of the checks. With a good key, 11 bytes cannot hold the nonce, while 12 to 27 hold
  // it but not the whole tag and fail as a bad message does.
  const Case gcm[] = {
      {"short key, short data", 31, 5, prefix + "Invalid key size"},
      {"long key", 33, 100, prefix + "Invalid key size"},
      {"11 bytes", 32, 11, prefix + "Data too short to contain nonce"},
      {"12 bytes: no room for a tag", 32, 12, prefix + "message authentication failed"},
      {"27 bytes", 32, 27, prefix + "message authentication failed"},
      {"28 bytes of noise", 32, 28, prefix + "message authentication failed"},
  };
  for (const auto& c : gcm) {
    EXPECT_EQ(error_of(CryptoUtils::decrypt_aes(filled(c.data_size), filled(c.key_size))), c.expected) << c.what;
  }
  // After the 16-byte IV, 17 bytes leave 1 and 33 leave 17, neither a whole number of 16-byte
  // blocks.
  const Case cbc[] = {
      {"short key, short data", 31, 5, prefix + "Invalid key size"},
      {"15 bytes", 32, 15, prefix + "Data too short to contain IV"},
      {"17 bytes", 32, 17, prefix + "Data is probably not encoded"},
      {"33 bytes", 32, 33, prefix + "Data is probably not encoded"},
  };
  for (const auto& c : cbc) {
    EXPECT_EQ(error_of(CryptoUtils::decrypt_aes_cbc(filled(c.data_size), filled(c.key_size))), c.expected) << c.what;
  }
  // A 16-byte key would suit AES-128, but these helpers take 32 bytes only.
  EXPECT_EQ(error_of(CryptoUtils::encrypt_aes_gcm(filled(3), filled(16))), prefix + "Invalid key size");
  EXPECT_EQ(error_of(CryptoUtils::encrypt_aes_cbc(filled(3), filled(0))), prefix + "Invalid key size");
}

TEST(ZsmAesTest, GcmEnvelopeRoundTripsWithFreshNonces) {
  for (std::size_t size : {0u, 1u, 15u, 16u, 4096u}) {
    const auto plaintext = filled(size, 0x5A);
    auto first = CryptoUtils::encrypt_aes_gcm(plaintext, kKey);
    auto second = CryptoUtils::encrypt_aes_gcm(plaintext, kKey);
    ASSERT_TRUE(first && second);
    // The 28 extra bytes are nonce and tag, so empty data gives 28 and 4096 bytes give 4124.
    EXPECT_EQ(first->size(), size + 28);
    // Compares the leading 12 bytes, the nonces: one used twice under the same key would break
    // GCM.
    EXPECT_NE(zsm::Bytes(first->begin(), first->begin() + 12), zsm::Bytes(second->begin(), second->begin() + 12));
    EXPECT_NE(*first, *second);
    auto opened = CryptoUtils::decrypt_aes(*first, kKey);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(zsm::Bytes(opened->begin(), opened->end()), plaintext);
  }
}

TEST(ZsmAesTest, GcmRejectsAnyChangedByteAndAnotherKey) {
  auto envelope = CryptoUtils::encrypt_aes_gcm(bytes_of("attack at dawn"), kKey);
  ASSERT_TRUE(envelope);
  // Touches one byte in each part: 0 is in the nonce, 12 is the first of the ciphertext, and the
  // last, 41 of a 42-byte envelope, is in the tag.
  for (std::size_t i : {std::size_t{0}, std::size_t{12}, envelope->size() - 1}) {
    auto changed = *envelope;
    changed[i] ^= 0x01;
    EXPECT_FALSE(CryptoUtils::decrypt_aes(changed, kKey)) << "byte " << i;
  }
  EXPECT_FALSE(CryptoUtils::decrypt_aes(*envelope, filled(32, 0x43)));
}

// Openings through kept contexts: a key seen before needs only its nonce, a
// third key takes the place of the least recent, and a failed opening leaves
// nothing behind that could open, or refuse, the next one.
TEST(ZsmAesTest, KeptKeysOpenAsFreshContextsDo) {
  const zsm::Bytes keys[] = {kKey, filled(32, 0x43), filled(32, 0x44)};
  struct Step {
    int sealed_under;
    int opened_with;
    bool tampered;
  };
  // Step 6 fails on a tampered tag and step 7 must still open under the same key; step 9 tries the
  // wrong key, and step 10 must open after it.
  const Step steps[] = {
      {0, 0, false}, {1, 1, false}, {0, 0, false},  // the first key again: its context is kept
      {2, 2, false},                                // takes the second key's place
      {1, 1, false},                                // and the second takes the first's
      {0, 1, false},                                // another key's envelope
      {0, 0, true},  {0, 0, false}, {2, 2, false}, {2, 0, false}, {1, 1, false},
  };
  // The first round runs the steps while a KeptGcmKeys object is alive, the second without one.
  // Both are held to the same table, so keeping contexts may not change a result.
  for (int round = 0; round < 2; ++round) {
    std::optional<zsm::crypto::KeptGcmKeys> kept;
    if (round == 0) kept.emplace();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const Step& step = steps[i];
      // A different text for each step, so output left over from an earlier opening cannot pass
      // for the right one.
      const auto plaintext = bytes_of("step " + std::to_string(i));
      auto envelope = CryptoUtils::encrypt_aes_gcm(plaintext, keys[step.sealed_under]);
      ASSERT_TRUE(envelope);
      // The last byte belongs to the tag, so the ciphertext is intact and only authentication can
      // refuse it.
      if (step.tampered) envelope->back() ^= 0x01;
      auto opened = CryptoUtils::decrypt_aes(*envelope, keys[step.opened_with]);
      const bool opens = !step.tampered && step.sealed_under == step.opened_with;
      ASSERT_EQ(opened.has_value(), opens) << "round " << round << ", step " << i;
      if (opens) {
        EXPECT_EQ(zsm::Bytes(opened->begin(), opened->end()), plaintext) << "step " << i;
      }
    }
  }
}

TEST(ZsmAesTest, CbcEnvelopeLengthsAndRoundTrip) {
  struct Case {
    std::size_t plaintext;
    std::size_t envelope;
  };
  // Padding always adds 1 to 16 bytes: 15 bytes fill one block and give 16 + 16 = 32, 16 bytes
  // need a second block and give 48, and 33 bytes pad to 48 and give 64.
  for (const auto& c : {Case{0, 32}, Case{1, 32}, Case{15, 32}, Case{16, 48}, Case{33, 64}}) {
    const auto plaintext = filled(c.plaintext, 0x33);
    auto envelope = CryptoUtils::encrypt_aes_cbc(plaintext, kKey);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->size(), c.envelope) << c.plaintext;
    auto padded = CryptoUtils::decrypt_aes_cbc(*envelope, kKey);
    ASSERT_TRUE(padded);
    // decrypt_aes_cbc drops the IV but leaves the padding on; removing that is the separate
    // unpad_data step.
    EXPECT_EQ(padded->size(), c.envelope - 16);
    auto unpadded = zsm::crypto::unpad_data(*padded);
    ASSERT_TRUE(unpadded);
    EXPECT_EQ(zsm::Bytes(unpadded->begin(), unpadded->end()), plaintext);
  }
  // The padding of empty data is one block of sixteen 0x10 bytes.
  auto empty = CryptoUtils::encrypt_aes_cbc({}, kKey);
  auto block = CryptoUtils::decrypt_aes_cbc(*empty, kKey);
  EXPECT_EQ(zsm::Bytes(block->begin(), block->end()), filled(16, 0x10));
  // The IV alone decrypts to nothing.
  auto nothing = CryptoUtils::decrypt_aes_cbc(filled(16), kKey);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

TEST(ZsmAesTest, PadAndUnpad) {
  EXPECT_EQ(zsm::crypto::pad_data(zsm::Bytes{}, 16), zsm::SecretBytes(16, 16));
  // Data that already fills a block gains a whole block more, so that unpadding has a pad byte to
  // read.
  EXPECT_EQ(zsm::crypto::pad_data(filled(16), 16).size(), 32u);
  // 5 + 11 = 16, and each pad byte holds the pad's length.
  EXPECT_EQ(zsm::crypto::pad_data(filled(5), 16).back(), 11);

  struct Case {
    const char* what;
    zsm::Bytes input;
    std::optional<zsm::Bytes> output;  // nothing: "Invalid padding bytes"
  };
  zsm::Bytes sixteen_0x20(16, 0x20);
  zsm::Bytes thirty_two_0x20(32, 0x20);
  // The last byte gives the pad length. A length of 0 leaves the data as it is, one longer than
  // the data fails, and so does a pad whose bytes differ, as in 9 1 3 3. The length is not held to
  // a block of 16: thirty-two bytes of 0x20 (32) are all padding and leave nothing.
  const Case cases[] = {
      {"01 02 02", {1, 2, 2}, zsm::Bytes{1}},
      {"ends in 00", {7, 8, 0}, zsm::Bytes{7, 8, 0}},
      {"sixteen 0x20: pad longer than the data", sixteen_0x20, std::nullopt},
      {"03 03: pad longer than the data", {3, 3}, std::nullopt},
      {"pad byte differs", {9, 1, 3, 3}, std::nullopt},
      {"a run of 0x20 longer than a block", thirty_two_0x20, zsm::Bytes{}},
      {"a whole block of 0x10", zsm::Bytes(16, 0x10), zsm::Bytes{}},
  };
  for (const auto& c : cases) {
    auto result = zsm::crypto::unpad_data(c.input);
    if (c.output) {
      ASSERT_TRUE(result) << c.what;
      EXPECT_EQ(zsm::Bytes(result->begin(), result->end()), *c.output) << c.what;
    } else {
      EXPECT_EQ(error_of(result), "Cryptography module Error: Invalid padding bytes") << c.what;
    }
  }
  EXPECT_EQ(error_of(zsm::crypto::unpad_data(zsm::Bytes{})), "Cryptography module Error: Data is empty");
}

TEST(ZsmAesTest, DecryptRecordTakesTextAsBase64AndElseRawBytes) {
  auto envelope = CryptoUtils::encrypt_aes_gcm(bytes_of("{\"title\":\"db\"}"), kKey);
  ASSERT_TRUE(envelope);
  const auto text = CryptoUtils::bytes_to_url_safe_str(*envelope);

  auto from_text = CryptoUtils::decrypt_record(bytes_of(text), kKey);
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(std::string_view(*from_text), "{\"title\":\"db\"}");

  // Bytes that are not UTF-8 are taken as the envelope itself.
  auto raw = CryptoUtils::encrypt_aes_gcm(bytes_of("{\"title\":\"raw\"}"), kKey);
  while (zsm::utils::bytes_to_string(*raw)) raw = CryptoUtils::encrypt_aes_gcm(bytes_of("{\"title\":\"raw\"}"), kKey);
  // The envelope has been sealed anew until it fails the UTF-8 check, since one that passed by
  // chance would be read as base64 text.
  auto from_raw = CryptoUtils::decrypt_record(*raw, kKey);
  ASSERT_TRUE(from_raw) << from_raw.error();
  EXPECT_EQ(std::string_view(*from_raw), "{\"title\":\"raw\"}");

  // decrypt_record wraps the inner error's display text, so the module prefix appears twice.
  EXPECT_EQ(
      error_of(CryptoUtils::decrypt_record(bytes_of(text), zsm::Bytes(32, 0))),
      "Cryptography module Error: AES decryption error: Cryptography module Error: message authentication failed");
  // 35 bytes: 47 characters, so one "=" completes the last quad.
  auto short_record = CryptoUtils::encrypt_aes_gcm(bytes_of("{\"a\":1}"), kKey);
  // The padding is correct base64, yet it is refused because a record's text must carry none.
  const auto padded = CryptoUtils::bytes_to_url_safe_str(*short_record) + "=";
  EXPECT_EQ(error_of(CryptoUtils::decrypt_record(bytes_of(padded), kKey)),
            "Cryptography module Error: Base64 decode error: Invalid padding");

  // 0xC3 opens a two-byte sequence and 0x28 cannot continue it, so the error names index 1 and one
  // byte. Decryption itself succeeds; the plaintext check is what fails.
  auto not_utf8 = CryptoUtils::encrypt_aes_gcm(zsm::Bytes{0x7B, 0xC3, 0x28, 0x7D}, kKey);
  EXPECT_EQ(error_of(CryptoUtils::decrypt_record(bytes_of(CryptoUtils::bytes_to_url_safe_str(*not_utf8)), kKey)),
            "Cryptography module Error: UTF-8 conversion error: invalid utf-8 sequence of 1 bytes from index 1");
}
