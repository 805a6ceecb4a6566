#include "messages/auth.hpp"

#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "tidewire/crypto.hpp"
#include "tidewire/packet.hpp"
#include "tidewire/utf8.hpp"
#include "zevrindb/base/settings.hpp"

namespace tidewire {
namespace {

constexpr std::uint8_t kFunctionMessage = 3;
constexpr std::uint8_t kErrorMessage = 4;
constexpr std::uint8_t kLogonPhaseOne = 118;
constexpr std::uint8_t kLogonPhaseTwo = 115;
constexpr std::uint32_t kLogonModeTwo = 0x100;
constexpr std::string_view kServerProof = "SERVER_TO_CLIENT";

std::string env_or(zevrindb::base::Setting setting, const char* fallback) {
  const char* v = zevrindb::base::raw(setting);
  if (v == nullptr) return fallback;
  const ByteView bytes = as_bytes(v);
  if (utf8_fault(bytes)) return fallback;
  return v;
}

std::string program_name() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "tidewire";
  return utf8_lossy(as_bytes(exe.filename().string()));
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return utf8_lossy(as_bytes(name));
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<Bytes> decode_hex(const std::string& text, std::string_view what) {
  auto bytes = crypto::from_hex(text);
  if (!bytes) return fail(Error::protocol(fmt::format("Invalid {} hex: {}", what, bytes.error())));
  return std::move(*bytes);
}

bool is_11g(std::uint32_t verifier) {
  return verifier == AuthMessage::kVerifier11g || verifier == AuthMessage::kVerifier11gAlt;
}

Result<SecretBytes> decrypt_with(std::uint32_t verifier, ByteView key, ByteView ciphertext) {
  return verifier == AuthMessage::kVerifier12c ? crypto::decrypt_cbc_256(key, ciphertext)
                                               : crypto::decrypt_cbc_192(key, ciphertext);
}

Result<Bytes> encrypt_with(std::uint32_t verifier, ByteView key, ByteView plaintext) {
  return verifier == AuthMessage::kVerifier12c ? crypto::encrypt_cbc_256_internal(key, plaintext, true)
                                               : crypto::encrypt_cbc_192(key, plaintext);
}

// An offset "+HH:MM" or "-HH:MM", or a region name such as "Europe/Vienna":
// the only ORA_SDTZ values put into the logon's session statement.
bool is_time_zone_value(std::string_view v) {
  if (v.empty()) return true;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (v.size() == 6 && (v[0] == '+' || v[0] == '-') && digit(v[1]) && digit(v[2]) && v[3] == ':' && digit(v[4]) &&
      digit(v[5])) {
    return true;
  }
  for (char c : v) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit(c) || c == '/' || c == '_' || c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string local_offset() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const long offset = local.tm_gmtoff;
  const long hours = offset / 3600;
  const long minutes = (offset < 0 ? -offset : offset) % 3600 / 60;
  return fmt::format("{}{:02}:{:02}", offset < 0 ? "-" : "+", hours < 0 ? -hours : hours, minutes);
}

}  // namespace

SessionData SessionData::from_pairs(const std::map<std::string, std::string>& pairs) {
  SessionData d;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = pairs.find(key);
    return it == pairs.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  auto number = [&](const char* key) -> std::optional<std::uint32_t> {
    auto it = pairs.find(key);
    return it == pairs.end() ? std::nullopt : parse_u32(it->second);
  };
  d.session_key = text("AUTH_SESSKEY");
  d.vfr_data = text("AUTH_VFR_DATA");
  d.csk_salt = text("AUTH_PBKDF2_CSK_SALT");
  d.globally_unique_dbid = text("AUTH_GLOBALLY_UNIQUE_DBID");
  d.server_response = text("AUTH_SVR_RESPONSE");
  d.vgen_count = number("AUTH_PBKDF2_VGEN_COUNT");
  d.sder_count = number("AUTH_PBKDF2_SDER_COUNT");
  d.version_no = number("AUTH_VERSION_NO");
  return d;
}

AuthMessage::AuthMessage(std::string_view user, std::string_view pass)
    : username(unicode_upper(user)),
      password(as_bytes(pass)),
      terminal(env_or("TERM", "unknown")),
      program(program_name()),
      machine(host_name()),
      os_user(zevrindb::base::raw("USER") != nullptr ? env_or("USER", "unknown") : env_or("USERNAME", "unknown")),
      pid(std::to_string(::getpid())) {}

Status write_key_value(WriteBuffer& buf, std::string_view key, std::string_view value, std::uint32_t flags) {
  Status s = buf.write_ub4(static_cast<std::uint32_t>(key.size()));
  if (s) s = buf.write_bytes_with_length(as_bytes(key));
  if (s) s = buf.write_ub4(static_cast<std::uint32_t>(value.size()));
  if (s && !value.empty()) s = buf.write_bytes_with_length(as_bytes(value));
  if (s) s = buf.write_ub4(flags);
  return s;
}

Result<Bytes> AuthMessage::build_request(const Capabilities& caps, bool large_sdu) const {
  if (phase >= 2) return fail(Error::protocol("Authentication already complete"));
  struct Pair {
    std::string key;
    std::string value;
    std::uint32_t flags;
  };
  std::vector<Pair> pairs;
  // The pair values of phase two carry password material: wiped on the way out.
  struct WipePairs {
    std::vector<Pair>& p;
    ~WipePairs() {
      for (auto& pair : p) OPENSSL_cleanse(pair.value.data(), pair.value.size());
    }
  } wipe_pairs{pairs};
  if (phase == 0) {
    pairs = {{"AUTH_TERMINAL", terminal, 0},
             {"AUTH_PROGRAM_NM", program, 0},
             {"AUTH_MACHINE", machine, 0},
             {"AUTH_PID", pid, 0},
             {"AUTH_SID", os_user, 0}};
  } else {
    if (proxy_inject) {
      pairs.push_back({"AUTH_PROXY_INJECT", "1", 0});
    } else {
      if (!encoded_client_key) return fail(Error::protocol("Client session key not generated"));
      std::string key_hex = crypto::to_hex(*encoded_client_key);
      key_hex.resize(std::min<std::size_t>(key_hex.size(), verifier_type == kVerifier12c ? 64 : 96));
      pairs.push_back({"AUTH_SESSKEY", std::move(key_hex), 1});
      if (verifier_type == kVerifier12c) {
        auto speedy = generate_speedy_key();
        if (!speedy) return fail(std::move(speedy.error()));
        pairs.push_back({"AUTH_PBKDF2_SPEEDY_KEY", std::move(*speedy), 0});
      }
      auto encoded = encode_password();
      if (!encoded) return fail(std::move(encoded.error()));
      pairs.push_back({"AUTH_PASSWORD", std::move(*encoded), 0});
    }
    pairs.push_back({"SESSION_CLIENT_CHARSET", "873", 0});
    pairs.push_back({"SESSION_CLIENT_DRIVER_NAME", driver_name, 0});
    pairs.push_back({"SESSION_CLIENT_VERSION", "54530048", 0});
    pairs.push_back({"AUTH_ALTER_SESSION", get_alter_timezone_statement(), 1});
  }

  WriteBuffer buf = WriteBuffer::with_capacity(phase == 0 ? 512 : 1024);
  Status s = buf.write_zeros(kPacketHeaderSize);
  if (s) s = buf.write_u16_be(0);
  if (s) s = buf.write_u8(kFunctionMessage);
  if (s) s = buf.write_u8(phase == 0 ? kLogonPhaseOne : kLogonPhaseTwo);
  if (s) s = buf.write_u8(phase == 0 ? sequence_number : 2);
  if (s && caps.ttc_field_version >= 18) s = buf.write_ub8(0);
  if (s) s = buf.write_u8(username.empty() ? 0 : 1);
  if (s) s = buf.write_ub4(static_cast<std::uint32_t>(username.size()));
  if (s) s = buf.write_ub4(phase == 0 ? auth_mode : auth_mode | kLogonModeTwo);
  if (s) s = buf.write_u8(1);
  if (s) s = buf.write_ub4(static_cast<std::uint32_t>(pairs.size()));
  if (s) s = buf.write_u8(1);
  if (s) s = buf.write_u8(1);
  if (s && !username.empty()) s = buf.write_bytes_with_length(as_bytes(username));
  for (const auto& p : pairs) {
    if (s) s = write_key_value(buf, p.key, p.value, p.flags);
  }
  if (!s) return fail(std::move(s.error()));
  Bytes packet = std::move(buf).into_bytes();
  if (auto framed = write_header_over(packet, PacketType::Data, large_sdu); !framed) {
    OPENSSL_cleanse(packet.data(), packet.size());
    return fail(std::move(framed.error()));
  }
  return packet;
}

Result<std::string> read_auth_string(ReadBuffer& buf) {
  auto size = buf.read_u8();
  if (!size) return fail(std::move(size.error()));
  if (*size == 0) return std::string();
  if (*size == 2) {
    auto first = buf.read_u8();
    if (!first) return fail(std::move(first.error()));
    if (*first == 0) return std::string();
    if (auto s = buf.skip_raw_bytes(1); !s) return fail(std::move(s.error()));
  } else if (*size == 1) {
    if (auto s = buf.skip_raw_bytes(1); !s) return fail(std::move(s.error()));
  }
  auto length = buf.read_u8();
  if (!length) return fail(std::move(length.error()));
  if (*length == 0) return std::string();
  auto bytes = buf.read_bytes_vec(*length);
  if (!bytes) return fail(std::move(bytes.error()));
  return utf8_lossy(*bytes);
}

Status AuthMessage::parse_response(ByteView payload) {
  if (payload.size() <= 2) return fail(Error::buffer_underflow(3, payload.size()));
  if (payload[2] == kErrorMessage) return fail(errors::AuthenticationFailed{"Server returned error"});
  if (payload.size() < 4) return fail(Error::buffer_underflow(4, payload.size()));
  ReadBuffer buf = ReadBuffer::from_slice(payload.subspan(3));
  auto count = buf.read_ub2();
  if (!count) return fail(std::move(count.error()));
  std::map<std::string, std::string> pairs;
  std::uint32_t vfr_type = 0;
  for (std::uint16_t i = 0; i < *count; ++i) {
    auto key = read_auth_string(buf);
    if (!key) return fail(std::move(key.error()));
    auto value = read_auth_string(buf);
    if (!value) return fail(std::move(value.error()));
    if (*key == "AUTH_VFR_DATA") {
      auto type = buf.read_ub4();
      if (!type) return fail(std::move(type.error()));
      vfr_type = *type;
    } else if (auto flags = buf.skip_ub8(); !flags) {
      return fail(std::move(flags.error()));
    }
    pairs[std::move(*key)] = std::move(*value);
  }
  session = SessionData::from_pairs(pairs);
  if (vfr_type != 0) verifier_type = vfr_type;
  if (phase == 0) {
    phase = 1;
    if (!proxy_inject) return generate_verifier();
  } else if (phase == 1) {
    phase = 2;
    if (!proxy_inject) return verify_server_response();
  }
  return {};
}

Status AuthMessage::generate_verifier() {
  for (const auto& [name, count] : {std::pair{"AUTH_PBKDF2_VGEN_COUNT", session.vgen_count},
                                    std::pair{"AUTH_PBKDF2_SDER_COUNT", session.sder_count}}) {
    if (count && *count > kMaxPbkdf2Iterations) {
      return fail(errors::AuthenticationFailed{
          fmt::format("{} {} exceeds the limit of {}", name, *count, kMaxPbkdf2Iterations)});
    }
  }
  if (!session.vfr_data) return fail(errors::AuthenticationFailed{"Missing AUTH_VFR_DATA"});
  auto salt = decode_hex(*session.vfr_data, "AUTH_VFR_DATA");
  if (!salt) return fail(std::move(salt.error()));
  if (!session.session_key) return fail(errors::AuthenticationFailed{"Missing AUTH_SESSKEY"});
  auto server_key = decode_hex(*session.session_key, "AUTH_SESSKEY");
  if (!server_key) return fail(std::move(server_key.error()));

  if (!is_11g(verifier_type) && verifier_type != kVerifier12c) {
    return fail(errors::UnsupportedVerifierType{verifier_type});
  }
  SecretBytes hash;
  if (is_11g(verifier_type)) {
    hash = crypto::generate_11g_password_hash(password.view(), *salt);
  } else {
    if (!session.vgen_count) return fail(errors::AuthenticationFailed{"Missing AUTH_PBKDF2_VGEN_COUNT"});
    auto derived = crypto::generate_12c_password_hash(password.view(), *salt, *session.vgen_count);
    if (!derived) return fail(std::move(derived.error()));
    hash = std::move(*derived);
  }
  auto server_part = decrypt_with(verifier_type, hash.view(), *server_key);
  if (!server_part) return fail(std::move(server_part.error()));
  const SecretBytes client_part = crypto::generate_session_key_part(server_part->size());
  auto encoded = encrypt_with(verifier_type, hash.view(), client_part.view());
  if (!encoded) return fail(std::move(encoded.error()));
  encoded_client_key = std::move(*encoded);

  if (is_11g(verifier_type)) {
    auto combo = crypto::generate_11g_combo_key(server_part->view(), client_part.view());
    if (!combo) return fail(std::move(combo.error()));
    combo_key = std::move(*combo);
    return {};
  }
  if (!session.csk_salt) return fail(errors::AuthenticationFailed{"Missing AUTH_PBKDF2_CSK_SALT"});
  auto csk_salt = decode_hex(*session.csk_salt, "CSK_SALT");
  if (!csk_salt) return fail(std::move(csk_salt.error()));
  if (!session.sder_count) return fail(errors::AuthenticationFailed{"Missing AUTH_PBKDF2_SDER_COUNT"});
  auto combo = crypto::generate_12c_combo_key(server_part->view(), client_part.view(), *csk_salt, *session.sder_count);
  if (!combo) return fail(std::move(combo.error()));
  combo_key = std::move(*combo);
  return {};
}

Result<std::string> AuthMessage::encode_password() const {
  if (!combo_key) return fail(Error::protocol("Combo key not generated"));
  SecretBytes plaintext(16 + password.size());
  const SecretBytes salt = crypto::generate_session_key_part(16);
  std::copy(salt.view().begin(), salt.view().end(), plaintext.data());
  std::copy(password.view().begin(), password.view().end(), plaintext.data() + 16);
  auto encrypted = encrypt_with(verifier_type, combo_key->view(), plaintext.view());
  if (!encrypted) return fail(std::move(encrypted.error()));
  return crypto::to_hex(*encrypted);
}

Result<std::string> AuthMessage::generate_speedy_key() const {
  if (!combo_key) return fail(Error::protocol("Combo key not generated"));
  if (!session.vfr_data) return fail(errors::AuthenticationFailed{"Missing AUTH_VFR_DATA"});
  auto salt = decode_hex(*session.vfr_data, "AUTH_VFR_DATA");
  if (!salt) return fail(std::move(salt.error()));
  if (!session.vgen_count) return fail(errors::AuthenticationFailed{"Missing iterations"});
  auto key = crypto::generate_12c_password_key(password.view(), *salt, *session.vgen_count);
  if (!key) return fail(std::move(key.error()));
  SecretBytes plaintext(16 + key->size());
  const SecretBytes prefix = crypto::generate_session_key_part(16);
  std::copy(prefix.view().begin(), prefix.view().end(), plaintext.data());
  std::copy(key->view().begin(), key->view().end(), plaintext.data() + 16);
  auto encrypted = crypto::encrypt_cbc_256_internal(combo_key->view(), plaintext.view(), true);
  if (!encrypted) return fail(std::move(encrypted.error()));
  return crypto::to_hex(ByteView(*encrypted).first(80));
}

Status AuthMessage::verify_server_response() const {
  if (!session.server_response) return {};
  if (!combo_key) return fail(Error::protocol("Combo key not available"));
  auto response = decode_hex(*session.server_response, "server response");
  if (!response) return fail(std::move(response.error()));
  auto plaintext = decrypt_with(verifier_type, combo_key->view(), *response);
  if (!plaintext) return fail(std::move(plaintext.error()));
  const bool proven =
      plaintext->size() >= 32 && std::equal(kServerProof.begin(), kServerProof.end(), plaintext->view().begin() + 16);
  if (!proven) return fail(errors::AuthenticationFailed{"Invalid server response"});
  return {};
}

std::string get_alter_timezone_statement() {
  std::string zone;
  if (const char* sdtz = zevrindb::base::raw("ORA_SDTZ"); sdtz != nullptr && is_time_zone_value(sdtz)) {
    zone = sdtz;
  } else {
    if (sdtz != nullptr) {
      spdlog::warn(
          "tidewire::messages::auth: ORA_SDTZ is neither an offset nor a time zone name; "
          "the session uses the local offset");
    }
    zone = local_offset();
  }
  std::string statement = fmt::format("ALTER SESSION SET TIME_ZONE='{}'", zone);
  statement.push_back('\0');
  return statement;
}

}  // namespace tidewire
