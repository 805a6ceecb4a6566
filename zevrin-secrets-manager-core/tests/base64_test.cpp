#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::crypto::CryptoUtils;
using zsm_test::to_hex;

namespace {

using Reader = std::function<std::expected<zsm::SecretBytes, zsm::ZSMRError>(std::string_view)>;

struct Case {
  const char* input;
  const char* result;  // hex of the bytes, or the error's display text
};

std::string outcome(const Reader& reader, std::string_view input) {
  auto result = reader(input);
  return result ? to_hex(*result) : result.error().display();
}

void check(const char* reader_name, const Reader& reader, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(outcome(reader, c.input), c.result) << reader_name << "(\"" << c.input << "\")";
}

}  // namespace

TEST(ZsmBase64Test, CryptoUrlSafeReaderTakesBothAlphabetsNoPaddingAndAtLeastEightBytes) {
  check("CryptoUtils::url_safe_str_to_bytes", CryptoUtils::url_safe_str_to_bytes,
        {
            {"AAAAAAAAAA", "Decoded byte array is too short"},  // 10 characters, 7 bytes
            {"AAAAAAAAAAE", "0000000000000001"},                // 11 characters, 8 bytes
            {"-_-_-_-_-_-_", "fbffbffbffbffbffbf"},
            {"+/+/+/+/+/+/", "fbffbffbffbffbffbf"},
            {"AAAAAAAAAAE=", "Decode Error: Invalid padding"},
            {"AAAAAAAAAAAA====", "Decode Error: Invalid symbol 61, offset 12."},
            {"AAAAAAA=AAAA", "Decode Error: Invalid symbol 61, offset 7."},
            {"AAAAAAAAAAF", "Decode Error: Invalid last symbol 70, offset 10."},
            {"AAAAAAAAA", "Decode Error: Invalid input length: 9"},
            {"AAAA AAAAAAA", "Decode Error: Invalid symbol 32, offset 4."},
            {"AAAAAAAAAAAA\n", "Decode Error: Invalid symbol 10, offset 12."},
            {"", "Decoded byte array is too short"},
        });
}

TEST(ZsmBase64Test, PaddedReaderTakesBothAlphabetsAndRequiresCanonicalPadding) {
  // The reader of ciphertexts differs only in not wiping its buffer.
  const Reader public_reader = [](std::string_view text) -> std::expected<zsm::SecretBytes, zsm::ZSMRError> {
    auto bytes = zsm::utils::base64_to_public_bytes(text);
    if (!bytes) return std::unexpected(bytes.error());
    return zsm::to_secret_bytes(*bytes);
  };
  for (const auto& [name, reader] :
       {std::pair<const char*, Reader>{"utils::base64_to_bytes", zsm::utils::base64_to_bytes},
        std::pair<const char*, Reader>{"utils::base64_to_public_bytes", public_reader}})
    check(name, reader,
          {
              {"SGVsbG8sIHdvcmxkIQ==", "48656c6c6f2c20776f726c6421"},
              {"SGVsbG8sIHdvcmxkIQ", "Decode Error: Invalid padding"},
              {"/w==", "ff"},
              {"_w==", "ff"},
              {"AQID", "010203"},
              {"AA==", "00"},
              {"", ""},
              {"AA=", "Decode Error: Invalid padding"},
              {"A===", "Decode Error: Invalid symbol 61, offset 1."},
              {"AB==", "Decode Error: Invalid last symbol 66, offset 1."},
              {"AQID\n", "Decode Error: Invalid symbol 10, offset 4."},
          });
}

TEST(ZsmBase64Test, PlainUrlSafeReaderMapsNothingAndHasNoMinimum) {
  check("utils::url_safe_str_to_bytes", zsm::utils::url_safe_str_to_bytes,
        {
            {"AQID", "010203"},
            {"AQ", "01"},
            {"_w", "ff"},
            {"+w", "Decode Error: Invalid symbol 43, offset 0."},
            {"_w==", "Decode Error: Invalid padding"},
            {"", ""},
        });
}

TEST(ZsmBase64Test, TrimmingReaderDropsTrailingPaddingFirst) {
  check("CryptoUtils::url_safe_str_to_bytes_trim_padding", CryptoUtils::url_safe_str_to_bytes_trim_padding,
        {
            {"AAAAAAAAAAE=", "0000000000000001"},
            {"AAAAAAAAAAE", "0000000000000001"},
            {"AAAAAAAAAAAA====", "000000000000000000"},
            {"AAAAAAAAAA==", "Decoded byte array is too short"},
            {"AAAA=AAAAAAA", "Decode Error: Invalid symbol 61, offset 4."},
        });
}

TEST(ZsmBase64Test, WritersAndIntegers) {
  EXPECT_EQ(CryptoUtils::bytes_to_url_safe_str(zsm::Bytes{0xFF}), "_w");
  EXPECT_EQ(CryptoUtils::bytes_to_url_safe_str(zsm::Bytes{0xFB, 0xFF}), "-_8");
  EXPECT_EQ(CryptoUtils::bytes_to_url_safe_str(zsm::Bytes{}), "");
  EXPECT_EQ(zsm::utils::bytes_to_base64(zsm::Bytes{0xFB, 0xFF}), "+/8=");

  EXPECT_EQ(CryptoUtils::bytes_to_int(zsm::Bytes{0x01, 0x00})->to_string(), "256");
  EXPECT_EQ(CryptoUtils::bytes_to_int(zsm::Bytes{0x00, 0x00, 0x01, 0x00})->to_string(), "256");
  EXPECT_EQ(CryptoUtils::bytes_to_int(zsm::Bytes(9, 0xFF))->to_string(), "4722366482869645213695");
  EXPECT_EQ(CryptoUtils::bytes_to_int(zsm::Bytes{}).error().display(), "Insufficient bytes in input: Input is empty");
}

TEST(ZsmBase64Test, IntegerFromTextNeedsEightBytes) {
  EXPECT_EQ(CryptoUtils::url_safe_str_to_int("AAAAAAAAAQA")->to_string(), "256");
  EXPECT_EQ(CryptoUtils::url_safe_str_to_int("AQA").error(), zsm::ZSMRError(zsm::ZSMRErrorKind::DecodedBytesTooShort));
}
