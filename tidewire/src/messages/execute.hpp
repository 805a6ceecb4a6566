#pragma once

#include <cstdint>
#include <vector>

#include "tidewire/buffer/write_buffer.hpp"
#include "tidewire/bytes.hpp"
#include "tidewire/capabilities.hpp"
#include "tidewire/column_info.hpp"
#include "tidewire/error.hpp"
#include "tidewire/row.hpp"
#include "tidewire/statement.hpp"

namespace tidewire {

// TTC function codes of execute requests.
inline constexpr std::uint8_t kFunctionExecute = 94;  // parse, bind, define, execute, fetch
inline constexpr std::uint8_t kFunctionReexecuteAndFetch = 78;
inline constexpr std::uint8_t kFunctionReexecute = 4;
// The TTC message type that introduces one row of bind values.
inline constexpr std::uint8_t kRowDataMessage = 7;
// Shared by bind descriptions and column definitions.
inline constexpr std::uint16_t kAl32Utf8 = 873;
inline constexpr std::uint64_t kLobContinuationFlag = 0x200'0000;
// Bind descriptions and column definitions end in one more ub4 from this version.
inline constexpr std::uint8_t kFieldVersion8 = 8;

// What the server is to do with one execute request.
struct ExecuteOptions {
  std::uint32_t fetch_orientation = 0;  // written only by a scroll operation
  std::uint32_t fetch_position = 0;
  std::uint32_t prefetch_rows = 0;  // rows returned with a query's execute
  std::uint32_t num_executions = 1;
  bool execute = false;
  bool fetch = false;
  bool commit = false;
  bool parse_only = false;  // describe instead of execute
  bool batch_errors = false;
  bool dml_row_counts = false;
  bool scrollable = false;
  bool scroll_operation = false;

  // A query: 100 rows with the execute.
  static ExecuteOptions query(std::uint32_t prefetch_rows = 100);
  // Any other statement: executed once, no rows, commit only when asked.
  static ExecuteOptions dml(bool commit = false);

  bool operator==(const ExecuteOptions&) const = default;
};

// One execute request: a full execute (94) or a re-execute of the
// statement's cursor (78 with rows, 4 without).
class ExecuteMessage {
 public:
  // Chooses the function code; the statement must outlive the message.
  ExecuteMessage(const Statement& statement, const ExecuteOptions& options);

  // The bind values become the message's only row.
  void set_bind_values(std::vector<Value> values);

  // The request as DATA packets no larger than the negotiated SDU (one
  // packet when it fits), or the first encoding error; nothing is half built.
  Result<Bytes> build_request_with_sdu(const Capabilities& caps, bool large_sdu) const;
  // The TTC message alone, as it follows the data flags.
  Status write_message(WriteBuffer& buf, std::uint8_t field_version) const;

  // Options word of a full execute.
  std::uint32_t execute_options() const;
  // Binds announced by a full execute: the statement's placeholders, else the
  // values of the first row; 0 for a define request.
  std::uint32_t bind_count() const;

  std::vector<std::vector<Value>> bind_rows;
  const Statement* statement;
  ExecuteOptions options;
  std::uint8_t function_code = kFunctionExecute;
  std::uint8_t sequence_number = 1;

 private:
  Status write_full_execute(WriteBuffer& buf, std::uint8_t field_version) const;
  Status write_reexecute(WriteBuffer& buf, std::uint8_t field_version) const;
  bool has_bind_data() const { return !bind_rows.empty() && !bind_rows.front().empty(); }
};

// One bind value in its wire form.
Status write_bind_value(WriteBuffer& buf, const Value& value);
// The description of every bind position, then every row.
Status write_bind_params(const ExecuteMessage& message, WriteBuffer& buf, std::uint8_t field_version);
// Each row: the row-data type, then its values.
Status write_bind_rows(const std::vector<std::vector<Value>>& rows, WriteBuffer& buf);
// One column definition per column, for a define request.
Status write_column_defines(const std::vector<ColumnInfo>& columns, WriteBuffer& buf, std::uint8_t field_version);

}  // namespace tidewire
