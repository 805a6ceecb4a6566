#include "zevrindb/aws/event_stream.hpp"

#include <zlib.h>

namespace zevrindb::aws {

namespace {

constexpr std::size_t kPrelude = 12;
constexpr std::size_t kTrailer = 4;

std::uint32_t crc(std::string_view bytes, std::uint32_t seed = 0) {
  uLong value = seed;
  // zlib takes lengths as uInt; messages are far below that limit.
  value = ::crc32(value, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  return static_cast<std::uint32_t>(value);
}

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

std::uint16_t be16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::nullopt_t fail(std::optional<std::string>& error, std::string text) {
  error = std::move(text);
  return std::nullopt;
}

// Fixed value sizes by header type; 0 for the length-prefixed ones.
std::optional<std::size_t> fixed_size(unsigned char type) {
  switch (type) {
    case 0: case 1: return 0;  // bool true / false: no value bytes
    case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    case 5: case 8: return 8;
    case 9: return 16;
    default: return std::nullopt;
  }
}

std::optional<std::vector<std::pair<std::string, std::string>>> parse_headers(std::string_view bytes,
                                                                            std::optional<std::string>& error) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t name_len = static_cast<unsigned char>(bytes[at]);
    if (name_len == 0 || at + 1 + name_len + 1 > bytes.size()) return fail(error, "malformed header name");
    std::string name(bytes.substr(at + 1, name_len));
    at += 1 + name_len;
    const auto type = static_cast<unsigned char>(bytes[at++]);
    if (type == 6 || type == 7) {
      if (at + 2 > bytes.size()) return fail(error, "malformed header value");
      const std::size_t len = be16(bytes, at);
      at += 2;
      if (at + len > bytes.size()) return fail(error, "malformed header value");
      if (type == 7) out.emplace_back(std::move(name), std::string(bytes.substr(at, len)));
      at += len;
      continue;
    }
    const auto size = fixed_size(type);
    if (!size) return fail(error, "unknown header type " + std::to_string(type));
    if (at + *size > bytes.size()) return fail(error, "malformed header value");
    at += *size;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> EventStreamMessage::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<EventStreamMessage> EventStreamDecoder::next(std::optional<std::string>& error) {
  const std::string_view pending = std::string_view(buffer_).substr(start_);
  if (pending.size() < kPrelude) return std::nullopt;
  const std::uint32_t total = be32(pending, 0);
  const std::uint32_t headers_len = be32(pending, 4);
  if (crc(pending.substr(0, 8)) != be32(pending, 8)) return fail(error, "prelude checksum mismatch");
  if (headers_len > kEventStreamMaxHeaders) return fail(error, "headers exceed 128 KiB");
  if (total < kPrelude + kTrailer + headers_len) return fail(error, "message length too short");
  if (total - kPrelude - kTrailer - headers_len > kEventStreamMaxPayload) return fail(error, "payload exceeds 16 MiB");
  if (pending.size() < total) return std::nullopt;
  if (crc(pending.substr(0, total - kTrailer)) != be32(pending, total - kTrailer)) {
    return fail(error, "message checksum mismatch");
  }
  auto headers = parse_headers(pending.substr(kPrelude, headers_len), error);
  if (!headers) return std::nullopt;
  EventStreamMessage message{std::move(*headers),
                             std::string(pending.substr(kPrelude + headers_len, total - kPrelude - kTrailer - headers_len))};
  start_ += total;
  return message;
}

std::optional<std::string> EventStreamDecoder::feed(std::string_view bytes, std::vector<EventStreamMessage>& out) {
  if (failed_) return failed_;
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
  while (true) {
    std::optional<std::string> error;
    auto message = next(error);
    if (error) {
      failed_ = error;
      return error;
    }
    if (!message) return std::nullopt;
    out.push_back(std::move(*message));
  }
}

std::string encode_event_stream_message(const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::string_view payload) {
  std::string encoded_headers;
  for (const auto& [name, value] : headers) {
    encoded_headers.push_back(static_cast<char>(name.size()));
    encoded_headers += name;
    encoded_headers.push_back(7);
    encoded_headers.push_back(static_cast<char>((value.size() >> 8) & 0xFF));
    encoded_headers.push_back(static_cast<char>(value.size() & 0xFF));
    encoded_headers += value;
  }
  std::string out;
  put32(out, static_cast<std::uint32_t>(kPrelude + encoded_headers.size() + payload.size() + kTrailer));
  put32(out, static_cast<std::uint32_t>(encoded_headers.size()));
  put32(out, crc(out));
  out += encoded_headers;
  out += payload;
  put32(out, crc(out));
  return out;
}

}  // namespace zevrindb::aws
