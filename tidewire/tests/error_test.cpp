/*
 * Checks the text that each error displays and the mapping from an error's type to its ErrorKind.
 * An Error wraps one of the errors:: structs in a variant; message() builds the text from the
 * struct's fields, and kind() tells which alternative is held. The first test walks a table and
 * collects the kinds it meets, which also proves that the table covers the whole variant. The
 * second pins the order of the enumeration and the typed access through is and get_if.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "tidewire/constants.hpp"
#include "tidewire/error.hpp"

namespace tidewire {
namespace {

using namespace std::chrono_literals;

// One row of the table below. The errors:: structs convert implicitly to Error, so a row can name
// the struct directly.
struct DisplayCase {
  Error error;
  const char* text;
};

TEST(TidewireErrorTest, EveryVariantDisplaysItsTemplate) {
  // Variants with optional fields or computed text have several rows. A missing refusal reason
  // becomes "unknown reason", and a missing code drops its bracket. Timeouts use the largest unit
  // that gives at least 1, with a decimal fraction, so 1500ms shows as 1.5s and 1001us as 1.001ms.
  // ORA codes are padded to at least five digits, so 942 is 00942 while 123456 stays whole.
  // Verifier types are shown in hex: 2048 is 0x800.
  const DisplayCase cases[] = {
      {errors::InvalidPacketType{15}, "invalid packet type: 15"},
      {errors::InvalidMessageType{99}, "invalid message type: 99"},
      {errors::PacketTooShort{8, 3}, "packet too short: expected at least 8 bytes, got 3"},
      {errors::UnexpectedPacketType{PacketType::Accept, PacketType::Refuse},
       "unexpected packet type: expected Accept, got Refuse"},
      {errors::UnsupportedProtocolVersion{300, 315}, "server protocol version 300 not supported (minimum: 315)"},
      {errors::Protocol{"bad"}, "protocol error: bad"},
      {errors::BufferUnderflow{5, 2}, "buffer underflow: need 5 bytes but only 2 available"},
      {errors::BufferOverflow{4, 1}, "buffer overflow: need 4 bytes but only 1 available"},
      {errors::InvalidLengthIndicator{3}, "invalid length indicator: 3"},
      {errors::ConnectionRefused{12514, "x"}, "connection refused (error 12514): x"},
      {errors::ConnectionRefused{std::nullopt, std::nullopt}, "connection refused: unknown reason"},
      {errors::ConnectionRefused{std::nullopt, "listener down"}, "connection refused: listener down"},
      {errors::ConnectionRefused{12505, std::nullopt}, "connection refused (error 12505): unknown reason"},
      {errors::Redirected{"(ADDRESS=(HOST=db2))"}, "connection redirected to: (ADDRESS=(HOST=db2))"},
      {errors::ConnectionClosed{}, "connection closed unexpectedly"},
      {errors::Message{"as is"}, "as is"},
      {errors::ConnectionNotReady{}, "connection not ready"},
      {errors::CursorClosed{}, "cursor is closed"},
      {errors::InvalidCursor{"7"}, "invalid cursor: 7"},
      {errors::ConnectionTimeout{30s}, "connection timeout after 30s"},
      {errors::ConnectionTimeout{1500ms}, "connection timeout after 1.5s"},
      {errors::ConnectionTimeout{250ms}, "connection timeout after 250ms"},
      {errors::ConnectionTimeout{1001us}, "connection timeout after 1.001ms"},
      {errors::ConnectionTimeout{15us}, "connection timeout after 15\u00b5s"},
      {errors::ConnectionTimeout{7ns}, "connection timeout after 7ns"},
      {errors::InvalidConnectionString{"empty"}, "invalid connection string: empty"},
      {errors::InvalidServiceName{"ORCL", std::nullopt}, "invalid service name: ORCL: service not found"},
      {errors::InvalidServiceName{std::nullopt, std::nullopt}, "invalid service name: service not found"},
      {errors::InvalidServiceName{"ORCL", "down"}, "invalid service name: ORCL: down"},
      {errors::InvalidSid{"XE", std::nullopt}, "invalid SID: XE: SID not found"},
      {errors::InvalidSid{std::nullopt, std::nullopt}, "invalid SID: SID not found"},
      {errors::AuthenticationFailed{"no"}, "authentication failed: no"},
      {errors::InvalidCredentials{}, "invalid username or password"},
      {errors::UnsupportedVerifierType{2048}, "unsupported verifier type: 0x800"},
      {errors::Oracle{1, "unique constraint"}, "ORA-00001: unique constraint"},
      {errors::Oracle{942, "T"}, "ORA-00942: T"},
      {errors::Oracle{123456, "six"}, "ORA-123456: six"},
      {errors::SqlExecution{"x"}, "SQL execution error: x"},
      {errors::NoDataFound{}, "no data found"},
      {errors::ServerError{17, "y"}, "server error (17): y"},
      {errors::InvalidDataType{300}, "invalid data type: 300"},
      {errors::InvalidOracleType{4}, "invalid Oracle type: 4"},
      {errors::DataConversion{"z"}, "data conversion error: z"},
      {errors::UnexpectedNull{}, "unexpected NULL value"},
      {Error::io(std::make_error_code(std::errc::connection_refused)), "I/O error: Connection refused"},
      {errors::Io{{}, "could not resolve to any address"}, "I/O error: could not resolve to any address"},
      {errors::FeatureNotSupported{"auto-login wallet"}, "feature not supported: auto-login wallet"},
      {errors::NativeEncryptionRequired{},
       "native network encryption and data integrity is required but not supported"},
      {errors::Internal{"tls"}, "internal error: tls"},
  };
  // A set, because several rows share a kind and must count once.
  std::set<ErrorKind> kinds;
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.text);
    kinds.insert(c.error.kind());
  }
  // A variant added without a row here makes the set smaller than the variant and fails the test.
  // A new error type therefore needs a display case in the same change.
  EXPECT_EQ(kinds.size(), std::variant_size_v<Error::Variant>) << "every variant has a display case";
}

// The first, a middle and the last enumerator are compared with their structs, since an
// alternative inserted in only one of the two lists would shift the kinds after it.
TEST(TidewireErrorTest, KindFollowsDeclarationOrder) {
  EXPECT_EQ(Error(errors::InvalidPacketType{}).kind(), ErrorKind::InvalidPacketType);
  EXPECT_EQ(Error(errors::DataConversion{}).kind(), ErrorKind::DataConversion);
  EXPECT_EQ(Error(errors::Internal{}).kind(), ErrorKind::Internal);
  // Counting from 0, Internal at 34 means 35 kinds. The number changes when a variant is added or
  // removed.
  EXPECT_EQ(static_cast<int>(ErrorKind::Internal), 34);
  // Held in a named object because get_if returns a pointer into the Error, which must outlive it.
  const Error e = Error::protocol("p");
  // Asserted, not just expected, because the next line dereferences the pointer.
  ASSERT_NE(e.get_if<errors::Protocol>(), nullptr);
  EXPECT_EQ(e.get_if<errors::Protocol>()->message, "p");
  EXPECT_TRUE(e.is<errors::Protocol>());
  // Protocol and Message both carry a text, so this shows that the check goes by type and not by
  // content.
  EXPECT_FALSE(e.is<errors::Message>());
}

}  // namespace
}  // namespace tidewire
