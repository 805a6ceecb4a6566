#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm_test::bytes_of;

TEST(ZsmUtilsTest, UidFirstByteStaysBelow248) {
  for (int i = 0; i < 2000; ++i) {
    const auto uid = zsm::utils::generate_uid_bytes();
    ASSERT_EQ(uid.size(), 16u);
    ASSERT_LT(uid[0], 248);
    const auto text = zsm::crypto::CryptoUtils::bytes_to_url_safe_str(uid);
    ASSERT_NE(text[0], '-');
    ASSERT_NE(text[0], '_');
  }
}

TEST(ZsmUtilsTest, UidDrawsAtMostEightTimesThenClearsTheTopBit) {
  struct Case {
    std::vector<std::uint8_t> first_bytes;  // of the successive draws
    int draws;
    std::uint8_t result;
  };
  const Case cases[] = {
      {{0x00}, 1, 0x00},
      {{0xF7}, 1, 0xF7},
      {{0xF8, 0xFF, 0x10}, 3, 0x10},
      {{0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0x05}, 8, 0x05},
      {{0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x01}, 8, 0x7F},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8}, 8, 0x78},
  };
  for (const auto& c : cases) {
    int count = 0;
    const auto uid = zsm::utils::generate_uid_bytes_from([&] {
      zsm::SecretBytes draw(16, 0xAB);
      draw[0] = c.first_bytes.at(static_cast<std::size_t>(count++));
      return draw;
    });
    EXPECT_EQ(count, c.draws);
    EXPECT_EQ(uid[0], c.result);
    EXPECT_EQ(uid[15], 0xAB);
  }
}

TEST(ZsmUtilsTest, TextConversionsNameTheFirstBadSequence) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* result;  // the text, or the error's display text
  };
  const Case cases[] = {
      {{'o', 'k'}, "ok"},
      {{0xC3, 0xA9}, "\xC3\xA9"},
      {{'a', 0x80}, "Decode Error: invalid utf-8 sequence of 1 bytes from index 1"},
      {{0x9E, 0xE9, 0x65}, "Decode Error: invalid utf-8 sequence of 1 bytes from index 0"},
      {{'a', 'b', 0xE2, 0x82}, "Decode Error: incomplete utf-8 byte sequence from index 2"},
      {{0xE2, 0x82, 'x'}, "Decode Error: invalid utf-8 sequence of 2 bytes from index 0"},
      {{0xF0, 0x9F, 0x98, 'x'}, "Decode Error: invalid utf-8 sequence of 3 bytes from index 0"},
      {{0xED, 0xA0, 0x80}, "Decode Error: invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {{0xC0, 0xAF}, "Decode Error: invalid utf-8 sequence of 1 bytes from index 0"},        // overlong
  };
  for (const auto& c : cases) {
    auto text = zsm::utils::bytes_to_string(c.bytes);
    EXPECT_EQ(text ? *text : text.error().display(), c.result) << zsm_test::to_hex(c.bytes);
  }
  EXPECT_EQ(zsm::utils::bytes_to_string_unpad(bytes_of("name\x04\x04\x04\x04")).value(), "name");
  EXPECT_EQ(zsm::utils::bytes_to_string_unpad(bytes_of("name\x04")).error().display(),
            "Cryptography module Error: Invalid padding bytes");
  EXPECT_EQ(zsm::utils::bytes_to_string_unpad(zsm::Bytes{0x80, 0x01}).error().display(),
            "Decode Error: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(ZsmUtilsTest, JsonToDictGivesNothingAndOneWarningForNonObjects) {
  auto map = zsm::utils::json_to_dict(R"({"b": 1, "a": [true]})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at("a"), nlohmann::json::array({true}));

  for (const char* text : {"[1]", "{\"a\": ", "", "\"text\""}) {
    zsm_test::CapturedLog log("zevrin_secrets_manager_core::utils");
    EXPECT_FALSE(zsm::utils::json_to_dict(text)) << text;
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_TRUE(lines[0].starts_with("JSON decode error: ")) << lines[0];
  }
}

TEST(ZsmUtilsTest, DictToJsonIndentsByTwoAndReportsWriterErrors) {
  zsm::utils::JsonMap map{{"key", "value"}, {"list", nlohmann::json::array({1, 2})}};
  EXPECT_EQ(zsm::utils::dict_to_json(map).value(), "{\n  \"key\": \"value\",\n  \"list\": [\n    1,\n    2\n  ]\n}");
  zsm::utils::JsonMap broken{{"key", std::string("\xFF")}};
  EXPECT_EQ(zsm::utils::dict_to_json(broken).error().kind(), zsm::ZSMRErrorKind::SerializationError);
}
