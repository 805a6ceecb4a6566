#include "messages/execute.hpp"

#include <fmt/format.h>

#include "messages/write_steps.hpp"
#include "tidewire/packet.hpp"

namespace tidewire {
namespace {

constexpr std::uint8_t kFunctionCall = 3;

// Options word bits of a full execute.
constexpr std::uint32_t kOptionParse = 0x01;
constexpr std::uint32_t kOptionBind = 0x08;
constexpr std::uint32_t kOptionDefine = 0x10;
constexpr std::uint32_t kOptionExecute = 0x20;
constexpr std::uint32_t kOptionFetch = 0x40;
constexpr std::uint32_t kOptionCommit = 0x100;
constexpr std::uint32_t kOptionPlSqlBind = 0x400;
constexpr std::uint32_t kOptionNotPlSql = 0x8000;
constexpr std::uint32_t kOptionDescribe = 0x20000;
constexpr std::uint32_t kOptionBatchErrors = 0x80000;

// Execute-flags word.
constexpr std::uint32_t kExecFlagsDml = 0x8000;
constexpr std::uint32_t kExecFlagsScrollable = 0x82;
constexpr std::uint32_t kExecFlagsRowCounts = 0x4000;

constexpr std::uint32_t kMaxLongLength = 0x7FFF'FFFF;
constexpr std::uint32_t kArrayEntries = 13;
constexpr std::uint32_t kReexecuteFetchBit = 0x20;

// Fields that only servers of a given TTC field version read.
constexpr std::uint8_t kFieldVersionUb8Prefix = 18;
constexpr std::uint8_t kFieldVersion9 = 9;

constexpr std::uint32_t kLobPrefetchLength = 1'000'000;
constexpr std::uint32_t kRowIdDefineSize = 4000;

bool is_query(const Statement& s) { return s.kind == StatementKind::Query; }

}  // namespace

ExecuteOptions ExecuteOptions::query(std::uint32_t prefetch_rows) {
  ExecuteOptions o;
  o.prefetch_rows = prefetch_rows;
  o.execute = true;
  o.fetch = true;
  return o;
}

ExecuteOptions ExecuteOptions::dml(bool commit) {
  ExecuteOptions o;
  o.execute = true;
  o.commit = commit;
  return o;
}

ExecuteMessage::ExecuteMessage(const Statement& stmt, const ExecuteOptions& opts) : statement(&stmt), options(opts) {
  const bool reexecute = stmt.cursor_id != 0 && stmt.executed && !stmt.sql.empty() && stmt.kind != StatementKind::Ddl &&
                         !stmt.requires_define && !opts.parse_only && !opts.batch_errors && !opts.scrollable;
  if (reexecute) {
    function_code = is_query(stmt) && opts.prefetch_rows != 0 ? kFunctionReexecuteAndFetch : kFunctionReexecute;
  }
}

void ExecuteMessage::set_bind_values(std::vector<Value> values) {
  bind_rows.clear();
  bind_rows.push_back(std::move(values));
}

std::uint32_t ExecuteMessage::bind_count() const {
  if (statement->requires_define) return 0;
  if (!statement->binds.empty()) return static_cast<std::uint32_t>(statement->binds.size());
  return bind_rows.empty() ? 0 : static_cast<std::uint32_t>(bind_rows.front().size());
}

std::uint32_t ExecuteMessage::execute_options() const {
  const Statement& s = *statement;
  const ExecuteOptions& o = options;
  const std::uint32_t n = bind_count();
  std::uint32_t bits = 0;
  if (s.cursor_id == 0 || s.kind == StatementKind::Ddl) bits |= kOptionParse;
  if (n > 0 && !o.scroll_operation) bits |= kOptionBind;
  if (s.requires_define) bits |= kOptionDefine;
  if (o.execute && !o.scroll_operation && !s.requires_define && !o.parse_only && !s.sql.empty()) {
    bits |= kOptionExecute;
  }
  if (o.fetch && o.prefetch_rows > 0 && !s.no_prefetch && !o.parse_only) bits |= kOptionFetch;
  if (o.commit && !o.parse_only) bits |= kOptionCommit;
  if (s.kind == StatementKind::PlSql && n > 0) bits |= kOptionPlSqlBind;
  if (s.kind != StatementKind::PlSql && !o.parse_only) bits |= kOptionNotPlSql;
  if (o.parse_only) bits |= kOptionDescribe;
  if (o.batch_errors) bits |= kOptionBatchErrors;
  return bits;
}

Status ExecuteMessage::write_message(WriteBuffer& buf, std::uint8_t field_version) const {
  if (has_bind_data() && !statement->requires_define) {
    // Announcing one number of binds and describing another would leave the
    // server reading the rest of the request as bind descriptions.
    const std::size_t placeholders = statement->binds.size();
    for (const auto& row : bind_rows) {
      const std::size_t expected = placeholders != 0 ? placeholders : bind_rows.front().size();
      if (row.size() != expected) {
        return fail(Error::protocol(
            fmt::format("statement has {} bind positions but {} values were given", expected, row.size())));
      }
    }
  } else if (bind_count() > 0) {
    return fail(
        Error::protocol(fmt::format("statement has {} bind placeholders but no values were given", bind_count())));
  }
  WriteSteps w(buf);
  w.u8(kFunctionCall).u8(function_code).u8(sequence_number);
  if (field_version >= kFieldVersionUb8Prefix) w.ub8(0);
  if (auto s = w.done(); !s) return s;
  return function_code == kFunctionExecute ? write_full_execute(buf, field_version)
                                           : write_reexecute(buf, field_version);
}

Status ExecuteMessage::write_full_execute(WriteBuffer& buf, std::uint8_t field_version) const {
  const Statement& s = *statement;
  const ExecuteOptions& o = options;
  const bool parse = s.cursor_id == 0 || s.kind == StatementKind::Ddl;
  const std::uint32_t n = bind_count();
  const std::uint32_t row_count = is_query(s) ? o.prefetch_rows : o.num_executions;
  const auto sql_length = static_cast<std::uint32_t>(s.sql_bytes.size());

  WriteSteps w(buf);
  w.ub4(execute_options()).ub4(s.cursor_id);
  if (parse) {
    w.u8(1).ub4(sql_length);
  } else {
    w.u8(0).ub4(0);
  }
  w.u8(1).ub4(kArrayEntries);
  w.u8(0).u8(0).ub4(0);
  w.ub4(row_count).ub4(kMaxLongLength);
  if (n > 0) {
    w.u8(1).ub4(n);
  } else {
    w.u8(0).ub4(0);
  }
  for (int i = 0; i < 5; ++i) w.u8(0);
  if (s.requires_define) {
    w.u8(1).ub4(static_cast<std::uint32_t>(s.columns.size()));
  } else {
    w.u8(0).ub4(0);
  }
  w.ub4(0).u8(0).u8(1).u8(0).ub4(0).u8(0).ub4(0).ub4(0);
  if (o.dml_row_counts) {
    w.u8(1).ub4(o.num_executions).u8(1);
  } else {
    w.u8(0).ub4(0).u8(0);
  }
  if (field_version >= kFieldVersion8) w.u8(0).ub4(0).u8(0).ub4(0).u8(0);
  if (field_version >= kFieldVersion9) w.u8(0).ub4(0);

  if (parse) {
    w.bytes_with_length(s.sql_bytes).ub4(1);
  } else {
    w.ub4(0);
  }
  std::uint32_t exec_flags = 0;
  if (!s.requires_define && !o.parse_only && !s.sql.empty()) exec_flags |= kExecFlagsDml;
  if (o.scrollable) exec_flags |= kExecFlagsScrollable;
  if (o.dml_row_counts) exec_flags |= kExecFlagsRowCounts;
  w.ub4(is_query(s) ? (s.cursor_id != 0 ? o.prefetch_rows : 0) : o.num_executions);
  for (int i = 0; i < 5; ++i) w.ub4(0);
  w.ub4(is_query(s) ? 1 : 0).ub4(0).ub4(exec_flags);
  if (o.scroll_operation) {
    w.ub4(o.fetch_orientation).ub4(o.fetch_position);
  } else if (o.scrollable) {
    w.ub4(1).ub4(1);
  } else {
    w.ub4(0).ub4(0);
  }
  w.ub4(0);
  if (auto st = w.done(); !st) return st;

  if (s.requires_define) return write_column_defines(s.columns, buf, field_version);
  if (has_bind_data()) return write_bind_params(*this, buf, field_version);
  return {};
}

Status ExecuteMessage::write_reexecute(WriteBuffer& buf, std::uint8_t) const {
  const bool fetch = function_code == kFunctionReexecuteAndFetch;
  WriteSteps w(buf);
  w.ub4(statement->cursor_id);
  w.ub4(fetch ? options.prefetch_rows : options.num_executions);
  w.ub4(fetch ? kReexecuteFetchBit : 0);
  w.ub4(!fetch && options.commit ? 1 : 0);
  if (auto s = w.done(); !s) return s;
  if (!has_bind_data()) return {};
  // The cursor keeps the bind descriptions of its first execute.
  return write_bind_rows(bind_rows, buf);
}

Result<Bytes> ExecuteMessage::build_request_with_sdu(const Capabilities& caps, bool large_sdu) const {
  WriteBuffer buf;
  if (auto s = write_message(buf, caps.ttc_field_version); !s) return fail(std::move(s.error()));
  return frame_data_request(buf.bytes(), caps.sdu, large_sdu);
}

Status write_column_defines(const std::vector<ColumnInfo>& columns, WriteBuffer& buf, std::uint8_t field_version) {
  WriteSteps w(buf);
  for (const ColumnInfo& c : columns) {
    OracleType type = c.oracle_type;
    std::uint32_t size = c.buffer_size;
    switch (c.oracle_type) {
      case OracleType::Rowid:
      case OracleType::Urowid:
        type = OracleType::Varchar;
        size = kRowIdDefineSize;
        break;
      case OracleType::Long:
      case OracleType::LongRaw:
        size = kMaxLongLength;
        break;
      case OracleType::Json:
      case OracleType::Vector:
        size = kLobPrefetchLength;
        break;
      default:
        break;
    }
    const bool lob_like = c.oracle_type == OracleType::Clob || c.oracle_type == OracleType::Blob ||
                          c.oracle_type == OracleType::Json || c.oracle_type == OracleType::Vector;
    const bool prefetched = c.oracle_type == OracleType::Json || c.oracle_type == OracleType::Vector;
    w.u8(static_cast<std::uint8_t>(type)).u8(1).u8(0).u8(0).ub4(size).ub4(0);
    w.ub8(lob_like ? kLobContinuationFlag : 0);
    w.ub4(0).ub2(0);
    w.ub2(c.csfrm != 0 ? kAl32Utf8 : 0).u8(c.csfrm);
    w.ub4(prefetched ? kLobPrefetchLength : 0);
    if (field_version >= kFieldVersion8) w.ub4(0);
  }
  return w.done();
}

}  // namespace tidewire
