#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tidewire/buffer/read_buffer.hpp"
#include "tidewire/bytes.hpp"
#include "tidewire/capabilities.hpp"
#include "tidewire/column_info.hpp"
#include "tidewire/connection.hpp"
#include "tidewire/error.hpp"
#include "tidewire/row.hpp"

// Readers of the server's TTC answers. Each reads from a buffer positioned
// after a message-type byte; a short buffer is `BufferUnderflow`, which the
// callers take as "the answer continues in the next packet".
namespace tidewire {

// TTC message types of answers.
namespace ttc {
inline constexpr std::uint8_t kError = 4;
inline constexpr std::uint8_t kRowHeader = 6;
inline constexpr std::uint8_t kRowData = 7;
inline constexpr std::uint8_t kParameter = 8;
inline constexpr std::uint8_t kStatus = 9;
inline constexpr std::uint8_t kWarning = 15;
inline constexpr std::uint8_t kDescribeInfo = 16;
inline constexpr std::uint8_t kBitVector = 21;
inline constexpr std::uint8_t kServerSidePiggyback = 23;
inline constexpr std::uint8_t kEndOfRequest = 29;
}  // namespace ttc

// Oracle's "no data found": a query has no more rows.
inline constexpr std::uint32_t kNoDataFound = 1403;

// The end-of-call block.
struct ErrorInfo {
  std::optional<std::string> message;  // trimmed; absent for error 0 or a null text
  std::uint32_t error_num = 0;
  std::uint16_t cursor_id = 0;
  std::uint64_t row_count = 0;  // the row-count form only
};

Result<ErrorInfo> parse_error_info(ReadBuffer& buf);
// The same block with two more fields after the row count.
Result<ErrorInfo> parse_error_info_with_rowcount(ReadBuffer& buf);
// A whole answer (data flags included) that carries an error: always an error.
Error parse_error_response(ByteView payload);
Status skip_warning(ReadBuffer& buf);
Status skip_server_side_piggyback(ReadBuffer& buf);

Result<std::vector<ColumnInfo>> parse_describe_info(ReadBuffer& buf, std::uint8_t field_version);
Result<Value> parse_column_value(ReadBuffer& buf, const ColumnInfo& column, std::uint8_t field_version);
// Values whose bit is clear in `bit_vector` repeat `previous` (or are null without it).
Result<Row> parse_row_data_with_bitvector(ReadBuffer& buf, const std::vector<ColumnInfo>& columns,
                                          std::uint8_t field_version, const std::optional<Bytes>& bit_vector,
                                          const std::vector<Value>* previous);
Status skip_long_column_trailer(ReadBuffer& buf);
Status parse_return_parameters_internal(ReadBuffer& buf);
Status parse_row_header(ReadBuffer& buf);

// Column types that are read through a define request.
bool needs_define(OracleType type) noexcept;

// A query answer read a message at a time as its packets arrive: each
// packet's bytes are parsed once, and only a message cut by a packet end is
// read again. Rows, the bit vector and the previous row carry over from one
// answer to the next (the fetch calls of one cursor).
class QueryResponseAssembler {
 public:
  enum class State { NeedMore, Complete, Stopped };

  QueryResponseAssembler(std::uint8_t field_version, std::vector<ColumnInfo> known_columns);

  // The next bytes of the answer (after a packet's header and data flags).
  Result<State> feed(ByteView data);
  // Starts reading the answer to the next call on the same cursor.
  void next_response();

  const std::vector<ColumnInfo>& columns() const noexcept { return result_.columns; }
  std::size_t row_count_received() const noexcept { return result_.rows.size(); }
  // The answer carried describe information.
  bool described() const noexcept { return described_; }
  // 0 or 1403 once complete.
  std::uint32_t closing_error() const noexcept { return closing_error_; }
  // The message type the parser stopped at (State::Stopped).
  std::uint8_t stopped_at() const noexcept { return stopped_at_.value_or(0); }
  // The cursor named by a block that carried a server error.
  std::uint16_t error_cursor_id() const noexcept { return error_cursor_id_; }
  // Bytes of a message cut short, kept for the next packet.
  std::size_t pending() const noexcept { return pending_.size(); }
  const std::optional<Error>& last_underflow() const noexcept { return last_underflow_; }

  QueryResult& result() noexcept { return result_; }

 private:
  // One message; BufferUnderflow leaves every field as it was.
  Result<bool> parse_message(ReadBuffer& buf, std::uint8_t type);

  std::uint8_t field_version_;
  QueryResult result_;
  Bytes pending_;
  std::optional<Bytes> bit_vector_;
  bool described_ = false;
  bool complete_ = false;
  std::uint32_t closing_error_ = 0;
  std::optional<std::uint8_t> stopped_at_;
  std::uint16_t error_cursor_id_ = 0;
  std::optional<Error> last_underflow_;
};

// The answer of a call that returns no rows, read the same way; it is
// complete at the end-of-request message, or when its bytes end after the
// end-of-call block.
class DmlResponseAssembler {
 public:
  enum class State { NeedMore, Complete };

  Result<State> feed(ByteView data);
  const QueryResult& result() const noexcept { return result_; }
  std::uint16_t error_cursor_id() const noexcept { return error_cursor_id_; }
  std::size_t pending() const noexcept { return pending_.size(); }
  const std::optional<Error>& last_underflow() const noexcept { return last_underflow_; }

 private:
  QueryResult result_;
  Bytes pending_;
  std::optional<Error> last_underflow_;
  bool seen_block_ = false;
  bool ended_ = false;
  std::uint16_t error_cursor_id_ = 0;
};

// The stateless forms over a whole payload (data flags included).
struct QueryResponse {
  QueryResult result;
  bool complete = false;
};
Result<QueryResponse> parse_query_response_eor(ByteView payload, const Capabilities& caps,
                                               const std::vector<ColumnInfo>& known_columns);
Result<QueryResult> parse_dml_response(ByteView payload);

}  // namespace tidewire
