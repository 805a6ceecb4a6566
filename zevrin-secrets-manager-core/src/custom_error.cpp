#include "zevrin_secrets_manager_core/custom_error.hpp"

#include <array>
#include <cstring>

#include <openssl/crypto.h>

#include "zevrin_secrets_manager_core/bytes.hpp"

namespace zevrin_secrets_manager_core {

void secure_wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) OPENSSL_cleanse(p, n);
}

}  // namespace zevrin_secrets_manager_core

namespace zevrin_secrets_manager_core::custom_error {
namespace {

struct KindInfo {
  std::string_view name;
  std::string_view prefix;  // display text before the message
};

constexpr std::array<KindInfo, kZSMRErrorKindCount> kKinds{{
    {"InvalidBase64", "Invalid Base64 encoding"},
    {"DecodedBytesTooShort", "Decoded byte array is too short"},
    {"NotImplemented", "Not implemented functionality: "},
    {"InvalidLength", "Invalid length: "},
    {"InsufficientBytes", "Insufficient bytes in input: "},
    {"CacheSaveError", "Save Error: "},
    {"CacheRetrieveError", "Retrieve Error: "},
    {"CachePurgeError", "Purge Error: "},
    {"SecretManagerCreationError", "Secret manager creation Error: "},
    {"StorageError", "Storage Error: "},
    {"DirectoryCreationError", "Directory Creation failed: "},
    {"FileCreationError", "File Creation failed: "},
    {"FileWriteError", "File Write failed: "},
    {"SerializationError", "JSON serialization/deserialization failed: "},
    {"DeserializationError", "Deserialization Error: "},
    {"HTTPError", "Error sending or receiving data from zevrin servers. Exact message includes : "},
    {"DataConversionError", "Data Conversion Error: "},
    {"CustomError", ""},
    {"DecodeError", "Decode Error: "},
    {"StringConversionError", "String Conversion Error: "},
    {"CryptoError", "Cryptography module Error: "},
    {"RecordDataError", "Record data error: "},
    {"InvalidPayloadError", "payload doesn't belong to any of these types: "},
    {"IOError", "IO Error: "},
    {"PathError", "Path Error: "},
    {"KeyNotFoundError", "Key not found: "},
    {"FileError", "File Error: "},
    {"PasswordCreationError", "Password creation Error: "},
    {"TOTPError", "TOTP Error: "},
    {"NotationError", "Notation Error: "},
    {"RecordNotFoundError", "Record not found: "},
    {"FieldNotFoundError", "Field not found: "},
    {"AuthenticationError", "Authentication failed: "},
    {"InvalidTokenError", "Invalid token: "},
    {"TransactionError", "Transaction error: "},
    {"ConfigurationError", "Configuration error: "},
}};

const KindInfo& info(ZSMRErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

bool without_payload(ZSMRErrorKind kind) {
  return kind == ZSMRErrorKind::InvalidBase64 || kind == ZSMRErrorKind::DecodedBytesTooShort;
}

bool with_path_payload(ZSMRErrorKind kind) {
  return kind == ZSMRErrorKind::DirectoryCreationError || kind == ZSMRErrorKind::FileCreationError ||
         kind == ZSMRErrorKind::FileWriteError;
}

std::string io_error_debug(std::error_code error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return fmt::format("Os {{ code: {}, message: {} }}", error.value(), debug_quoted(error.message()));
  }
  return fmt::format("Custom {{ category: {}, message: {} }}", debug_quoted(error.category().name()),
                     debug_quoted(error.message()));
}

}  // namespace

std::string_view variant_name(ZSMRErrorKind kind) noexcept { return info(kind).name; }

std::string io_error_text(std::error_code error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return fmt::format("{} (os error {})", error.message(), error.value());
  }
  return error.message();
}

ZSMRError::ZSMRError(Kind kind, std::string message) : kind_(kind) {
  if (!without_payload(kind)) message_ = std::move(message);
}

ZSMRError ZSMRError::with_path(Kind kind, std::string path, std::error_code io_error) {
  ZSMRError error(kind);
  error.path_ = std::move(path);
  error.io_error_ = io_error;
  return error;
}

std::string ZSMRError::display() const {
  const auto& kind = info(kind_);
  if (without_payload(kind_)) return std::string(kind.prefix);
  if (with_path_payload(kind_)) return fmt::format("{}{}: {}", kind.prefix, path_, io_error_text(io_error_));
  return fmt::format("{}{}", kind.prefix, message_);
}

std::string ZSMRError::debug() const {
  const auto name = info(kind_).name;
  if (without_payload(kind_)) return std::string(name);
  if (with_path_payload(kind_)) {
    return fmt::format("{}({}, {})", name, debug_quoted(path_), io_error_debug(io_error_));
  }
  return fmt::format("{}({})", name, debug_quoted(message_));
}

bool operator==(const ZSMRError& a, const ZSMRError& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  if (without_payload(a.kind_) || a.kind_ == ZSMRErrorKind::NotImplemented) return true;
  if (with_path_payload(a.kind_)) return a.path_ == b.path_;
  return a.message_ == b.message_;
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\0':
        out.append("\\0");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace zevrin_secrets_manager_core::custom_error
