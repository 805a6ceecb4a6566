// Record attachments: metadata, file key and the download of the content.

#include <fmt/format.h>

#include "dto/json_read.hpp"
#include "log.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"

namespace zevrin_secrets_manager_core::dto {
namespace {

using crypto::CryptoUtils;

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "<unknown status code>";
  }
}

}  // namespace

std::expected<ZevrinFile, ZSMRError> ZevrinFile::new_from_json(JsonMap file_object, SecretBytes record_key) {
  ZevrinFile file;
  if (const auto* url = detail::text_member(file_object, "url")) file.url = *url;
  if (const auto* thumbnail = detail::text_member(file_object, "thumbnailUrl")) file.thumbnail_url = *thumbnail;
  file.file_object = std::move(file_object);
  file.record_key = std::move(record_key);
  auto metadata = file.get_meta();
  if (!metadata) return std::unexpected(metadata.error());
  if (const auto* uid = detail::text_member(file.file_object, "fileUid")) file.file_uid = *uid;
  if (!metadata->empty()) {
    if (const auto* type = detail::text_member(*metadata, "type")) file.file_type = *type;
    if (const auto* title = detail::text_member(*metadata, "title")) file.title = *title;
    if (const auto* name = detail::text_member(*metadata, "name")) file.name = *name;
    const auto number = [&](std::string_view member) -> std::int64_t {
      const auto found = metadata->find(member);
      return found != metadata->end() && found->second.is_number() ? detail::saturating_int(found->second) : 0;
    };
    file.last_modified = number("lastModified");
    file.size = number("size");
  }
  return file;
}

std::expected<JsonMap, ZSMRError> ZevrinFile::get_meta() {
  if (!metadata.empty()) return metadata;
  const auto* data = detail::text_member(file_object, "data");
  if (data == nullptr)
    return std::unexpected(ZSMRError(ZSMRErrorKind::KeyNotFoundError, "Missing 'data' field in metadata"));
  auto key = decrypt_file_key();
  if (!key) return std::unexpected(key.error());
  auto bytes = utils::base64_to_public_bytes(*data);
  if (!bytes) return std::unexpected(bytes.error());
  auto plaintext = CryptoUtils::decrypt_aes(*bytes, *key);
  if (!plaintext) {
    return std::unexpected(
        custom_error::crypto_error(fmt::format("Failed to decrypt metadata: {}", plaintext.error().display())));
  }
  auto text = utils::bytes_to_string(*plaintext);
  if (!text) return std::unexpected(text.error());
  metadata = utils::json_to_dict(*text).value_or(JsonMap{});
  return metadata;
}

std::expected<SecretBytes, ZSMRError> ZevrinFile::decrypt_file_key() const {
  const auto found = file_object.find("fileKey");
  if (found == file_object.end()) {
    return std::unexpected(ZSMRError(ZSMRErrorKind::KeyNotFoundError, "fileKey not found in metadata"));
  }
  if (!found->second.is_string()) return std::unexpected(custom_error::decode_error("fileKey is not a string"));
  const auto& text = found->second.get_ref<const std::string&>();
  auto bytes = utils::base64_to_public_bytes(text);
  if (!bytes) return std::unexpected(bytes.error());
  auto key = CryptoUtils::decrypt_aes(*bytes, record_key);
  if (!key) {
    target_logger(detail::kDtoTarget)->error("Error decrypting file key: {}, error: {}", text, key.error().display());
    return std::unexpected(
        custom_error::crypto_error(fmt::format("Failed to decrypt file key: {}", key.error().display())));
  }
  return key;
}

std::string ZevrinFile::get_url() const {
  if (url) return *url;
  if (const auto* text = detail::text_member(file_object, "url")) return *text;
  return {};
}

std::expected<std::shared_ptr<const core::HttpClient>, ZSMRError> ZevrinFile::resolve_http_client() const {
  if (http_client) return http_client;
  // A file that came without its client's connection still goes through the
  // client's proxy, and never without certificate checks.
  auto built = core::HttpClient::build(proxy_url, true);
  if (!built) {
    return std::unexpected(
        ZSMRError(ZSMRErrorKind::FileError, fmt::format("Failed to build HTTP client: {}", built.error().display())));
  }
  return built;
}

std::expected<SecretBytes, ZSMRError> ZevrinFile::get_file_data() {
  if (!file_data.empty()) return file_data;
  auto key = decrypt_file_key();
  if (!key) return std::unexpected(key.error());
  const std::string address = get_url();
  auto client = resolve_http_client();
  if (!client) return std::unexpected(client.error());

  auto answer = (*client)->get(address);
  if (!answer) {
    if (answer.error().starts_with("error reading the response body")) {
      return std::unexpected(
          ZSMRError(ZSMRErrorKind::IOError, fmt::format("Failed to read response body: {}", answer.error())));
    }
    return std::unexpected(
        ZSMRError(ZSMRErrorKind::FileError, fmt::format("Failed to fetch file: {}", answer.error())));
  }
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(ZSMRError(
        ZSMRErrorKind::HTTPError,
        fmt::format("HTTP request failed with status: {} {}", answer->status, reason_phrase(answer->status))));
  }
  auto content = CryptoUtils::decrypt_aes(answer->body, *key);
  if (!content) {
    return std::unexpected(
        custom_error::crypto_error(fmt::format("Failed to decrypt file: {}", content.error().display())));
  }
  file_data = *content;
  return content;
}

}  // namespace zevrin_secrets_manager_core::dto
