/*
 * Tests the logon messages byte by byte: the first request, the parsing of the server's answers
 * and the statement that sets the session time zone. Requests are compared as hex from byte 8 on,
 * behind the packet header. Answers are built by the answer helper, which encodes key, value and
 * flags as the parser expects them, so a test can vary one pair at a time. The time zone tests
 * change environment variables through ScopedEnv, which puts the old values back when it goes out
 * of scope.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "messages/auth.hpp"
#include "peer_fixture.hpp"
#include "tidewire/buffer/read_buffer.hpp"
#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

using testing::hex;

// Sets an environment variable for the life of the object.
struct ScopedEnv {
  // A null value removes the variable. The old value is copied before the change, because setenv
  // may invalidate the pointer that getenv returned. The name is kept as a pointer and must
  // outlive the object; the tests pass literals.
  ScopedEnv(const char* name, const char* value) : name(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) previous = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (previous)
      ::setenv(name, previous->c_str(), 1);
    else
      ::unsetenv(name);
  }
  const char* name;
  // Empty if the variable was not set before, which differs from being set to an empty string; the
  // destructor then unsets it.
  std::optional<std::string> previous;
};

TEST(TidewireAuthMessageTest, PhaseOneLayout) {
  Capabilities caps;
  AuthMessage named("scott", "tiger");
  EXPECT_EQ(named.username, "SCOTT");
  auto with_ub8 = named.build_request(caps, false);
  ASSERT_TRUE(with_ub8);
  // data flags, function message, 118, sequence 1, ub8 0, user present, ub4 5, mode 1, 1, 5 pairs, 1, 1, name
  EXPECT_EQ(hex(ByteView(*with_ub8).subspan(8, 21)),
            "0000"
            "03"
            "76"
            "01"
            "00"
            "01"
            "0105"
            "0101"
            "01"
            "0105"
            "01"
            "01"
            "05" +
                hex(as_bytes("SCOT")));

  AuthMessage anonymous("", "x");
  // With this field version the ub8 after the sequence number is left out, so the next byte is
  // already the user flag, 0 for an empty name.
  caps.ttc_field_version = 17;
  auto without = anonymous.build_request(caps, false);
  ASSERT_TRUE(without);
  EXPECT_EQ(hex(ByteView(*without).subspan(8, 14)),
            "0000"
            "03"
            "76"
            "01"
            "00"
            "00"
            "0101"
            "01"
            "0105"
            "01"
            "01");
  // With no name in between, the first pair follows at byte 22. The key's length 13 appears twice,
  // once as a ub4 (01 0d) and once as the length byte of the string.
  EXPECT_EQ(hex(ByteView(*without).subspan(22, 16)), "010d0d" + hex(as_bytes("AUTH_TERMINAL")));

  // The phase decides what build_request makes. After phase 2 nothing is left to send, and phase 1
  // needs the session key that only a parsed answer provides.
  anonymous.phase = 2;
  EXPECT_EQ(anonymous.build_request(caps, false).error().message(), "protocol error: Authentication already complete");
  anonymous.phase = 1;
  EXPECT_EQ(anonymous.build_request(caps, false).error().message(), "protocol error: Client session key not generated");
}

// A logon answer payload (from the packet's byte 8): message type 8 and the pairs.
Bytes answer(const std::vector<std::tuple<std::string, std::string, std::uint32_t>>& pairs, Bytes count = {}) {
  Bytes p = {0, 0, 8};
  if (count.empty()) count = {1, static_cast<std::uint8_t>(pairs.size())};
  p.insert(p.end(), count.begin(), count.end());
  auto str = [&](const std::string& s) {
    // An empty string is one zero byte, with no second length.
    if (s.empty()) return p.push_back(0);
    p.insert(p.end(), {1, static_cast<std::uint8_t>(s.size()), static_cast<std::uint8_t>(s.size())});
    p.insert(p.end(), s.begin(), s.end());
  };
  // Flags of 0 are one zero byte; others use two bytes, so 18453 becomes 02 48 15.
  for (const auto& [k, v, flags] : pairs) {
    str(k);
    str(v);
    if (flags == 0)
      p.push_back(0);
    else
      p.insert(p.end(), {2, static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags)});
  }
  return p;
}

TEST(TidewireAuthMessageTest, AnswerParsing) {
  AuthMessage m("scott", "tiger");
  // An indicator of 3 would announce a three-byte count, and the parser refuses it.
  EXPECT_EQ(m.parse_response(answer({}, {3, 0, 0, 1})).error(), Error(errors::InvalidLengthIndicator{3}));
  EXPECT_EQ(m.parse_response(Bytes{0, 0, 4, 1}).error().message(), "authentication failed: Server returned error");
  EXPECT_EQ(m.parse_response(answer({{"AUTH_SESSKEY", "AB", 0}})).error().message(),
            "authentication failed: Missing AUTH_VFR_DATA");

  AuthMessage twelve("scott", "tiger");
  // 4096x is no number and counts as missing, while +3 is accepted as 3 and an empty version stays
  // unset. The checks after the error show that the other pairs were stored before the parser gave
  // up.
  auto failed = twelve.parse_response(answer({{"AUTH_SESSKEY", std::string(64, 'A'), 0},
                                              {"AUTH_VFR_DATA", "0102030405", 18453},
                                              {"AUTH_PBKDF2_VGEN_COUNT", "4096x", 0},
                                              {"AUTH_PBKDF2_SDER_COUNT", "+3", 0},
                                              {"AUTH_VERSION_NO", "", 0}}));
  EXPECT_EQ(failed.error().message(), "authentication failed: Missing AUTH_PBKDF2_VGEN_COUNT");
  // The verifier type travels in the flags of AUTH_VFR_DATA, not in its value.
  EXPECT_EQ(twelve.verifier_type, 18453u);
  EXPECT_EQ(twelve.session.sder_count, 3u);
  EXPECT_FALSE(twelve.session.version_no);

  AuthMessage odd("scott", "tiger");
  EXPECT_EQ(odd.parse_response(answer({{"AUTH_SESSKEY", "ABC", 0}, {"AUTH_VFR_DATA", "01", 6949}})).error().message(),
            "protocol error: Invalid AUTH_SESSKEY hex: odd number of digits");
  AuthMessage unknown("scott", "tiger");
  EXPECT_EQ(
      unknown.parse_response(answer({{"AUTH_SESSKEY", "AB", 0}, {"AUTH_VFR_DATA", "01", 2048}})).error().message(),
      "unsupported verifier type: 0x800");

  // Proxy-inject logons compute nothing: both answers only move the phase on.
  AuthMessage proxy("scott", "");
  proxy.proxy_inject = true;
  ASSERT_TRUE(proxy.parse_response(answer({})));
  ASSERT_TRUE(proxy.parse_response(answer({{"AUTH_SVR_RESPONSE", "00", 0}})));
  EXPECT_EQ(proxy.phase, 2);
}

TEST(TidewireAuthMessageTest, SessionTimeZone) {
  struct Case {
    const char* value;
    std::optional<std::string> zone;  // none: the local offset
  };
  // Offsets need two hour digits and names may not contain spaces or quotes; anything else falls
  // back to the local offset. An empty value is passed on as an empty zone.
  const Case cases[] = {
      {"-05:30", "-05:30"},
      {"Europe/Vienna", "Europe/Vienna"},
      {"", ""},
      {"Etc/GMT+5", "Etc/GMT+5"},
      {"UTC'; DROP TABLE x; --", std::nullopt},
      {"+5:30", std::nullopt},
      {"Europe Vienna", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv sdtz("ORA_SDTZ", c.value);
    const std::string statement = get_alter_timezone_statement();
    ASSERT_EQ(statement.back(), '\0') << c.value;
    if (c.zone) {
      EXPECT_EQ(statement, "ALTER SESSION SET TIME_ZONE='" + *c.zone + "'" + std::string(1, '\0')) << c.value;
    } else {
      EXPECT_EQ(statement.find(c.value), std::string::npos) << c.value;
      // The local offset depends on the machine, so only the length is compared: an offset has six
      // characters, and the closing zero byte adds one.
      EXPECT_EQ(statement.size(), std::string("ALTER SESSION SET TIME_ZONE='+00:00'").size() + 1) << c.value;
    }
  }
  // TZ is set before tzset, which makes the C library read it again. With ORA_SDTZ removed the
  // statement has to use the local offset, here known to be +00:00.
  ScopedEnv tz("TZ", "UTC");
  ScopedEnv unset("ORA_SDTZ", nullptr);
  ::tzset();
  EXPECT_EQ(get_alter_timezone_statement(), std::string("ALTER SESSION SET TIME_ZONE='+00:00'") + '\0');
}

}  // namespace
}  // namespace tidewire
