/*
 * Pins down the texts, names and comparison rules of the error type, and how JSON library
 * exceptions turn into it. A table with one row per error kind drives the check of names and
 * display texts; the kinds that carry a path are built and checked separately. The JSON part runs
 * text through a small type of its own, so that syntax errors and wrongly shaped documents both
 * arise from real parsing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/custom_error.hpp"
#include "zevrin_secrets_manager_core/json_error.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::ZSMRError;
using Kind = zsm::ZSMRErrorKind;

namespace {

struct DisplayCase {
  Kind kind;
  const char* name;
  // Null for the three kinds that are built from a path and a system error; a plain message can't
  // produce their text.
  const char* display;  // of the message "m"
};

// Every kind, in declared order, with its display of the message "m".
const DisplayCase kDisplays[] = {
    {Kind::InvalidBase64, "InvalidBase64", "Invalid Base64 encoding"},
    {Kind::DecodedBytesTooShort, "DecodedBytesTooShort", "Decoded byte array is too short"},
    {Kind::NotImplemented, "NotImplemented", "Not implemented functionality: m"},
    {Kind::InvalidLength, "InvalidLength", "Invalid length: m"},
    {Kind::InsufficientBytes, "InsufficientBytes", "Insufficient bytes in input: m"},
    {Kind::CacheSaveError, "CacheSaveError", "Save Error: m"},
    {Kind::CacheRetrieveError, "CacheRetrieveError", "Retrieve Error: m"},
    {Kind::CachePurgeError, "CachePurgeError", "Purge Error: m"},
    {Kind::SecretManagerCreationError, "SecretManagerCreationError", "Secret manager creation Error: m"},
    {Kind::StorageError, "StorageError", "Storage Error: m"},
    {Kind::DirectoryCreationError, "DirectoryCreationError", nullptr},
    {Kind::FileCreationError, "FileCreationError", nullptr},
    {Kind::FileWriteError, "FileWriteError", nullptr},
    {Kind::SerializationError, "SerializationError", "JSON serialization/deserialization failed: m"},
    {Kind::DeserializationError, "DeserializationError", "Deserialization Error: m"},
    {Kind::HTTPError, "HTTPError", "Error sending or receiving data from zevrin servers. Exact message includes : m"},
    {Kind::DataConversionError, "DataConversionError", "Data Conversion Error: m"},
    {Kind::CustomError, "CustomError", "m"},
    {Kind::DecodeError, "DecodeError", "Decode Error: m"},
    {Kind::StringConversionError, "StringConversionError", "String Conversion Error: m"},
    {Kind::CryptoError, "CryptoError", "Cryptography module Error: m"},
    {Kind::RecordDataError, "RecordDataError", "Record data error: m"},
    {Kind::InvalidPayloadError, "InvalidPayloadError", "payload doesn't belong to any of these types: m"},
    {Kind::IOError, "IOError", "IO Error: m"},
    {Kind::PathError, "PathError", "Path Error: m"},
    {Kind::KeyNotFoundError, "KeyNotFoundError", "Key not found: m"},
    {Kind::FileError, "FileError", "File Error: m"},
    {Kind::PasswordCreationError, "PasswordCreationError", "Password creation Error: m"},
    {Kind::TOTPError, "TOTPError", "TOTP Error: m"},
    {Kind::NotationError, "NotationError", "Notation Error: m"},
    {Kind::RecordNotFoundError, "RecordNotFoundError", "Record not found: m"},
    {Kind::FieldNotFoundError, "FieldNotFoundError", "Field not found: m"},
    {Kind::AuthenticationError, "AuthenticationError", "Authentication failed: m"},
    {Kind::InvalidTokenError, "InvalidTokenError", "Invalid token: m"},
    {Kind::TransactionError, "TransactionError", "Transaction error: m"},
    {Kind::ConfigurationError, "ConfigurationError", "Configuration error: m"},
};

}  // namespace

TEST(ZsmErrorTest, EveryKindDisplaysItsPrefixAndIsNamedInOrder) {
  // A new kind without a row here fails at once. This also has to come before the loop, which
  // relies on rows and kinds matching one to one.
  ASSERT_EQ(std::size(kDisplays), zsm::custom_error::kZSMRErrorKindCount);
  for (std::size_t i = 0; i < std::size(kDisplays); ++i) {
    const auto& c = kDisplays[i];
    SCOPED_TRACE(c.name);
    // The row number must equal the enumerator's value, StorageError being 9 for example, so
    // inserting a kind in the middle means inserting its row at the same place.
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i);
    EXPECT_EQ(zsm::custom_error::variant_name(c.kind), c.name);
    if (c.display != nullptr) {
      // InvalidBase64 and DecodedBytesTooShort expect a text without "m": they accept a message
      // but leave it out of the display.
      EXPECT_EQ(ZSMRError(c.kind, "m").display(), c.display);
    }
  }
}

TEST(ZsmErrorTest, FileKindsShowPathAndOperatingSystemError) {
  // The portable condition becomes the system's own number and wording in the output, here 13 and
  // "Permission denied", so the expected strings hold for Linux.
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const auto error = ZSMRError::with_path(Kind::FileWriteError, "/etc/zsm/config.json", denied);
  EXPECT_EQ(error.display(), "File Write failed: /etc/zsm/config.json: Permission denied (os error 13)");
  // The debug form quotes the path and shows the system error as a structure, whereas the display
  // form joins both with colons.
  EXPECT_EQ(error.debug(), "FileWriteError(\"/etc/zsm/config.json\", Os { code: 13, message: \"Permission denied\" })");
  EXPECT_EQ(ZSMRError::with_path(Kind::DirectoryCreationError, "a", denied).display(),
            "Directory Creation failed: a: Permission denied (os error 13)");
}

TEST(ZsmErrorTest, DebugFormNamesTheKindAndQuotesTheMessage) {
  EXPECT_EQ(ZSMRError(Kind::CryptoError, "Invalid key size").debug(), "CryptoError(\"Invalid key size\")");
  // The message holds quotes, a line break and a backslash. Each comes out escaped, so the debug
  // form stays on one line and shows where the message ends.
  EXPECT_EQ(ZSMRError(Kind::CustomError, "say \"hi\"\n\\").debug(), "CustomError(\"say \\\"hi\\\"\\n\\\\\")");
  // A kind without a message prints as its bare name, with no empty parentheses.
  EXPECT_EQ(ZSMRError(Kind::InvalidBase64).debug(), "InvalidBase64");
  EXPECT_EQ(ZSMRError(Kind::DecodedBytesTooShort, "ignored").display(), "Decoded byte array is too short");
  // Formatting through fmt gives the display form, not the debug form.
  EXPECT_EQ(fmt::format("{}", ZSMRError(Kind::CryptoError, "Invalid key size")),
            "Cryptography module Error: Invalid key size");
}

TEST(ZsmErrorTest, Equality) {
  const auto io1 = std::make_error_code(std::errc::permission_denied);
  const auto io2 = std::make_error_code(std::errc::no_space_on_device);
  struct Case {
    ZSMRError a, b;
    bool equal;
  };
  // Equality needs the same kind and, in general, the same message. Two exceptions are fixed here:
  // NotImplemented errors are equal whatever their message, and errors with a path compare the
  // path but not the system error, so "/p" with two different causes is equal while "/p" and "/q"
  // are not.
  const Case cases[] = {
      {{Kind::DecodeError, "x"}, {Kind::DecodeError, "x"}, true},
      {{Kind::DecodeError, "x"}, {Kind::DecodeError, "y"}, false},
      {{Kind::DecodeError, "x"}, ZSMRError(Kind::InvalidBase64), false},
      {ZSMRError(Kind::InvalidBase64), ZSMRError(Kind::InvalidBase64), true},
      {ZSMRError(Kind::DecodedBytesTooShort), ZSMRError(Kind::DecodedBytesTooShort), true},
      {{Kind::NotImplemented, "a"}, {Kind::NotImplemented, "b"}, true},
      {ZSMRError::with_path(Kind::FileCreationError, "/p", io1),
       ZSMRError::with_path(Kind::FileCreationError, "/p", io2), true},
      {ZSMRError::with_path(Kind::FileCreationError, "/p", io1),
       ZSMRError::with_path(Kind::FileCreationError, "/q", io1), false},
      {ZSMRError::with_path(Kind::FileCreationError, "/p", io1), ZSMRError::with_path(Kind::FileWriteError, "/p", io1),
       false},
      {{Kind::StorageError, "x"}, {Kind::CryptoError, "x"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.debug() << " vs " << c.b.debug();
    // Compares the other way round too, so that a rule looking only at the left operand's kind
    // would be caught.
    EXPECT_EQ(c.b == c.a, c.equal) << c.b.debug() << " vs " << c.a.debug();
  }
}

namespace {

struct Shape {
  std::string name;
};

// Can fail in two ways after the text has parsed: at() throws when the name is absent, and
// get_to() throws when the value isn't a string.
void from_json(const nlohmann::json& j, Shape& shape) { j.at("name").get_to(shape.name); }

// Returns the converted error of a text that is expected to fail. Catching the library's base
// exception covers parse errors as well as the two failures in from_json.
ZSMRError convert(const std::string& text) {
  try {
    (void)nlohmann::json::parse(text).get<Shape>();
  } catch (const nlohmann::json::exception& error) {
    return zsm::custom_error::from_json_error(error);
  }
  // Reached only if nothing was thrown. The CustomError kind then makes the caller's check of the
  // kind fail.
  return ZSMRError(Kind::CustomError, "no error");
}

}  // namespace

TEST(ZsmErrorTest, JsonErrorsSplitIntoSyntaxAndShape) {
  // The text has 13 characters and ends inside a string, so the error lies at column 14, one past
  // the end.
  const auto cut_off = convert("{\"name\": \"abc");
  EXPECT_EQ(cut_off.kind(), Kind::SerializationError);
  EXPECT_TRUE(cut_off.message().ends_with(" at line 1 column 14")) << cut_off.message();
  // The excerpt the parser quotes could be part of a secret.
  EXPECT_EQ(cut_off.message().find("abc"), std::string::npos) << cut_off.message();

  // The column restarts after the line break: on the second line the stray bracket is the 11th
  // character, after two spaces, the quoted name, a colon and a space.
  const auto two_lines = convert("{\n  \"name\": ]");
  EXPECT_EQ(two_lines.kind(), Kind::SerializationError);
  EXPECT_TRUE(two_lines.message().ends_with(" at line 2 column 11")) << two_lines.message();

  // This document is valid JSON but lacks the member, so it counts as a deserialization error. The
  // message begins with the reason itself, without the exception identifier the JSON library puts
  // in front.
  const auto missing = convert("{}");
  EXPECT_EQ(missing.kind(), Kind::DeserializationError);
  EXPECT_EQ(missing.message(), "key 'name' not found");

  const auto wrong_type = convert("{\"name\": 5}");
  EXPECT_EQ(wrong_type.kind(), Kind::DeserializationError);
  EXPECT_EQ(wrong_type.message(), "type must be string, but is number");
}
