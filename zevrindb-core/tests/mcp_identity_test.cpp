/*
 * Checks that the name and version a client gives for itself are either cleaned into showable text
 * or refused with an exact message. Tables of raw input go through sanitize_client_identity, and
 * message_of turns a refusal into text, so the kind of error and its wording are compared
 * together. Two limits apply at different stages: bytes are counted on the raw input, characters
 * on the cleaned text.
 */
#include <string>

#include <gtest/gtest.h>

#include "zevrindb/core/mcp_identity.hpp"

namespace zevrindb::core {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// An error of another kind gives a text that begins with "wrong kind: " and so matches no expected
// message. The comparison then fails and shows what came instead.
std::string message_of(const ZevrinDbError& error) {
  const auto* invalid = error.get_if<errors::McpInvalidClientIdentity>();
  return invalid ? invalid->message : "wrong kind: " + error.debug();
}

TEST(McpIdentityTest, CleansNames) {
  const std::string heart = "\xE2\x9D\xA4";
  const std::string zwj = "\xE2\x80\x8D";
  const std::string man = "\xF0\x9F\x91\xA8", woman = "\xF0\x9F\x91\xA9", girl = "\xF0\x9F\x91\xA7";
  struct Case {
    std::string raw;
    std::string cleaned;
  };
  // A run of blanks, tabs or line breaks becomes one space, and is dropped at either end.
  // Invisible characters vanish without leaving a space, and blanks that meet once one is gone
  // still merge: blank, U+200B, blank gives one space.
  const Case cases[] = {
      {"  Claude\tCode  ", "Claude Code"},
      {"\tCursor", "Cursor"},
      {"a\nb\r\nc", "a b c"},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       "a b c"},  // NBSP, U+3000
      {"a\xE2\x80\x8B"
       "b",
       "ab"},                                                // zero-width space between letters
      {"a \xE2\x80\x8B b", "a b"},                           // ...and between two blanks
      {"x" + heart + "\xEF\xB8\x8F", "x" + heart},           // VS16 dropped
      {man + zwj + woman + zwj + girl, man + woman + girl},  // joiners dropped
      {"\xE2\x80\xAE"
       "evil\xE2\x80\xAC",
       "evil"},  // bidirectional controls
      {"a\x01\x7F"
       "b\xEE\x80\x80"
       "c",
       "abc"},                       // control, DEL, private use
      {"ok\xF3\xA0\x84\x80", "ok"},  // U+E0100 variation selector
      {"e\xCC\x81", "e\xCC\x81"},    // combining mark kept
      {"bad\xFF"
       "byte",
       "bad\xEF\xBF\xBD"
       "byte"},  // not UTF-8: U+FFFD
  };
  for (const Case& c : cases) {
    const auto cleaned = sanitize_client_identity(c.raw, "1.0");
    ASSERT_TRUE(cleaned) << c.raw << ": " << message_of(cleaned.error());
    EXPECT_EQ(cleaned->client_name, c.cleaned) << c.raw;
    EXPECT_EQ(cleaned->client_version, "1.0");
  }
}

TEST(McpIdentityTest, RefusesWhatCannotBeShown) {
  struct Case {
    std::string name;
    std::string version;
    std::string message;
  };
  // Two code points in three bytes, seen as one character. 41 copies are 123 bytes, far below 512,
  // so only the limit of 40 characters can refuse them.
  const std::string e_acute = "e\xCC\x81";
  // The fourth row holds the fillers U+3164, U+115F and U+FFA0 and the blank braille pattern
  // U+2800. They are not white space, yet they draw nothing, so a name made of them counts as
  // empty.
  const Case cases[] = {
      {"", "1", "client_name must contain visible characters"},
      {" \t  ", "1", "client_name must contain visible characters"},
      {"\xE2\x80\x8B\xE2\x80\x8B", "1", "client_name must contain visible characters"},
      {"\xE3\x85\xA4\xE1\x85\x9F \xEF\xBE\xA0\xE2\xA0\x80", "1", "client_name must contain visible characters"},
      {std::string(513, 'a'), "1", "client_name exceeds 512 bytes"},
      {std::string(512, ' ') + "a", "1", "client_name exceeds 512 bytes"},  // would clean to one letter
      {std::string(41, 'a'), "1", "client_name exceeds 40 characters"},
      {repeat(e_acute, 41), "1", "client_name exceeds 40 characters"},
      {"n", std::string(513, '1'), "client_version exceeds 512 bytes"},
      {"n", std::string(21, '1'), "client_version exceeds 20 characters"},
      // The name fails first; the version is not looked at.
      {std::string(41, 'a'), std::string(600, '1'), "client_name exceeds 40 characters"},
  };
  for (const Case& c : cases) {
    const auto cleaned = sanitize_client_identity(c.name, c.version);
    ASSERT_FALSE(cleaned) << c.name;
    EXPECT_EQ(message_of(cleaned.error()), c.message) << c.name;
  }
}

TEST(McpIdentityTest, CountsUserPerceivedCharacters) {
  const std::string e_acute = "e\xCC\x81";
  // Eight bytes and two code points that show as one character, so 40 copies pass with 80 code
  // points and 320 bytes.
  const std::string thumbs_dark = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBF";  // with skin-tone modifier
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(40, 'a'), true},     {repeat(e_acute, 30), true},  // 60 code points, 30 characters
      {repeat(e_acute, 40), true},      {repeat(thumbs_dark, 40), true},
      {repeat(thumbs_dark, 41), false}, {std::string(510, ' ') + "ab", true},  // 512 raw bytes clean to two letters
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_client_identity(c.name, "").has_value(), c.accepted) << c.name;

  // A version may clean to nothing, where a name may not.
  const auto empty_version = sanitize_client_identity("Zed", " \xE2\x80\x8B ");
  ASSERT_TRUE(empty_version);
  EXPECT_EQ(empty_version->client_version, "");
  // The limit is inclusive: exactly 20 characters pass.
  EXPECT_EQ(sanitize_identity_field(std::string(20, '9'), "client_version", 20), std::string(20, '9'));
  // The function for a single field accepts empty text even under the name's label, so the refusal
  // of an empty name belongs to sanitize_client_identity.
  EXPECT_EQ(sanitize_identity_field("", "client_name", 40), "");
}

}  // namespace
}  // namespace zevrindb::core
