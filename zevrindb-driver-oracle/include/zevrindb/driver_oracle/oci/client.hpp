#pragma once

// The Oracle client library as thick mode uses it: log on with a connect
// string, run a statement with positional text binds, describe and fetch
// rows, read a column as text, integer, double or bytes, close. Every call blocks. Errors carry the client's kind,
// number and text: Oci for a database error (ORA-), Dpi for this layer's own (DPI-), Other for failures without an
// error record.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/error_sanitize/oracle_sanitize.hpp"

namespace zevrindb::driver_oracle::oci {

using error_sanitize::OracleError;

template <typename T>
using ClientResult = std::expected<T, OracleError>;

// "DPI-1047: ...": the client library cannot be loaded or initialised.
OracleError library_missing(std::string_view detail);
// "DPI-1010: not connected".
OracleError not_connected();
// "DPI-1080: connection was closed by ORA-{code}".
OracleError closed_by(std::int32_t ora_code);

// Column types as the client describes them.
enum class ColumnType : std::uint8_t {
  Varchar2,
  NVarchar2,
  Char,
  NChar,
  Raw,
  Rowid,
  Number,
  Float,
  BinaryFloat,
  BinaryDouble,
  Date,
  Timestamp,
  TimestampTz,
  TimestampLtz,
  IntervalDs,
  IntervalYm,
  Clob,
  Nclob,
  Blob,
  Bfile,
  RefCursor,
  Boolean,
  Long,
  LongRaw,
  Json,
  Xml,
  Object,
};

// One result column: sizes for character and RAW types, precision and scale
// for NUMBER (binary precision for FLOAT), the fractional-second precision
// for TIMESTAMP and INTERVAL DAY TO SECOND, the leading (day or year)
// precision for the intervals, owner and name for object types.
struct ColumnDescription {
  std::string name;
  ColumnType type = ColumnType::Varchar2;
  std::uint32_t size = 0;
  std::int16_t precision = 0;
  std::int8_t scale = 0;
  std::uint8_t fractional_precision = 0;
  std::uint8_t leading_precision = 0;
  std::string object_owner;
  std::string object_name;
};

// The open result of one statement. Reads answer none for NULL and fail
// when the value of the fetched row cannot be given in that form.
class Rows {
 public:
  virtual ~Rows() = default;
  // One description per result column, in order.
  virtual const std::vector<ColumnDescription>& columns() const = 0;
  // True when a row was fetched, false when there are no more.
  virtual ClientResult<bool> fetch() = 0;
  // The client's text form of column `index` (from 0): dates as
  // "YYYY-MM-DD HH24:MI:SS" with the type's fraction digits and zone offset,
  // LONG RAW as upper-case hexadecimal, CLOB and NCLOB as their content.
  virtual ClientResult<std::optional<std::string>> column_text(std::uint32_t index) = 0;
  // A whole number within 64 bits.
  virtual ClientResult<std::optional<std::int64_t>> column_int64(std::uint32_t index) = 0;
  virtual ClientResult<std::optional<double>> column_double(std::uint32_t index) = 0;
  // RAW, LONG RAW and BLOB content.
  virtual ClientResult<std::optional<std::vector<std::uint8_t>>> column_bytes(std::uint32_t index) = 0;
};

// One logged-on session. Calls may come from several threads at once, and
// `break_execution` may interrupt a call running on another thread.
class Connection {
 public:
  virtual ~Connection() = default;  // closes when still open
  // `binds` are bound as text to :1, :2, ... in order.
  virtual ClientResult<std::unique_ptr<Rows>> query(std::string_view sql,
                                                    const std::vector<std::string>& binds = {}) = 0;
  // Runs a statement that returns no rows; the count of rows it affected
  // when `count` asks, else 0.
  virtual ClientResult<std::uint64_t> execute(std::string_view sql, bool count) = 0;
  virtual ClientResult<void> commit() = 0;
  virtual ClientResult<void> break_execution() = 0;
  virtual ClientResult<void> close() = 0;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual ClientResult<std::unique_ptr<Connection>> connect(std::string_view user, std::string_view password,
                                                            std::string_view connect_string) const = 0;
};

// The Instant Client loaded by bare name ("libclntsh.so") from the loader's
// search path, once per process; a library that does not load or initialise
// answers every connect with DPI-1047.
const Client& instant_client();

// The same adapter over the library at `library` (a path or a bare name),
// loaded now. Sessions must not outlive it.
std::unique_ptr<Client> load_client(const std::string& library);

}  // namespace zevrindb::driver_oracle::oci
