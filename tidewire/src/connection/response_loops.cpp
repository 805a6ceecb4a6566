// The walks over whole answers: query (describe, rows, end of call) and the
// answers of calls that return no rows.
#include "connection/response.hpp"
#include "connection/try.hpp"

namespace tidewire {
namespace {

constexpr std::size_t kDataFlags = 2;

bool is_underflow(const Error& e) { return e.is<errors::BufferUnderflow>(); }

Error server_error(const ErrorInfo& info) { return errors::Oracle{info.error_num, info.message.value_or("")}; }

// A type-9 status: a ub4 and a ub2.
Status skip_status(ReadBuffer& buf) {
  TW_TRY(buf.read_ub4());
  TW_TRY(buf.read_ub2());
  return {};
}

// The end-of-call block: error 0 or 1403 ends the call well; any other is the
// server's error, whose cursor is kept in `error_cursor`.
Result<ErrorInfo> read_end_of_call(ReadBuffer& buf, std::uint16_t& error_cursor) {
  auto info = parse_error_info_with_rowcount(buf);
  if (!info) return fail(std::move(info.error()));
  if (info->error_num != 0 && info->error_num != kNoDataFound) {
    error_cursor = info->cursor_id;
    return fail(server_error(*info));
  }
  return info;
}

// Messages both walks read and drop; none when `type` is not one of them.
std::optional<Status> skip_side_message(ReadBuffer& buf, std::uint8_t type) {
  switch (type) {
    case ttc::kParameter:
      return parse_return_parameters_internal(buf);
    case ttc::kStatus:
      return skip_status(buf);
    case ttc::kWarning:
      return skip_warning(buf);
    case ttc::kServerSidePiggyback:
      return skip_server_side_piggyback(buf);
    default:
      return std::nullopt;
  }
}

// Parses what `pending` holds a message at a time; keeps the bytes of a
// message cut short for the next call.
template <typename ParseOne>
Status parse_messages(Bytes& pending, std::optional<Error>& underflow, ParseOne parse_one) {
  ReadBuffer buf(std::move(pending));
  std::size_t boundary = 0;
  for (;;) {
    if (buf.remaining() == 0) break;
    auto outcome = parse_one(buf);
    if (!outcome) {
      if (!is_underflow(outcome.error())) return fail(std::move(outcome.error()));
      underflow = std::move(outcome.error());
      break;
    }
    boundary = buf.position();
    if (!*outcome) {
      // The walk ends here; what follows is not read.
      pending.clear();
      return {};
    }
  }
  const ByteView all = buf.bytes();
  pending.assign(all.begin() + static_cast<std::ptrdiff_t>(boundary), all.end());
  return {};
}

}  // namespace

QueryResponseAssembler::QueryResponseAssembler(std::uint8_t field_version, std::vector<ColumnInfo> known_columns)
    : field_version_(field_version) {
  result_.columns = std::move(known_columns);
}

void QueryResponseAssembler::next_response() {
  pending_.clear();
  complete_ = false;
  closing_error_ = 0;
  described_ = false;
}

Result<bool> QueryResponseAssembler::parse_message(ReadBuffer& buf, std::uint8_t type) {
  switch (type) {
    case ttc::kError: {
      auto info = read_end_of_call(buf, error_cursor_id_);
      if (!info) return fail(std::move(info.error()));
      complete_ = true;
      closing_error_ = info->error_num;
      result_.cursor_id = info->cursor_id;
      result_.row_count = info->row_count;
      return false;
    }
    case ttc::kRowHeader:
      TW_TRY(parse_row_header(buf));
      return true;
    case ttc::kRowData: {
      const std::vector<Value>* previous = result_.rows.empty() ? nullptr : &result_.rows.back().values;
      auto row = parse_row_data_with_bitvector(buf, result_.columns, field_version_, bit_vector_, previous);
      if (!row) return fail(std::move(row.error()));
      result_.rows.push_back(std::move(*row));
      bit_vector_.reset();
      return true;
    }
    case ttc::kDescribeInfo: {
      auto prefix = buf.read_u8();
      if (!prefix) return fail(std::move(prefix.error()));
      if (*prefix == 0xFE) {
        for (;;) {
          auto length = buf.read_ub4();
          if (!length) return fail(std::move(length.error()));
          if (*length == 0) break;
          TW_TRY(buf.skip_raw_bytes(*length));
        }
      } else {
        TW_TRY(buf.skip_raw_bytes(*prefix));
      }
      auto columns = parse_describe_info(buf, field_version_);
      if (!columns) return fail(std::move(columns.error()));
      result_.columns = std::move(*columns);
      described_ = true;
      return true;
    }
    case ttc::kBitVector: {
      TW_TRY(buf.read_ub2());
      if (result_.columns.empty()) return true;
      auto bits = buf.read_bytes_vec((result_.columns.size() + 7) / 8);
      if (!bits) return fail(std::move(bits.error()));
      bit_vector_ = std::move(*bits);
      return true;
    }
    default:
      if (auto skipped = skip_side_message(buf, type)) {
        TW_TRY(std::move(*skipped));
        return true;
      }
      stopped_at_ = type;
      return false;
  }
}

Result<QueryResponseAssembler::State> QueryResponseAssembler::feed(ByteView data) {
  if (complete_) return State::Complete;
  if (stopped_at_) return State::Stopped;
  pending_.insert(pending_.end(), data.begin(), data.end());
  // Each message changes the result only once it is read whole, so a message
  // cut by a packet end is simply read again with more bytes.
  auto walked = parse_messages(pending_, last_underflow_, [&](ReadBuffer& buf) -> Result<bool> {
    auto type = buf.read_u8();
    if (!type) return fail(std::move(type.error()));
    return parse_message(buf, *type);
  });
  if (!walked) return fail(std::move(walked.error()));
  if (complete_) return State::Complete;
  if (stopped_at_) return State::Stopped;
  return State::NeedMore;
}

Result<DmlResponseAssembler::State> DmlResponseAssembler::feed(ByteView data) {
  if (ended_) return State::Complete;
  pending_.insert(pending_.end(), data.begin(), data.end());
  auto walked = parse_messages(pending_, last_underflow_, [&](ReadBuffer& buf) -> Result<bool> {
    auto type = buf.read_u8();
    if (!type) return fail(std::move(type.error()));
    switch (*type) {
      case ttc::kError: {
        auto info = read_end_of_call(buf, error_cursor_id_);
        if (!info) return fail(std::move(info.error()));
        seen_block_ = true;
        result_.cursor_id = info->cursor_id;
        result_.row_count = info->row_count;
        return true;
      }
      case ttc::kBitVector:
        TW_TRY(buf.read_ub2());
        if (buf.remaining() > 0) TW_TRY(buf.skip_raw_bytes(1));
        return true;
      case ttc::kEndOfRequest:
        ended_ = true;
        return false;
      default:
        if (auto skipped = skip_side_message(buf, *type)) TW_TRY(std::move(*skipped));
        return true;  // anything else is not a message of this answer: passed over
    }
  });
  if (!walked) return fail(std::move(walked.error()));
  if (ended_ || (seen_block_ && pending_.empty())) return State::Complete;
  return State::NeedMore;
}

Result<QueryResponse> parse_query_response_eor(ByteView payload, const Capabilities& caps,
                                               const std::vector<ColumnInfo>& known_columns) {
  if (payload.size() < 3) return fail(Error::protocol("Query response too short"));
  QueryResponseAssembler assembler(caps.ttc_field_version, known_columns);
  auto state = assembler.feed(payload.subspan(kDataFlags));
  if (!state) return fail(std::move(state.error()));
  if (*state == QueryResponseAssembler::State::NeedMore && assembler.pending() > 0) {
    return fail(*assembler.last_underflow());
  }
  QueryResponse out;
  out.complete = *state == QueryResponseAssembler::State::Complete;
  out.result = std::move(assembler.result());
  if (!out.complete) {
    out.result.cursor_id = 0;
    out.result.row_count = 0;
  }
  return out;
}

Result<QueryResult> parse_dml_response(ByteView payload) {
  if (payload.size() <= kDataFlags) return fail(Error::protocol("DML response too short"));
  DmlResponseAssembler assembler;
  auto state = assembler.feed(payload.subspan(kDataFlags));
  if (!state) return fail(std::move(state.error()));
  if (assembler.pending() > 0) return fail(*assembler.last_underflow());
  return assembler.result();
}

}  // namespace tidewire
