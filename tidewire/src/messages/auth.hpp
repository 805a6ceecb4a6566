#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tidewire/buffer/read_buffer.hpp"
#include "tidewire/buffer/write_buffer.hpp"
#include "tidewire/capabilities.hpp"
#include "tidewire/constants.hpp"
#include "tidewire/error.hpp"
#include "tidewire/secret.hpp"

namespace tidewire {

// The values of the server's last logon answer.
struct SessionData {
  std::optional<std::string> session_key;           // AUTH_SESSKEY
  std::optional<std::string> vfr_data;              // AUTH_VFR_DATA
  std::optional<std::string> csk_salt;              // AUTH_PBKDF2_CSK_SALT
  std::optional<std::string> globally_unique_dbid;  // AUTH_GLOBALLY_UNIQUE_DBID
  std::optional<std::string> server_response;       // AUTH_SVR_RESPONSE
  std::optional<std::uint32_t> vgen_count;          // AUTH_PBKDF2_VGEN_COUNT
  std::optional<std::uint32_t> sder_count;          // AUTH_PBKDF2_SDER_COUNT
  std::optional<std::uint32_t> version_no;          // AUTH_VERSION_NO

  static SessionData from_pairs(const std::map<std::string, std::string>& pairs);
};

// The two-phase O5LOGON logon: function 118 names the user, function 115
// proves the password. It holds the password only for one logon; its secrets
// are wiped when it goes away.
class AuthMessage {
 public:
  // PBKDF2 iteration counts are the server's choice; real servers send a
  // few thousand. Far larger counts would keep the logon computing past
  // every deadline, so they are refused before any work.
  static constexpr std::uint32_t kMaxPbkdf2Iterations = 1'000'000;
  static constexpr std::uint32_t kVerifier11g = 6949;
  static constexpr std::uint32_t kVerifier11gAlt = 45394;
  static constexpr std::uint32_t kVerifier12c = 18453;

  AuthMessage(std::string_view username, std::string_view password);

  // The request of the current phase as one DATA packet.
  Result<Bytes> build_request(const Capabilities& caps, bool large_sdu) const;
  // Reads an answer (from the packet's byte 8) and moves to the next phase.
  Status parse_response(ByteView payload);

  std::string username;
  SecretBytes password;
  std::string terminal;
  std::string program;
  std::string machine;
  std::string os_user;
  std::string pid;
  std::string driver_name = kDriverName;
  SessionData session;
  std::optional<SecretBytes> combo_key;
  std::optional<Bytes> encoded_client_key;
  std::uint32_t auth_mode = 1;
  std::uint32_t verifier_type = 0;
  bool proxy_inject = false;
  std::uint8_t phase = 0;
  std::uint8_t sequence_number = 1;

 private:
  Status generate_verifier();
  Result<std::string> generate_speedy_key() const;
  Result<std::string> encode_password() const;
  Status verify_server_response() const;
};

// One key/value pair of a logon request.
Status write_key_value(WriteBuffer& buf, std::string_view key, std::string_view value, std::uint32_t flags);
// One key or value of a logon answer.
Result<std::string> read_auth_string(ReadBuffer& buf);
// "ALTER SESSION SET TIME_ZONE='...'" and a zero byte: ORA_SDTZ when it is an
// offset or a region name, else the machine's local offset.
std::string get_alter_timezone_statement();

}  // namespace tidewire
