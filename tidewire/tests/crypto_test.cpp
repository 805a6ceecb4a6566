/*
 * Checks the key derivation, AES and hex helpers of crypto:: against fixed answers, sizes and
 * exact error texts. Helpers that can fail return a result holding either the value or an error,
 * which is read through error(). Keys, salts and data are built inside each test, so no state
 * passes between tests. Byte comparisons go through hex, whose digits are lowercase, unlike the
 * uppercase ones of crypto::to_hex.
 */
#include <gtest/gtest.h>

#include "peer_fixture.hpp"
#include "tidewire/crypto.hpp"
#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

using testing::hex;

TEST(TidewireCryptoTest, Pbkdf2HmacSha512KnownAnswers) {
  struct Case {
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    std::string expected;
  };
  const Case cases[] = {
      {"password", "salt", 1,
       "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943c08f050235d7d68b1da"
       "55e63f73b60a57fce"},
      {"password", "salt", 2,
       "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53cf76cab2868a39b9f7840edce4fef5a82be67335c77a606"
       "8e04112754f27ccf4e"},
      {"password", "salt", 4096,
       "d197b1b33db0143e018b12f3d1d1479e6cdebdcc97c5c0f87f6902e072f457b5143f30602641b3d55cd335988cb36b84376060ecd532e0"
       "39b742a239434af2d5"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "8c0511f4c6e597c6ac6315d8f0362e225f3c501495ba23b868c005174dc4ee71115b59f9e60cd9532fa33e0f75aefe30225c583a186cd8"
       "2bd4daea9724a3d3b8"},
  };
  for (const auto& c : cases) {
    // 64 bytes is one whole SHA-512 output, so a single PBKDF2 block is derived and each expected
    // string has 128 digits.
    auto key = crypto::pbkdf2_derive(as_bytes(c.password), as_bytes(c.salt), c.iterations, 64);
    ASSERT_TRUE(key);
    EXPECT_EQ(hex(key->view()), c.expected) << c.password << " " << c.iterations;
  }
  // Zero iterations would derive nothing, so it is refused as a protocol error.
  EXPECT_TRUE(crypto::pbkdf2_derive(as_bytes("p"), as_bytes("s"), 0, 32).error().is<errors::Protocol>());
}

TEST(TidewireCryptoTest, AesPaddingAndLengths) {
  const Bytes key24(24, 7);
  const Bytes key32(32, 9);
  // Pairs of plaintext and ciphertext size. Padding adds 1 to 16 bytes, so a whole number of
  // blocks still grows by one: 16 becomes 32, 0 becomes 16, and 20 becomes 32.
  for (auto [in, out] : {std::pair{16, 32}, {48, 64}, {0, 16}, {20, 32}}) {
    auto c = crypto::encrypt_cbc_192(key24, Bytes(static_cast<std::size_t>(in), 1));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->size(), static_cast<std::size_t>(out)) << in;
    auto back = crypto::decrypt_cbc_192(key24, *c);
    ASSERT_TRUE(back);
    // The last plaintext byte is the pad length, for example 32 - 20 = 12. A caller has to strip
    // the padding itself.
    EXPECT_EQ(back->view().back(), out - in) << "PKCS#7 padding stays in the plaintext";
  }

  const Bytes twenty(20, 0xAB);
  // With false the last block is filled with zeros: 20 bytes gain 12, which are the 24 zero digits
  // expected below.
  auto zero_filled = crypto::encrypt_cbc_256_internal(key32, twenty, false);
  ASSERT_TRUE(zero_filled);
  ASSERT_EQ(zero_filled->size(), 32u);
  auto plain = crypto::decrypt_cbc_256(key32, *zero_filled);
  ASSERT_TRUE(plain);
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "ab";
  EXPECT_EQ(hex(plain->view()), expected + std::string(24, '0'));
  // Zero filling adds nothing to whole blocks, while PKCS#7 appends a full extra block to the same
  // 32 bytes.
  EXPECT_EQ(crypto::encrypt_cbc_256_internal(key32, Bytes(32, 1), false)->size(), 32u);
  EXPECT_EQ(crypto::encrypt_cbc_256_internal(key32, Bytes(32, 1), true)->size(), 48u);

  // Zero is a multiple of 16, yet an empty ciphertext is still refused.
  EXPECT_EQ(crypto::decrypt_cbc_256(key32, Bytes()).error().message(),
            "protocol error: Ciphertext length must be a multiple of 16 bytes, got 0");
  // Both arguments are wrong here, and the message shows that the key length is checked before the
  // ciphertext length.
  EXPECT_EQ(crypto::decrypt_cbc_256(Bytes(16, 0), Bytes(5, 0)).error().message(),
            "protocol error: AES-256 key must be 32 bytes, got 16");
  EXPECT_EQ(crypto::encrypt_cbc_192(key32, Bytes(16, 0)).error().message(),
            "protocol error: AES-192 key must be 24 bytes, got 32");
}

TEST(TidewireCryptoTest, PasswordHashesAndComboKeys) {
  const Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const SecretBytes hash = crypto::generate_11g_password_hash(as_bytes("tiger"), salt);
  ASSERT_EQ(hash.size(), 24u);
  // The hash is 20 bytes followed by four zero bytes, which brings it to the 24 bytes that an
  // AES-192 key needs.
  EXPECT_EQ(hex(hash.view().subspan(20)), "00000000");

  auto key12 = crypto::generate_12c_password_key(as_bytes("tiger"), salt, 10);
  auto hash12 = crypto::generate_12c_password_hash(as_bytes("tiger"), salt, 10);
  ASSERT_TRUE(key12 && hash12);
  EXPECT_EQ(key12->size(), 64u);
  EXPECT_EQ(hash12->size(), 32u);

  EXPECT_EQ(crypto::generate_11g_combo_key(Bytes(48, 1), Bytes(48, 2))->size(), 24u);
  EXPECT_EQ(crypto::generate_11g_combo_key(Bytes(32, 1), Bytes(32, 2)).error().message(),
            "protocol error: 11g session key parts must hold at least 40 bytes, got 32 from the server and 32 from the "
            "client");
  // Each part must reach the minimum by itself: 32 bytes from the server do not make up for 16
  // from the client.
  EXPECT_EQ(crypto::generate_12c_combo_key(Bytes(32, 1), Bytes(16, 2), salt, 3).error().message(),
            "protocol error: 12c session key parts must hold at least 32 bytes, got 32 from the server and 16 from the "
            "client");
  EXPECT_EQ(crypto::generate_12c_combo_key(Bytes(32, 1), Bytes(32, 2), salt, 3)->size(), 32u);
  // Two calls must give different parts; with 16 random bytes an accidental match is practically
  // impossible.
  EXPECT_NE(hex(crypto::generate_session_key_part(16).view()), hex(crypto::generate_session_key_part(16).view()));
}

TEST(TidewireCryptoTest, Hex) {
  EXPECT_EQ(crypto::to_hex(Bytes{0x00, 0xAB, 0x7F}), "00AB7F");
  EXPECT_EQ(crypto::from_hex("00ab7F").value(), (Bytes{0x00, 0xAB, 0x7F}));
  EXPECT_EQ(crypto::from_hex("abc").error(), "odd number of digits");
  // Positions count from zero, so the second character is at position 1.
  EXPECT_EQ(crypto::from_hex("0g").error(), "invalid character 'g' at position 1");
}

}  // namespace
}  // namespace tidewire
