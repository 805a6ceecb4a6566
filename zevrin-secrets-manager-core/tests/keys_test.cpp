/*
 * These tests pin down P-256 signing, key loading and sealing to a public key, mostly against
 * fixed inputs and exact error texts. Signatures are compared with published RFC 6979 vectors, and
 * validation is fed damaged input to see which stage refuses it. Random draws are replaced by a
 * scripted queue where a test must control which scalar is picked, and the resulting public point
 * shows which one was used. Envelopes are opened again with the recipient's key and tried with a
 * stranger's. Keys travel as PKCS#8 DER in base64, so the loading tests cover each layer of that
 * wrapping.
 */
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "crypto/keys.hpp"
#include "test_support.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::crypto::CryptoUtils;
using zsm_test::bytes_of;
using zsm_test::from_hex;
using zsm_test::to_hex;

namespace {

// The P-256 key of RFC 6979 A.2.5.
constexpr char kRfcScalar[] = "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// Uncompressed form: the tag 04, then x and y of 32 bytes each, 65 bytes in all. It belongs to
// kRfcScalar, so seeing it in an output proves that this scalar was used.
constexpr char kRfcPublic[] =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
    "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299";
// The group order, the smallest value too large for a private scalar; valid ones run from 1 to one
// less than this.
constexpr char kOrder[] = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Dereferenced without a check, which relies on kRfcScalar lying inside the valid range.
zsm::crypto::PrivateKey rfc_key() { return *zsm::crypto::PrivateKey::from_scalar(from_hex(kRfcScalar)); }

// A DER signature (r, s both 32 bytes and without sign padding aside) to hex r || s.
std::string r_and_s(const zsm::Bytes& der) {
  // SEQUENCE { INTEGER r, INTEGER s }
  std::size_t at = 2;
  // The walk starts past the SEQUENCE tag and its length, which is a single byte because a P-256
  // signature stays far below 128 bytes.
  std::string out;
  for (int i = 0; i < 2; ++i) {
    const std::size_t len = der[at + 1];
    std::size_t start = at + 2;
    std::size_t n = len;
    // DER puts a zero byte before an integer whose top bit is set, so r = efd4... is stored in 33
    // bytes. Skipping one byte from the front leaves the 32 that the vectors list.
    while (n > 32) {
      ++start;
      --n;
    }
    // DER also drops leading zero bytes, so a shorter integer is filled up on the left: 31 bytes
    // get two zero digits, keeping r and s at 64 digits each.
    out += std::string(2 * (32 - n), '0') + to_hex(std::span(der).subspan(start, n));
    // Steps over tag, length and content to the next integer: with a 33-byte r, from 2 to 37.
    at += 2 + len;
  }
  return out;
}

// Hands out the queued values in order and counts the calls. Both arguments are captured by
// reference, so they must outlive the returned function, and the queue must hold a value for every
// draw, since front() on an empty deque is undefined.
zsm::crypto::detail::Draw scripted(std::deque<zsm::SecretBytes>& draws, int& count) {
  return [&draws, &count] {
    ++count;
    auto next = draws.front();
    draws.pop_front();
    return next;
  };
}

zsm::SecretBytes secret(const std::string& hex) { return zsm::to_secret_bytes(from_hex(hex)); }

}  // namespace

// Exact equality is possible only because the nonce is derived from key and message. The message
// goes in unhashed, so hashing is part of sign_data.
TEST(ZsmSignatureTest, MatchesTheDeterministicVectorsOfRfc6979) {
  struct Case {
    const char* message;
    const char* r_s;
  };
  const Case cases[] = {
      {"sample",
       "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"test",
       "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  for (const auto& c : cases) {
    auto signature = CryptoUtils::sign_data(bytes_of(c.message), rfc_key());
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(r_and_s(*signature), c.r_s) << c.message;
  }
}

TEST(ZsmSignatureTest, SameKeyAndMessageSignAlikeAndAChangedByteFailsVerification) {
  const auto key = rfc_key();
  const auto message = bytes_of("encrypted transmission key || encrypted payload");
  auto first = CryptoUtils::sign_data(message, key);
  auto second = CryptoUtils::sign_data(message, key);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // The longest encoding is 2 header bytes plus two integers of 2 + 33 bytes, which makes 72.
  EXPECT_LE(first->size(), 72u);
  EXPECT_TRUE(CryptoUtils::validate_signature(message, *first, key.public_point()).value_or(false));

  auto changed = message;
  changed[5] ^= 0x01;
  auto refused = CryptoUtils::validate_signature(changed, *first, key.public_point());
  // A signature that does not match comes back as an error, not as a value of false;
  // value_or(false) above folds both into one failure.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Cryptography module Error: Failed to verify signature: signature error");
}

TEST(ZsmSignatureTest, ValidationNamesWhatWasWrong) {
  const auto key = rfc_key();
  const auto message = bytes_of("m");
  auto signature = *CryptoUtils::sign_data(message, key);
  const std::string prefix = "Cryptography module Error: ";

  auto bad_point = key.public_point();
  bad_point[64] ^= 0x01;  // off the curve
  EXPECT_EQ(CryptoUtils::validate_signature(message, signature, bad_point).error().display(),
            prefix + "Failed to load public key from sec1 bytes: signature error");
  // Without its tag byte the point is 64 bytes long and is refused while loading, before the
  // signature matters.
  EXPECT_EQ(
      CryptoUtils::validate_signature(message, signature, std::span(key.public_point()).subspan(1)).error().display(),
      prefix + "Failed to load public key from sec1 bytes: signature error");

  // Empty input, a SEQUENCE with no integers and a signature cut by one byte all have to fail in
  // parsing, not in verification.
  for (auto broken : {zsm::Bytes{}, zsm::Bytes{0x30, 0x00}, zsm::Bytes(signature.begin(), signature.end() - 1)}) {
    EXPECT_EQ(CryptoUtils::validate_signature(message, broken, key.public_point()).error().display(),
              prefix + "Failed to parse signature from der while verification: signature error");
  }
  // The signature itself is complete here; the extra byte alone makes it unparsable.
  auto trailing = signature;
  trailing.push_back(0);
  EXPECT_EQ(CryptoUtils::validate_signature(message, trailing, key.public_point()).error().display(),
            prefix + "Failed to parse signature from der while verification: signature error");

  // Point and signature are both well formed, so only the final verification can fail.
  auto other = *CryptoUtils::generate_private_key_ecc();
  EXPECT_EQ(CryptoUtils::validate_signature(message, signature, other.public_point()).error().display(),
            prefix + "Failed to verify signature: signature error");
}

TEST(ZsmKeysTest, ScalarsOutsideTheGroupAreDrawnAgain) {
  const std::string order = kOrder;
  // Zero, the order itself and a value above it are each passed over, so the fourth draw becomes
  // the key.
  std::deque<zsm::SecretBytes> draws{secret(std::string(64, '0')), secret(order), secret(std::string(64, 'f')),
                                     secret(kRfcScalar)};
  int count = 0;
  auto key = zsm::crypto::detail::private_key_from_draws(scripted(draws, count));
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(count, 4);
  EXPECT_EQ(to_hex(key->scalar()), kRfcScalar);
  EXPECT_EQ(to_hex(key->public_point()), kRfcPublic);

  // The ephemeral scalar of an envelope follows the same rule.
  std::deque<zsm::SecretBytes> ephemeral{secret(order), secret(kRfcScalar)};
  // The counter is shared by reference with the scripted source and would otherwise go on from 4.
  count = 0;
  auto recipient = *CryptoUtils::generate_private_key_ecc();
  auto sealed =
      zsm::crypto::detail::public_encrypt_with(bytes_of("k"), recipient.public_point(), scripted(ephemeral, count));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(count, 2);
  // An envelope begins with the ephemeral public point, so the scalar accepted on the second draw
  // can be recognised there.
  EXPECT_EQ(to_hex(std::span(*sealed).first(65)), kRfcPublic);

  const std::string prefix = "Cryptography module Error: Failed to create SigningKey from bytes: signature error";
  // Given directly, an out-of-range scalar is an error; there is no other draw to fall back on.
  EXPECT_EQ(zsm::crypto::PrivateKey::from_scalar(from_hex(order)).error().display(), prefix);
  EXPECT_EQ(zsm::crypto::PrivateKey::from_scalar(zsm::Bytes(32, 0)).error().display(), prefix);
}

TEST(ZsmKeysTest, PublicEnvelopeSealsToTheRecipientOnly) {
  auto recipient = *CryptoUtils::generate_private_key_ecc();
  const auto transmission_key = CryptoUtils::generate_random_bytes(32);
  auto sealed = CryptoUtils::public_encrypt(transmission_key, recipient.public_point());
  ASSERT_TRUE(sealed) << sealed.error();
  // 65 bytes of point, 28 of fixed overhead and the 32 of the key; an empty plaintext therefore
  // gives 93.
  EXPECT_EQ(sealed->size(), 125u);
  EXPECT_EQ((*sealed)[0], 0x04);
  auto opened = zsm_test::open_sealed(recipient, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, to_hex(transmission_key));
  EXPECT_FALSE(zsm_test::open_sealed(*CryptoUtils::generate_private_key_ecc(), *sealed));
  EXPECT_EQ(CryptoUtils::public_encrypt(zsm::Bytes{}, recipient.public_point())->size(), 93u);
}

// Seals to a point used often take another multiplication path after a
// number of uses, fewer for the service's key; every seal before and after
// must open for the recipient.
TEST(ZsmKeysTest, RepeatedSealsToOnePointOpenForItsRecipient) {
  using Seal = std::expected<zsm::Bytes, zsm::ZSMRError> (*)(zsm::ByteView, zsm::ByteView);
  // Each count runs 24 seals past its threshold constant, so the loop covers both sides of the
  // switch.
  const struct {
    const char* name;
    Seal seal;
    int seals;
  } cases[] = {
      {"any point", &CryptoUtils::public_encrypt, zsm::crypto::detail::kSealsBeforeTable + 24},
      {"the service's key", &CryptoUtils::public_encrypt_on_every_request,
       zsm::crypto::detail::kRequestSealsBeforeTable + 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recipient for each case means a point with no earlier seals.
    auto recipient = *CryptoUtils::generate_private_key_ecc();
    const auto other = *CryptoUtils::generate_private_key_ecc();
    std::set<zsm::Bytes> ephemerals;
    for (int i = 0; i < c.seals; ++i) {
      const auto key = CryptoUtils::generate_random_bytes(32);
      auto sealed = c.seal(key, recipient.public_point());
      ASSERT_TRUE(sealed) << i << ": " << sealed.error();
      EXPECT_EQ(zsm_test::open_sealed(recipient, *sealed), to_hex(key)) << i;
      EXPECT_FALSE(zsm_test::open_sealed(other, *sealed)) << i;
      // The leading 65 bytes are the ephemeral point. A repeated one would leave the set smaller
      // than the number of seals, so the size check below proves each seal drew its own.
      ephemerals.emplace(sealed->begin(), sealed->begin() + 65);
    }
    EXPECT_EQ(ephemerals.size(), static_cast<std::size_t>(c.seals));
  }
}

TEST(ZsmKeysTest, PublicEnvelopeRefusesWhatIsNotAPoint) {
  const auto point = rfc_key().public_point();
  auto off_curve = point;
  off_curve[64] ^= 0x01;
  const zsm::Bytes cases[] = {
      zsm::Bytes(point.begin() + 1, point.end()),  // 64 bytes without the 0x04 tag
      off_curve,
      zsm::Bytes{0x00},
      zsm::Bytes{},
      zsm::Bytes(65, 0x04),
  };
  // The last case has the right length and tag, so only its coordinates can give it away. All
  // cases share one message, hence the hex of the input in the failure text.
  for (const auto& key : cases) {
    EXPECT_EQ(CryptoUtils::public_encrypt(bytes_of("k"), key).error().display(),
              "Cryptography module Error: Invalid server public key!")
        << to_hex(key);
  }
}

TEST(ZsmKeysTest, Pkcs8KeysRoundTripAndAreCheckedOnTheWayIn) {
  auto der = CryptoUtils::generate_private_key_der();
  ASSERT_TRUE(der) << der.error();
  const auto text = zsm::utils::bytes_to_base64(*der);
  auto point = CryptoUtils::extract_public_key_bytes(text);
  ASSERT_TRUE(point) << point.error();
  EXPECT_EQ(point->size(), 65u);
  EXPECT_EQ((*point)[0], 0x04);
  auto key = CryptoUtils::der_base64_private_key_to_private_key(text);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->public_point(), *point);
  auto signature = CryptoUtils::sign_data(bytes_of("m"), *key);
  EXPECT_TRUE(CryptoUtils::validate_signature(bytes_of("m"), *signature, *point).value_or(false));

  // python-ecdsa's PKCS#8 form of the RFC 6979 key.
  const auto reference = zsm::utils::bytes_to_base64(
      from_hex("308187020101301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420" + std::string(kRfcScalar) +
               "a14403420004" + std::string(kRfcPublic).substr(2)));
  // The literal before the point already ends in its 04 tag, so substr(2) removes the tag from
  // kRfcPublic to avoid writing it twice.
  EXPECT_EQ(to_hex(*CryptoUtils::extract_public_key_bytes(reference)), kRfcPublic);
  // A public point that is not the scalar's own is refused.
  auto mismatched = from_hex("308187020101301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420" +
                             std::string(kRfcScalar) + "a144034200" + to_hex(point.value()));
  // The structure is valid and the scalar is the RFC one, but the embedded point comes from the
  // key generated above.
  EXPECT_EQ(
      CryptoUtils::der_base64_private_key_to_private_key(zsm::utils::bytes_to_base64(mismatched)).error().display(),
      "Cryptography module Error: Failed to convert DER to SecretKey: public key does not belong to the private key");

  auto trailing = *der;
  trailing.push_back(0);
  EXPECT_EQ(CryptoUtils::extract_public_key_bytes(zsm::utils::bytes_to_base64(trailing)).error().display(),
            "Cryptography module Error: Failed to load private key: trailing data after PKCS#8 PrivateKeyInfo");
  // Well-formed PKCS#8 for another algorithm must be reported as the wrong kind of key, not as
  // malformed.
  const auto ed25519 = from_hex("302e020100300506032b657004220420" + std::string(64, '1'));
  EXPECT_EQ(CryptoUtils::extract_public_key_bytes(zsm::utils::bytes_to_base64(ed25519)).error().display(),
            "Cryptography module Error: Failed to load private key: not a P-256 elliptic-curve key");
  // "AAAA" is valid base64 for three zero bytes, so the failure comes from the DER layer; "AAA"
  // below already fails in base64.
  EXPECT_EQ(CryptoUtils::extract_public_key_bytes("AAAA").error().display(),
            "Cryptography module Error: Failed to load private key: malformed PKCS#8 PrivateKeyInfo");
  // A base64 error passes through unchanged.
  EXPECT_EQ(CryptoUtils::der_base64_private_key_to_private_key("AAA").error().display(),
            "Decode Error: Invalid padding");
}
