#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packet.hpp"
#include "tds/client.hpp"
#include "types.hpp"

namespace tds::detail {

// What the token stream changed about the session.
struct SessionState {
  SessionInfo info;
  std::array<std::uint8_t, 5> collation{0x09, 0x04, 0xD0, 0x00, 0x00};
  // Every request names the open transaction, if any.
  std::uint64_t transaction = 0;
};

// Decodes the token stream of one server response.
class ResponseDecoder {
 public:
  ResponseDecoder(MessageReader& in, SessionState& session) : in_(in), session_(session) {}

  // Begins reading a response message.
  void begin() { in_.begin(kReply); }

  // The next column set or row; none once the final DONE was read. During sign-in
  // an SSPI challenge ends its message without DONE: then none as well, with
  // `sspi_challenge` filled.
  std::optional<StreamItem> next();
  // The same step with a row decoded into `row` (see ResultStream::next_into).
  StreamStep next_into(Row& row);
  // The same step with a row's values given to `sink` (see ResultStream::next_to).
  StreamStep next_to(ValueSink& sink);
  const std::shared_ptr<const std::vector<Column>>& columns() const noexcept { return columns_; }
  // The same step with a column set or row added to `results` as
  // ResultStream::into_results gathers them.
  StreamStep next_collect(QueryResults& results);

  bool finished() const { return finished_; }
  std::uint64_t rows_affected() const { return rows_affected_; }
  std::uint64_t statements_done() const { return statements_done_; }
  std::optional<std::uint64_t> last_statement_count() const { return last_statement_count_; }
  const std::optional<ServerError>& first_error() const { return first_error_; }
  bool login_acknowledged() const { return login_ack_; }
  const std::optional<std::pair<std::string, std::uint16_t>>& routing() const { return routing_; }
  std::vector<std::uint8_t> take_sspi_challenge() { return std::move(sspi_); }

 private:
  // What the token loop stopped at; a row's token is read, its values not yet.
  enum class Stop : std::uint8_t { Columns, Row, NbcRow, End };
  // Inlined into both readers, so that next() costs what it did alone.
  [[gnu::always_inline]] inline Stop advance();
  void read_colmetadata();
  // One row's values, appended to an empty vector.
  void append_values(std::vector<Value>& values, bool null_bitmap);
  Row read_row(bool null_bitmap);
  void read_row_into(Row& row, bool null_bitmap);
  void read_row_to(ValueSink& sink, bool null_bitmap);
  void append_row(std::vector<Row>& rows, bool null_bitmap);
  void read_done(std::uint8_t token);
  ServerError read_message_token();
  void read_envchange();
  void read_loginack();
  void read_featureextack();

  MessageReader& in_;
  SessionState& session_;
  std::shared_ptr<const std::vector<Column>> columns_;
  std::vector<ColumnDecoder> decoders_;
  // The texts given to a sink are decoded here, one after the other.
  std::string sink_text_;
  bool finished_ = false;
  std::uint64_t rows_affected_ = 0;
  std::uint64_t statements_done_ = 0;
  std::optional<std::uint64_t> last_statement_count_;
  std::optional<ServerError> first_error_;
  bool login_ack_ = false;
  std::optional<std::pair<std::string, std::uint16_t>> routing_;
  std::vector<std::uint8_t> sspi_;
};

}  // namespace tds::detail
