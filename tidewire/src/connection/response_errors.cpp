// End-of-call blocks, warnings and server-side piggybacks.
#include <fmt/format.h>

#include "connection/response.hpp"
#include "connection/try.hpp"
#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

Status skip_varints(ReadBuffer& buf, int count) {
  for (int i = 0; i < count; ++i) TW_TRY(buf.skip_ub8());
  return {};
}

Status skip_bytes(ReadBuffer& buf, std::size_t count) { return buf.skip_raw_bytes(count); }

std::string trim_unicode(std::string_view text) {
  const ByteView bytes = as_bytes(text);
  std::size_t start = 0;
  std::size_t end = bytes.size();
  while (start < end) {
    const Utf8Char c = utf8_char_at(bytes, start);
    if (!c.valid || !is_unicode_whitespace(c.code_point)) break;
    start += c.length;
  }
  // Walk back to the start of each last character.
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (bytes[begin] & 0xC0) == 0x80) --begin;
    const Utf8Char c = utf8_char_at(bytes, begin);
    if (!c.valid || begin + c.length != end || !is_unicode_whitespace(c.code_point)) break;
    end = begin;
  }
  return std::string(text.substr(start, end - start));
}

Result<ErrorInfo> read_error_block(ReadBuffer& buf, bool with_row_count) {
  ErrorInfo info;
  TW_TRY(buf.read_ub4());
  TW_TRY(skip_varints(buf, 5));
  auto cursor = buf.read_ub2();
  if (!cursor) return fail(std::move(cursor.error()));
  info.cursor_id = *cursor;
  TW_TRY(buf.read_sb2());
  TW_TRY(skip_bytes(buf, 6));
  TW_TRY(skip_varints(buf, 2));
  TW_TRY(skip_bytes(buf, 1));
  TW_TRY(skip_varints(buf, 3));
  TW_TRY(skip_bytes(buf, 2));
  TW_TRY(skip_varints(buf, 2));
  auto blob_length = buf.read_ub4();
  if (!blob_length) return fail(std::move(blob_length.error()));
  if (*blob_length != 0) TW_TRY(buf.skip_raw_bytes_chunked());
  auto n = buf.read_ub2();
  if (!n) return fail(std::move(n.error()));
  if (*n > 0) {
    TW_TRY(skip_bytes(buf, 1));
    TW_TRY(skip_varints(buf, *n));
  }
  auto m = buf.read_ub4();
  if (!m) return fail(std::move(m.error()));
  if (*m > 0) {
    TW_TRY(skip_bytes(buf, 1));
    for (std::uint32_t i = 0; i < *m; ++i) TW_TRY(buf.skip_ub8());
  }
  auto k = buf.read_ub2();
  if (!k) return fail(std::move(k.error()));
  if (*k > 0) {
    TW_TRY(skip_bytes(buf, 1));
    for (std::uint16_t i = 0; i < *k; ++i) {
      TW_TRY(buf.skip_ub8());
      TW_TRY(buf.read_string_with_length());
      TW_TRY(skip_bytes(buf, 2));
    }
  }
  auto number = buf.read_ub4();
  if (!number) return fail(std::move(number.error()));
  info.error_num = *number;
  auto rows = buf.read_ub8();
  if (!rows) return fail(std::move(rows.error()));
  if (with_row_count) {
    info.row_count = *rows;
    TW_TRY(skip_varints(buf, 2));
  }
  if (info.error_num != 0) {
    auto text = buf.read_string_with_length();
    if (!text) return fail(std::move(text.error()));
    if (*text) info.message = trim_unicode(**text);
  }
  return info;
}

}  // namespace

Result<ErrorInfo> parse_error_info(ReadBuffer& buf) { return read_error_block(buf, false); }

Result<ErrorInfo> parse_error_info_with_rowcount(ReadBuffer& buf) { return read_error_block(buf, true); }

Error parse_error_response(ByteView payload) {
  if (payload.size() <= 2) return Error::protocol("Error response too short");
  ReadBuffer buf = ReadBuffer::from_slice(payload);
  (void)buf.skip_raw_bytes(2);
  auto type = buf.read_u8();
  if (!type) return type.error();
  if (*type != ttc::kError) return Error::protocol(fmt::format("Expected error message type 4, got {}", *type));
  auto info = parse_error_info(buf);
  if (!info) return info.error();
  std::string message =
      info->error_num != 0 && info->message ? *info->message : fmt::format("ORA-{:05}", info->error_num);
  return errors::Oracle{info->error_num, std::move(message)};
}

Status skip_warning(ReadBuffer& buf) {
  auto number = buf.read_ub2();
  if (!number) return fail(std::move(number.error()));
  auto length = buf.read_ub2();
  if (!length) return fail(std::move(length.error()));
  TW_TRY(buf.skip_ub8());
  if (*number != 0 && *length != 0) TW_TRY(buf.read_bytes_with_length());
  return {};
}

namespace {

// Key/value entries of the session-state piggybacks; `read_whole` reads each
// with its length prefix, otherwise they are passed over as chunked strings.
Status skip_entries(ReadBuffer& buf, std::uint16_t count, bool read_whole) {
  for (std::uint16_t i = 0; i < count; ++i) {
    for (int part = 0; part < 2; ++part) {
      auto length = buf.read_ub2();
      if (!length) return fail(std::move(length.error()));
      if (*length == 0) continue;
      if (read_whole) {
        TW_TRY(buf.read_bytes_with_length());
      } else {
        TW_TRY(buf.skip_raw_bytes_chunked());
      }
    }
    TW_TRY(buf.skip_ub8());
  }
  return {};
}

}  // namespace

Status skip_server_side_piggyback(ReadBuffer& buf) {
  auto opcode = buf.read_u8();
  if (!opcode) return fail(std::move(opcode.error()));
  switch (*opcode) {
    case 1:
    case 3:
      return {};
    case 2:
      TW_TRY(buf.read_ub2());
      return buf.skip_raw_bytes_chunked();
    case 4: {
      TW_TRY(buf.skip_ub8());
      TW_TRY(skip_bytes(buf, 1));
      auto n = buf.read_ub2();
      if (!n) return fail(std::move(n.error()));
      if (*n > 0) {
        TW_TRY(skip_bytes(buf, 1));
        TW_TRY(skip_entries(buf, *n, false));
      }
      return skip_varints(buf, 3);
    }
    case 5: {
      TW_TRY(buf.skip_ub8());
      TW_TRY(skip_bytes(buf, 1));
      auto n = buf.read_ub2();
      if (!n) return fail(std::move(n.error()));
      TW_TRY(skip_bytes(buf, 1));
      TW_TRY(skip_entries(buf, *n, true));
      return buf.skip_ub8();
    }
    case 7:
      TW_TRY(buf.read_bytes_with_length());
      return {};
    case 8: {
      TW_TRY(buf.skip_ub8());
      TW_TRY(skip_bytes(buf, 1));
      TW_TRY(skip_varints(buf, 2));
      TW_TRY(skip_bytes(buf, 1));
      auto length = buf.read_ub4();
      if (!length) return fail(std::move(length.error()));
      if (*length != 0) TW_TRY(buf.skip_raw_bytes_chunked());
      return {};
    }
    case 9:
      TW_TRY(buf.skip_ub8());
      return skip_bytes(buf, 1);
    case 10:
      TW_TRY(buf.skip_ub8());
      TW_TRY(skip_bytes(buf, 1));
      return skip_varints(buf, 3);
    default:
      return fail(Error::protocol(fmt::format("unknown server-side piggyback opcode {}", *opcode)));
  }
}

}  // namespace tidewire
