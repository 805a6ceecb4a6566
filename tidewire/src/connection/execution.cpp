// Statements run on a ready session: the execute, define and fetch calls,
// their answers, the break/reset exchange, the statement cache's
// bookkeeping and LOGOFF.
#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "connection/inner.hpp"
#include "connection/response.hpp"
#include "messages/execute.hpp"
#include "messages/write_steps.hpp"
#include "tidewire/connection.hpp"
#include "tidewire/packet.hpp"

namespace tidewire {
namespace {

constexpr const char* kTarget = "tidewire::connection";
constexpr std::size_t kMaxResponsePackets = 4096;
constexpr std::uint32_t kRowsPerCall = 100;
constexpr int kBreaksBeforeGivingUp = 5;
constexpr std::size_t kDataStart = kPacketHeaderSize + 2;  // header and data flags

// Calls and piggybacks of requests.
constexpr std::uint8_t kMessageFunction = 3;
constexpr std::uint8_t kMessagePiggyback = 17;
constexpr std::uint8_t kFunctionFetch = 5;
constexpr std::uint8_t kFunctionLogoff = 9;
constexpr std::uint8_t kFunctionCloseCursors = 105;
constexpr std::uint8_t kFieldVersionUb8Prefix = 18;

constexpr const char* kClosedAfterBreakReset =
    "server closed connection after break/reset handshake (DDL errors and some DML errors cause this on Oracle XE)";

std::uint8_t sequence_after(std::uint8_t s) { return s >= 1 && s <= 254 ? static_cast<std::uint8_t>(s + 1) : 1; }

std::uint8_t packet_type(const Bytes& p) { return p.size() > 4 ? p[4] : 0; }
bool is_marker(const Bytes& p) { return packet_type(p) == static_cast<std::uint8_t>(PacketType::Marker); }
bool is_data(const Bytes& p) { return packet_type(p) == static_cast<std::uint8_t>(PacketType::Data); }

using CallWriter = std::function<Status(WriteBuffer&, std::uint8_t sequence_number, std::uint8_t field_version)>;

// What a call left behind for the bookkeeping after it.
struct CallOutcome {
  bool sent = false;              // bytes went out, so a failure may have left the stream mid-answer
  std::uint16_t cursor_seen = 0;  // a cursor the server named, for closing when the call failed
};

Status write_call_prefix(WriteBuffer& buf, std::uint8_t message, std::uint8_t function, std::uint8_t seq,
                         std::uint8_t field_version) {
  WriteSteps w(buf);
  w.u8(message).u8(function).u8(seq);
  if (field_version >= kFieldVersionUb8Prefix) w.ub8(0);
  return w.done();
}

Status write_close_cursors(WriteBuffer& buf, std::uint8_t seq, std::uint8_t field_version,
                           const std::vector<std::uint16_t>& cursors) {
  if (auto s = write_call_prefix(buf, kMessagePiggyback, kFunctionCloseCursors, seq, field_version); !s) return s;
  WriteSteps w(buf);
  w.u8(1).ub4(static_cast<std::uint32_t>(cursors.size()));
  for (std::uint16_t id : cursors) w.ub4(id);
  return w.done();
}

// Sends one call, preceded by the close of the cursors waiting for it. A
// call that cannot be written sends nothing and uses no sequence number.
Status send_call(ConnectionInner& inner, CallOutcome& outcome, const CallWriter& write_call) {
  const std::uint8_t field_version = inner.capabilities.ttc_field_version;
  std::vector<std::uint16_t> to_close = inner.statement_cache.take_cursors_to_close();
  std::uint8_t seq = inner.sequence_number;
  WriteBuffer buf;
  Status written;
  if (!to_close.empty()) {
    seq = sequence_after(seq);
    written = write_close_cursors(buf, seq, field_version, to_close);
  }
  if (written) {
    seq = sequence_after(seq);
    written = write_call(buf, seq, field_version);
  }
  if (!written) {
    for (std::uint16_t id : to_close) inner.statement_cache.release_cursor(id);
    return written;
  }
  inner.sequence_number = seq;
  outcome.sent = true;
  return inner.send(frame_data_request(buf.bytes(), inner.capabilities.sdu, inner.large_sdu));
}

CallWriter execute_writer(ExecuteMessage& message) {
  return [&message](WriteBuffer& buf, std::uint8_t seq, std::uint8_t field_version) {
    message.sequence_number = seq;
    return message.write_message(buf, field_version);
  };
}

// The server interrupted the call: the reset exchange, then its error.
Error error_after_break(ConnectionInner& inner) {
  auto packet = inner.handle_marker_reset();
  if (!packet) return packet.error();
  return parse_error_response(ByteView(**packet).subspan(std::min(kPacketHeaderSize, (*packet)->size())));
}

Error unexpected_packet(const Bytes& p, std::string_view what) {
  return Error::protocol(fmt::format("unexpected packet type {} in {} response", packet_type(p), what));
}

// Reads packets into `assembler` until the answer is complete.
template <typename Assembler>
Status read_answer(ConnectionInner& inner, Assembler& assembler, SharedBytes first, std::string_view what) {
  SharedBytes packet = std::move(first);
  std::size_t packets = 1;
  for (;;) {
    auto state = assembler.feed(ByteView(*packet).subspan(kDataStart));
    if (!state) return fail(std::move(state.error()));
    if (*state == Assembler::State::Complete) return {};
    if constexpr (std::is_same_v<Assembler, QueryResponseAssembler>) {
      if (*state == Assembler::State::Stopped) {
        return fail(
            Error::protocol(fmt::format("unexpected message type {} in {} response", assembler.stopped_at(), what)));
      }
    }
    if (++packets > kMaxResponsePackets) {
      return fail(Error::protocol(
          fmt::format("{} response exceeded {} packets; peer may be misbehaving", what, kMaxResponsePackets)));
    }
    auto next = inner.receive();
    if (!next) return fail(std::move(next.error()));
    packet = std::move(*next);
    if (packet->size() < kDataStart) {
      return fail(Error::protocol(fmt::format("Truncated continuation packet in {} response", what)));
    }
    if (is_marker(*packet)) return fail(error_after_break(inner));
    if (!is_data(*packet)) return fail(unexpected_packet(*packet, what));
  }
}

// One query call's answer: `what` names it in errors ("query", "define").
Status read_query_answer(ConnectionInner& inner, QueryResponseAssembler& assembler, std::string_view what) {
  auto first = inner.receive();
  if (!first) return fail(std::move(first.error()));
  const Bytes& p = **first;
  if (p.size() <= kPacketHeaderSize) {
    return fail(Error::protocol(what == "define" ? "Empty define response" : "Empty query response"));
  }
  if (is_marker(p)) return fail(error_after_break(inner));
  if (!is_data(p)) return fail(unexpected_packet(p, what));
  if (p.size() < kPacketHeaderSize + 3) return fail(Error::protocol("Query response too short"));
  return read_answer(inner, assembler, std::move(*first), what);
}

Result<QueryResult> run_query(ConnectionInner& inner, const Statement& statement, const std::vector<Value>& params,
                              std::size_t max_rows, CallOutcome& outcome) {
  const std::uint8_t fv = inner.capabilities.ttc_field_version;
  // One row beyond the limit tells whether more remain.
  const std::size_t wanted = max_rows == SIZE_MAX ? max_rows : max_rows + 1;
  const auto per_call = [&](std::size_t have) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(kRowsPerCall, wanted - have));
  };
  const ExecuteOptions options = ExecuteOptions::query(per_call(0));
  ExecuteMessage message(statement, options);
  if (!params.empty()) message.set_bind_values(params);
  if (auto s = send_call(inner, outcome, execute_writer(message)); !s) return fail(std::move(s.error()));

  QueryResponseAssembler answer(fv, statement.columns);
  auto read = read_query_answer(inner, answer, "query");
  outcome.cursor_seen = answer.error_cursor_id() != 0 ? answer.error_cursor_id() : answer.result().cursor_id;
  if (!read) return fail(std::move(read.error()));

  const auto& described = answer.columns();
  const bool define =
      answer.described() && !statement.requires_define &&
      std::any_of(described.begin(), described.end(), [](const ColumnInfo& c) { return needs_define(c.oracle_type); });
  if (define) {
    Statement copy = statement;
    copy.set_columns(described);
    copy.cursor_id = answer.result().cursor_id;
    copy.executed = copy.requires_define = copy.no_prefetch = true;
    ExecuteMessage define_message(copy, options);
    if (auto s = send_call(inner, outcome, execute_writer(define_message)); !s) return fail(std::move(s.error()));
    QueryResponseAssembler defined(fv, copy.columns);
    auto define_read = read_query_answer(inner, defined, "define");
    if (defined.error_cursor_id() != 0) outcome.cursor_seen = defined.error_cursor_id();
    if (!define_read) return fail(std::move(define_read.error()));
    answer = std::move(defined);
  }

  // Rows beyond the first call's come by fetch calls while the cursor stays open.
  while (answer.closing_error() == 0 && answer.row_count_received() < wanted && answer.result().cursor_id != 0) {
    const std::size_t before = answer.row_count_received();
    const std::uint16_t cursor = answer.result().cursor_id;
    const std::uint32_t rows = per_call(before);
    auto sent = send_call(inner, outcome, [&](WriteBuffer& buf, std::uint8_t seq, std::uint8_t field_version) {
      if (auto s = write_call_prefix(buf, kMessageFunction, kFunctionFetch, seq, field_version); !s) return s;
      WriteSteps w(buf);
      return w.ub4(cursor).ub4(rows).done();
    });
    if (!sent) return fail(std::move(sent.error()));
    answer.next_response();
    if (auto s = read_query_answer(inner, answer, "query"); !s) return fail(std::move(s.error()));
    if (answer.row_count_received() == before && answer.closing_error() == 0) {
      return fail(Error::protocol("fetch answered with no rows and no end of data"));
    }
  }

  QueryResult result = std::move(answer.result());
  if (result.rows.size() > max_rows) {
    result.rows.resize(max_rows);
    result.has_more_rows = true;
  }
  return result;
}

// The client's own reset after a break (the answer to a call without rows):
// markers up to the server's reset, then its DATA answer.
Result<SharedBytes> reset_after_break(ConnectionInner& inner) {
  if (auto s = inner.send_marker(kMarkerReset); !s) return fail(std::move(s.error()));
  int breaks_left = kBreaksBeforeGivingUp;
  bool reset_seen = false;
  std::size_t markers = 0;
  for (;;) {
    auto received = inner.receive();
    if (!received) {
      inner.protocol_state = kStateClosed;
      if (reset_seen) return fail(errors::Message{kClosedAfterBreakReset});
      return fail(Error::protocol(
          fmt::format("Server closed connection during error handling: {}", received.error().message())));
    }
    const Bytes& p = **received;
    // The server answers a break with an error; taking a short or foreign
    // packet as the answer would report the failed call as a success.
    if (p.size() < kPacketHeaderSize + 1) {
      return fail(Error::protocol(fmt::format("unexpected {}-byte packet during the break/reset exchange", p.size())));
    }
    if (is_data(p)) return received;
    if (!is_marker(p)) {
      if (reset_seen)
        return fail(Error::protocol(fmt::format("Unexpected packet type {} after reset", packet_type(p))));
      return fail(
          Error::protocol(fmt::format("unexpected packet type {} during the break/reset exchange", packet_type(p))));
    }
    if (++markers > kMaxResponsePackets) {
      return fail(Error::protocol("Server rejected operation (multiple BREAK markers)"));
    }
    if (reset_seen || p.size() <= 10) continue;
    if (p[10] == kMarkerReset) {
      reset_seen = true;
      continue;
    }
    if (--breaks_left == 0) return fail(Error::protocol("Server rejected operation (multiple BREAK markers)"));
  }
}

Result<QueryResult> read_dml_answer(ConnectionInner& inner, SharedBytes packet, CallOutcome& outcome) {
  DmlResponseAssembler answer;
  auto read = read_answer(inner, answer, std::move(packet), "DML");
  if (!read) {
    outcome.cursor_seen = answer.error_cursor_id();
    return fail(std::move(read.error()));
  }
  outcome.cursor_seen = answer.result().cursor_id;
  return answer.result();
}

Result<QueryResult> run_dml(ConnectionInner& inner, const Statement& statement, const std::vector<Value>& params,
                            bool commit, CallOutcome& outcome) {
  ExecuteMessage message(statement, ExecuteOptions::dml(commit));
  if (!params.empty()) message.set_bind_values(params);
  if (auto s = send_call(inner, outcome, execute_writer(message)); !s) return fail(std::move(s.error()));
  auto first = inner.receive();
  if (!first) return fail(std::move(first.error()));
  const Bytes& p = **first;
  if (p.size() <= kPacketHeaderSize) return fail(Error::protocol("Empty DML response"));
  if (!is_marker(p)) {
    if (!is_data(p)) return fail(unexpected_packet(p, "DML"));
    if (p.size() <= kDataStart) return fail(Error::protocol("DML response too short"));
    return read_dml_answer(inner, std::move(*first), outcome);
  }
  if (p.size() >= 11 && p[10] != kMarkerBreak) {
    // Not a break: the marker itself is read as the answer.
    return parse_dml_response(ByteView(p).subspan(kPacketHeaderSize));
  }
  auto answer = reset_after_break(inner);
  if (!answer) return fail(std::move(answer.error()));
  if ((*answer)->size() <= kDataStart) return fail(Error::protocol("DML response too short"));
  return read_dml_answer(inner, std::move(*answer), outcome);
}

enum class Mode { Query, Dml, Execute };

const char* cache_hit_message(Mode mode) {
  switch (mode) {
    case Mode::Query:
      return "Using cached statement";
    case Mode::Dml:
      return "Using cached DML statement";
    case Mode::Execute:
      return "Using cached statement (execute)";
  }
  return "";
}

// The transport or the answer broke off: what is left on the stream is unknown.
bool leaves_stream_unusable(const Error& e) { return !e.is<errors::Oracle>(); }

Result<QueryResult> run_statement(Connection& c, std::string_view sql, std::vector<Value> params, bool commit,
                                  std::size_t max_rows, Mode mode) {
  if (c.is_closed()) return fail(errors::ConnectionClosed{});
  detail::SharedState& state = ConnectionAccess::state(c);
  std::lock_guard lock(state.mutex);
  ConnectionInner& inner = state.inner;
  if (state.closed.load()) return fail(errors::ConnectionClosed{});
  if (inner.protocol_state != kStateReady) return fail(errors::ConnectionNotReady{});

  StatementCache& cache = inner.statement_cache;
  std::optional<Statement> cached = cache.get(sql);
  const bool from_cache = cached.has_value();
  Statement statement = from_cache ? std::move(*cached) : Statement(std::string(sql));
  const std::uint16_t lent = statement.cursor_id;
  if (from_cache) spdlog::trace("{}: {} sql={} cursor_id={}", kTarget, cache_hit_message(mode), sql, lent);
  // A re-execute reuses the bind descriptions of the cursor's first execute;
  // new values may differ in kind and size, so they get a full execute on
  // the same cursor, which describes them again.
  if (!params.empty()) statement.executed = false;

  const bool as_query = mode == Mode::Query || (mode == Mode::Execute && statement.kind == StatementKind::Query);
  CallOutcome outcome;
  Result<QueryResult> result = as_query ? run_query(inner, statement, params, max_rows, outcome)
                                        : run_dml(inner, statement, params, commit, outcome);

  if (from_cache) cache.return_statement(sql, lent);
  if (result) {
    const std::uint16_t cursor = result->cursor_id;
    if (cursor != 0 && (!from_cache || cursor != lent)) {
      if (statement.kind == StatementKind::Ddl) {
        cache.release_cursor(cursor);
      } else {
        Statement kept = statement;
        kept.cursor_id = cursor;
        kept.executed = true;
        kept.requires_define = false;
        kept.no_prefetch = false;
        if (as_query) kept.set_columns(result->columns);
        cache.put(sql, std::move(kept));
      }
    }
    return result;
  }
  // The cursor may no longer match what the client knows of it.
  if (from_cache) cache.mark_cursor_closed(sql);
  if (outcome.cursor_seen != 0 && outcome.cursor_seen != lent) cache.release_cursor(outcome.cursor_seen);
  if (outcome.sent && leaves_stream_unusable(result.error())) state.closed.store(true);
  return result;
}

}  // namespace

Result<QueryResult> Connection::query(std::string_view sql, std::vector<Value> params, std::size_t max_rows) {
  return run_statement(*this, sql, std::move(params), false, max_rows, Mode::Query);
}

Result<std::uint64_t> Connection::execute_dml_sql(std::string_view sql, std::vector<Value> params, bool commit) {
  auto result = run_statement(*this, sql, std::move(params), commit, 0, Mode::Dml);
  if (!result) return fail(std::move(result.error()));
  return result->row_count;
}

Result<QueryResult> Connection::execute(std::string_view sql, std::vector<Value> params, bool commit,
                                        std::size_t max_rows) {
  return run_statement(*this, sql, std::move(params), commit, max_rows, Mode::Execute);
}

Status Connection::close() {
  if (!state_ || state_->closed.exchange(true)) return {};
  std::lock_guard lock(state_->mutex);
  ConnectionInner& inner = state_->inner;
  Status result;
  if (inner.protocol_state == kStateReady && inner.stream) {
    CallOutcome outcome;
    result = send_call(inner, outcome, [](WriteBuffer& buf, std::uint8_t seq, std::uint8_t field_version) {
      return write_call_prefix(buf, kMessageFunction, kFunctionLogoff, seq, field_version);
    });
    if (result) {
      auto answer = inner.receive();
      if (!answer) {
        result = fail(std::move(answer.error()));
      } else if ((*answer)->size() < kDataStart) {
        result = fail(Error::protocol("Empty logoff response"));
      } else if (is_marker(**answer)) {
        result = fail(error_after_break(inner));
      } else if (!is_data(**answer)) {
        result = fail(unexpected_packet(**answer, "logoff"));
      } else {
        DmlResponseAssembler reply;
        result = read_answer(inner, reply, std::move(*answer), "logoff");
      }
    }
    inner.protocol_state = kStateClosed;
  }
  if (inner.stream) (void)inner.stream->shutdown();
  return result;
}

}  // namespace tidewire
