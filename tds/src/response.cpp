/*
 * Decodes a server response token by token into column sets, rows and session changes. All the
 * next functions go through advance, which consumes the tokens in between and stops at columns, at
 * a row or at the end. At a row it has read only the token byte, so the caller must read all the
 * row's values before advancing again, or the next token would be looked for inside them. Column
 * metadata sets columns_ and decoders_ as a pair, and the row readers depend on both.
 */
#include "response.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "log.hpp"

namespace tds::detail {
namespace {

namespace token {
// The enum has its own namespace because PacketType also defines kSspi; advance therefore has to
// write token::kSspi, as the bare name would be ambiguous.
enum : std::uint8_t {
  kReturnStatus = 0x79,
  kColMetadata = 0x81,
  kTabName = 0xA4,
  kColInfo = 0xA5,
  kOrder = 0xA9,
  kError = 0xAA,
  kInfo = 0xAB,
  kReturnValue = 0xAC,
  kLoginAck = 0xAD,
  kFeatureExtAck = 0xAE,
  kRow = 0xD1,
  kNbcRow = 0xD2,
  kEnvChange = 0xE3,
  kSessionState = 0xE4,
  kSspi = 0xED,
  kFedAuthInfo = 0xEE,
  kDone = 0xFD,
  kDoneProc = 0xFE,
  kDoneInProc = 0xFF,
};
}  // namespace token
using namespace token;

constexpr std::uint16_t kDoneMore = 0x0001;
constexpr std::uint16_t kDoneCount = 0x0010;

}  // namespace

inline ResponseDecoder::Stop ResponseDecoder::advance() {
  while (!finished_) {
    if (in_.at_end()) {
      // A message may end without a final DONE only when it carried SSPI data, since the login
      // then waits for the client's answer.
      if (!sspi_.empty()) return Stop::End;
      fail(Error::protocol(std::string(kNeverGotDone)));
    }
    const std::uint8_t token = in_.u8();
    switch (token) {
      case kColMetadata:
        read_colmetadata();
        // Metadata that announces no columns keeps the previous set, which is then reported again;
        // if there was none, decoding simply goes on.
        if (columns_) return Stop::Columns;
        break;
      case kRow:
        // Without decoders the length of a row is unknown, so the next token could not be found.
        if (!columns_) fail_malformed("a row arrived before any column metadata");
        return Stop::Row;
      case kNbcRow:
        if (!columns_) fail_malformed("a row arrived before any column metadata");
        return Stop::NbcRow;
      case kDone:
      case kDoneProc:
      case kDoneInProc:
        read_done(token);
        break;
      case kError: {
        ServerError e = read_message_token();
        // Only the first error is kept. Later ones are still read, and decoding goes on so that
        // the message is consumed up to its final DONE.
        if (!first_error_) first_error_ = std::move(e);
        break;
      }
      case kInfo: {
        const ServerError info = read_message_token();
        log_debug("server message {}: {}", info.number, info.message);
        break;
      }
      case kEnvChange:
        read_envchange();
        break;
      case kLoginAck:
        read_loginack();
        break;
      case kFeatureExtAck:
        read_featureextack();
        break;
      case token::kSspi: {
        const std::uint16_t n = in_.u16();
        const auto b = in_.bytes(n);
        // The bytes are copied because the view dies with the next read.
        sspi_.assign(b.begin(), b.end());
        break;
      }
      case kReturnStatus:
        in_.skip(4);
        break;
      case kReturnValue: {
        in_.skip(2);          // parameter ordinal
        in_.b_varchar();      // parameter name
        in_.skip(1 + 4 + 2);  // status, user type, flags
        Column column;
        ColumnDecoder decoder;
        // The value is decoded and dropped; reading it by its type is how the decoder finds where
        // it ends.
        read_type_info(in_, column, decoder);
        read_value(in_, decoder);
        break;
      }
      case kTabName:
      case kColInfo:
      case kOrder:
        // The inner read takes the 2-byte length and the outer call skips that many bytes, so a
        // length of 6 uses up 8 bytes.
        in_.skip(in_.u16());
        break;
      case kSessionState:
      case kFedAuthInfo: {
        const std::uint32_t n = in_.u32();
        // The limit is checked first because skip gathers all n bytes in the reader's buffer,
        // which a 32-bit length could otherwise drive towards 4 GiB.
        if (n > kMaxValueBytes) fail_malformed("token {:#04x} announces {} bytes", token, n);
        in_.skip(n);
        break;
      }
      default:
        fail_malformed("unknown token {:#04x} in the server's response", token);
    }
  }
  return Stop::End;
}

std::optional<StreamItem> ResponseDecoder::next() {
  switch (advance()) {
    case Stop::Columns:
      return StreamItem{columns_};
    case Stop::Row:
      return StreamItem{read_row(false)};
    case Stop::NbcRow:
      return StreamItem{read_row(true)};
    case Stop::End:
      break;
  }
  return std::nullopt;
}

StreamStep ResponseDecoder::next_into(Row& row) {
  switch (advance()) {
    case Stop::Columns:
      row.columns_ = columns_;
      // The old values belong to the previous columns, so they are cleared when the set changes.
      row.values_.clear();
      return StreamStep::Columns;
    case Stop::Row:
      read_row_into(row, false);
      return StreamStep::Row;
    case Stop::NbcRow:
      read_row_into(row, true);
      return StreamStep::Row;
    case Stop::End:
      break;
  }
  return StreamStep::End;
}

StreamStep ResponseDecoder::next_to(ValueSink& sink) {
  switch (advance()) {
    case Stop::Columns:
      // The sink is not told about new columns; the caller learns of them only from the returned
      // step.
      return StreamStep::Columns;
    case Stop::Row:
      read_row_to(sink, false);
      return StreamStep::Row;
    case Stop::NbcRow:
      read_row_to(sink, true);
      return StreamStep::Row;
    case Stop::End:
      break;
  }
  return StreamStep::End;
}

StreamStep ResponseDecoder::next_collect(QueryResults& results) {
  const Stop stop = advance();
  if (stop == Stop::End) return StreamStep::End;
  // A set opens with its columns; rows after a set whose columns were read
  // before open one of their own.
  if (stop == Stop::Columns || results.result_sets.empty()) results.result_sets.push_back(ResultSet{columns_, {}});
  if (stop == Stop::Columns) return StreamStep::Columns;
  // A last set always exists here, either from an earlier call or pushed just above.
  append_row(results.result_sets.back().rows, stop == Stop::NbcRow);
  return StreamStep::Row;
}

void ResponseDecoder::read_colmetadata() {
  const std::uint16_t count = in_.u16();
  if (count == 0xFFFF) {  // no metadata: the previous columns stay
    return;
  }
  // The new set is built in locals and stored only once it is complete, so a read that throws
  // leaves columns_ and decoders_ matching. A fresh vector is needed because rows already handed
  // out share the old one.
  auto columns = std::make_shared<std::vector<Column>>(count);
  std::vector<ColumnDecoder> decoders(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    Column& c = (*columns)[i];
    in_.skip(4);  // user type
    const std::uint16_t flags = in_.u16();
    c.nullable = (flags & 0x0001) != 0;
    read_type_info(in_, c, decoders[i]);
    c.name = in_.b_varchar();
  }
  columns_ = std::move(columns);
  decoders_ = std::move(decoders);
}

namespace {

// Calls `put(i, is_null)` for each of a row's `n` values in order; a row
// token with a null bitmap marks its NULLs there and sends no bytes for them.
template <class Put>
[[gnu::always_inline]] inline void each_value(MessageReader& in, std::size_t n, bool null_bitmap, Put put) {
  if (!null_bitmap) {
    for (std::size_t i = 0; i < n; ++i) put(i, false);
    return;
  }
  // The view dies with the next read; the column count is a u16, so the
  // bitmap fits on the stack.
  std::array<std::uint8_t, (0xFFFF + 7) / 8> nulls;
  // Ten columns need (10 + 7) / 8 = 2 bytes, and column 9 is then bit 1 of the second byte.
  const std::size_t bitmap_bytes = (n + 7) / 8;
  const auto bitmap = in.bytes(bitmap_bytes);
  std::memcpy(nulls.data(), bitmap.data(), bitmap_bytes);
  for (std::size_t i = 0; i < n; ++i) put(i, ((nulls[i / 8] >> (i % 8)) & 1) != 0);
}

}  // namespace

void ResponseDecoder::append_values(std::vector<Value>& values, bool null_bitmap) {
  const std::size_t n = decoders_.size();
  values.reserve(n);
  // Values are appended, so the vector must arrive empty for positions to line up with columns;
  // both callers pass a new one.
  each_value(in_, n, null_bitmap, [&](std::size_t i, bool null) {
    if (null) {
      values.emplace_back();
    } else {
      append_value(in_, decoders_[i], values);
    }
  });
}

Row ResponseDecoder::read_row(bool null_bitmap) {
  std::vector<Value> values;
  append_values(values, null_bitmap);
  return Row(columns_, std::move(values));
}

void ResponseDecoder::append_row(std::vector<Row>& rows, bool null_bitmap) {
  Row& row = rows.emplace_back();
  row.columns_ = columns_;
  append_values(row.values_, null_bitmap);
}

// read_row's values written over the last row's, which leaves the vector and
// the texts' buffers in place.
void ResponseDecoder::read_row_into(Row& row, bool null_bitmap) {
  // Comparing first spares a reference count update on each row of the same set.
  if (row.columns_ != columns_) row.columns_ = columns_;
  const std::size_t n = decoders_.size();
  std::vector<Value>& values = row.values_;
  // For rows of one set the size does not change, so the existing elements and their buffers are
  // reused.
  values.resize(n);
  each_value(in_, n, null_bitmap, [&](std::size_t i, bool null) {
    if (null) {
      values[i].emplace<std::monostate>();
    } else {
      read_value_into(in_, decoders_[i], values[i]);
    }
  });
}

void ResponseDecoder::read_row_to(ValueSink& sink, bool null_bitmap) {
  each_value(in_, decoders_.size(), null_bitmap, [&](std::size_t i, bool null) {
    if (null) {
      sink.null();
    } else {
      sink_value(in_, decoders_[i], sink, sink_text_);
    }
  });
}

void ResponseDecoder::read_done(std::uint8_t token) {
  const std::uint16_t status = in_.u16();
  in_.skip(2);  // current command
  const std::uint64_t count = in_.u64();
  // The total takes in every DONE with a count, those inside procedures too. A DONEINPROC of 3
  // followed by a DONEPROC of 2 gives 5 affected rows, one finished statement and a last count of
  // 2.
  if ((status & kDoneCount) != 0) rows_affected_ += count;
  // DONEINPROC ends a statement inside a procedure (or sp_executesql): not
  // one of the request's own.
  if (token != kDoneInProc) {
    ++statements_done_;
    // An empty optional means that the statement reported no count, which differs from a count of
    // 0.
    last_statement_count_ = (status & kDoneCount) != 0 ? std::optional(count) : std::nullopt;
  }
  if (token != kDoneInProc && (status & kDoneMore) == 0) {
    finished_ = true;
    // at_end also pulls any remaining empty packets, so the channel holds nothing more of this
    // message when the response counts as finished.
    if (!in_.at_end()) fail_malformed("the server sent data after the final DONE token");
  }
}

ServerError ResponseDecoder::read_message_token() {
  const std::uint16_t length = in_.u16();
  // The minimum of 14 bytes is number, state, severity, three empty texts with only their counts,
  // and the line. Past this check, the reads follow the counts of the texts and not the token
  // length.
  if (length < 4 + 1 + 1 + 2 + 1 + 1 + 4) fail_malformed("an error or info token of {} bytes is too short", length);
  ServerError e;
  e.number = static_cast<std::int32_t>(in_.u32());
  e.state = in_.u8();
  e.severity = in_.u8();
  e.message = in_.us_varchar();
  e.server = in_.b_varchar();
  e.procedure = in_.b_varchar();
  e.line = in_.u32();
  return e;
}

void ResponseDecoder::read_envchange() {
  const std::uint16_t length = in_.u16();
  if (length < 1) fail_malformed("an empty ENVCHANGE token");
  // Asking for the whole token first means that a message cut short fails before any session field
  // has changed.
  in_.need(length);
  const std::uint8_t type = in_.u8();
  switch (type) {
    case 1:  // database
      session_.info.database = in_.b_varchar();
      in_.b_varchar();
      break;
    case 4: {  // packet size, as decimal text
      const std::string value = in_.b_varchar();
      in_.b_varchar();
      std::uint32_t size = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
      // The pointer test rejects trailing text: 4096x parses as 4096 but stops at the x. Empty or
      // overflowing text sets ec instead.
      if (ec != std::errc() || ptr != value.data() + value.size() || size < 512 || size > 32767) {
        fail_malformed("the server announced a packet size of '{}'", value);
      }
      // The size is only recorded here; the channel keeps its own until set_packet_size is called.
      session_.info.packet_size = size;
      break;
    }
    case 7: {  // collation
      const std::uint8_t n = in_.u8();
      const auto b = in_.bytes(n);
      // A value of another length, such as an empty one, leaves the previous collation in place.
      if (n == 5) std::copy(b.begin(), b.end(), session_.collation.begin());
      in_.skip(in_.u8());
      break;
    }
    case 8: {  // a transaction began: its descriptor
      const std::uint8_t n = in_.u8();
      const auto b = in_.bytes(n);
      std::uint64_t descriptor = 0;
      // The first byte is the lowest, and bytes after the eighth are ignored because the
      // descriptor has 64 bits.
      for (std::size_t i = 0; i < n && i < 8; ++i) descriptor |= static_cast<std::uint64_t>(b[i]) << (8 * i);
      session_.transaction = descriptor;
      session_.info.in_transaction = true;
      in_.skip(in_.u8());
      break;
    }
    case 9:   // committed
    case 10:  // rolled back
    case 17:  // ended
      // The length includes the type byte, which has already been read, hence the minus 1. A
      // descriptor of 0 stands for no transaction.
      in_.skip(length - 1u);
      session_.transaction = 0;
      session_.info.in_transaction = false;
      break;
    case 20: {  // routing
      const std::uint16_t value_length = in_.u16();
      // Five bytes are the least possible: protocol 1, port 2 and the host's character count 2.
      if (value_length < 5) fail_malformed("a routing answer of {} bytes is too short", value_length);
      const std::uint8_t protocol = in_.u8();
      const std::uint16_t port = in_.u16();
      std::string host = in_.us_varchar();
      in_.skip(2);  // old value: none
      if (protocol != 0) fail_malformed("a routing answer names protocol {}, not TCP", protocol);
      routing_ = std::make_pair(std::move(host), port);
      break;
    }
    default:
      in_.skip(length - 1u);
      break;
  }
}

void ResponseDecoder::read_loginack() {
  const std::uint16_t length = in_.u16();
  if (length < 1 + 4 + 1 + 4) fail_malformed("a LOGINACK of {} bytes is too short", length);
  in_.skip(1);  // interface
  const auto v = in_.bytes(4);
  // The first byte is the highest, so 74 00 00 04 becomes 0x74000004 and versions compare as
  // numbers. The cast keeps the shift by 24 out of the sign bit.
  const std::uint32_t tds_version = (static_cast<std::uint32_t>(v[0]) << 24) | (v[1] << 16) | (v[2] << 8) | v[3];
  session_.info.server_program = in_.b_varchar();
  const auto pv = in_.bytes(4);
  session_.info.server_version = (static_cast<std::uint32_t>(pv[0]) << 24) | (pv[1] << 16) | (pv[2] << 8) | pv[3];
  if (tds_version < 0x74000004) log_debug("server acknowledged TDS version {:#x}", tds_version);
  login_ack_ = true;
}

void ResponseDecoder::read_featureextack() {
  for (;;) {
    const std::uint8_t feature = in_.u8();
    // The closing 0xFF has no length after it, so it must be tested before the length is read. The
    // data of each feature is skipped unread.
    if (feature == 0xFF) return;
    const std::uint32_t n = in_.u32();
    if (n > 0xFFFF) fail_malformed("feature acknowledgement {} announces {} bytes", feature, n);
    in_.skip(n);
  }
}

}  // namespace tds::detail
