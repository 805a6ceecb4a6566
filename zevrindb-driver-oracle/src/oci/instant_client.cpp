// The Instant Client adapter: loads the library at run time and drives it
// through the entry points of oci_api.hpp. Not exercised against a real
// client here; the tests run it against a stand-in library.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <charconv>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "hex_text.hpp"
#include "oci_api.hpp"
#include "zevrindb/driver_oracle/oci/client.hpp"
#include "zevrindb/error_sanitize/oracle_sanitize.hpp"

namespace zevrindb::driver_oracle::oci {

namespace {

constexpr const char* kLibrary = "libclntsh.so";
constexpr std::string_view kSessionFormats =
    "ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF' "
    "NLS_TIMESTAMP_TZ_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF TZH:TZM' NLS_NUMERIC_CHARACTERS = '.,'";
constexpr api::ub4 kPrefetchRows = 500;
constexpr std::size_t kSecondsEnd = 19;  // "YYYY-MM-DD HH24:MI:SS"
// Room for one column value (VARCHAR2 holds at most 32,767 bytes, plus the
// terminator), and for one LOB or LONG value; a longer one is not read.
constexpr std::size_t kColumnBytes = 32768;
constexpr std::size_t kLongBytes = std::size_t{16} << 20;
constexpr api::ub2 kValueCut = 1406;  // ORA-01406: fetched column value was truncated

const api::text* bytes(std::string_view s) { return reinterpret_cast<const api::text*>(s.data()); }
api::ub4 length(std::string_view s) { return static_cast<api::ub4>(s.size()); }
bool ok(api::sword status) { return status == api::kSuccess || status == api::kSuccessWithInfo; }

// The library, its entry points and the one environment every session
// shares; or why any of these is missing.
struct Library {
  api::EntryPoints fn;
  void* env = nullptr;
  std::optional<OracleError> missing;
};

template <typename F>
bool resolve(void* handle, const char* name, F& slot, std::string& absent) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  if (slot == nullptr && absent.empty()) absent = name;
  return slot != nullptr;
}

Library load_library(const std::string& name) {
  Library lib;
  // Never closed: sessions and the environment live until the process ends.
  void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    lib.missing = library_missing(fmt::format("\"{}\"", why != nullptr ? why : name));
    return lib;
  }
  std::string absent;
  api::EntryPoints& fn = lib.fn;
  resolve(handle, "OCIEnvNlsCreate", fn.env_nls_create, absent);
  resolve(handle, "OCIHandleAlloc", fn.handle_alloc, absent);
  resolve(handle, "OCIHandleFree", fn.handle_free, absent);
  resolve(handle, "OCIErrorGet", fn.error_get, absent);
  resolve(handle, "OCILogon2", fn.logon2, absent);
  resolve(handle, "OCILogoff", fn.logoff, absent);
  resolve(handle, "OCIStmtPrepare2", fn.stmt_prepare2, absent);
  resolve(handle, "OCIStmtExecute", fn.stmt_execute, absent);
  resolve(handle, "OCIStmtRelease", fn.stmt_release, absent);
  resolve(handle, "OCIAttrGet", fn.attr_get, absent);
  resolve(handle, "OCIAttrSet", fn.attr_set, absent);
  resolve(handle, "OCIDefineByPos2", fn.define_by_pos2, absent);
  resolve(handle, "OCIStmtFetch2", fn.stmt_fetch2, absent);
  resolve(handle, "OCIParamGet", fn.param_get, absent);
  resolve(handle, "OCIBindByPos", fn.bind_by_pos, absent);
  resolve(handle, "OCIBreak", fn.break_call, absent);
  resolve(handle, "OCITransCommit", fn.trans_commit, absent);
  if (!absent.empty()) {
    lib.missing = library_missing(fmt::format("{} lacks the entry point {}", name, absent));
    return lib;
  }
  // Threaded: one session is used from several pool threads at once.
  const api::sword status = fn.env_nls_create(&lib.env, api::kThreaded, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                              api::kCharsetAl32Utf8, api::kCharsetAl32Utf8);
  if (!ok(status) || lib.env == nullptr) {
    lib.missing = library_missing(fmt::format("{} could not create its environment (status {})", name, status));
    lib.env = nullptr;
  }
  return lib;
}

// An error handle of one call: OCI error handles are not to be shared
// between calls running at the same time.
class ErrorHandle {
 public:
  explicit ErrorHandle(const Library& lib) : lib_(lib) {
    if (!ok(lib_.fn.handle_alloc(lib_.env, &handle_, api::kHandleError, 0, nullptr))) handle_ = nullptr;
  }
  ~ErrorHandle() {
    if (handle_ != nullptr) lib_.fn.handle_free(handle_, api::kHandleError);
  }
  ErrorHandle(const ErrorHandle&) = delete;
  ErrorHandle& operator=(const ErrorHandle&) = delete;

  void* get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }

  // The record of the call that just failed with `status`.
  OracleError error(api::sword status) const {
    OracleError error;
    std::array<api::text, 3072> buffer{};
    api::sb4 code = 0;
    if (handle_ != nullptr &&
        lib_.fn.error_get(handle_, 1, nullptr, &code, buffer.data(), buffer.size(), api::kHandleError) ==
            api::kSuccess &&
        code != 0) {
      std::string message(reinterpret_cast<const char*>(buffer.data()));
      while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
      error.kind = error_sanitize::OracleErrorKind::Oci;
      error.ora_code = code;
      error.message = std::move(message);
      return error;
    }
    error.text = fmt::format("Oracle client call failed (status {}) without an error record", status);
    return error;
  }

 private:
  const Library& lib_;
  void* handle_ = nullptr;
};

OracleError no_error_handle() {
  OracleError error;
  error.text = "Oracle client could not allocate an error handle";
  return error;
}

// What a session's statements share: the service context and whether (and
// by which ORA error) it was closed.
struct Session {
  const Library& lib;
  void* svc = nullptr;
  std::mutex close_mutex;                  // one close; statements read `closed_by` only
  std::atomic<std::int32_t> closed_by{0};  // 0 open, -1 closed by us, else the ORA code

  Session(const Library& l, void* s) : lib(l), svc(s) {}

  std::optional<OracleError> unusable() const {
    const std::int32_t code = closed_by.load();
    if (code == 0) return std::nullopt;
    return code > 0 ? closed_by_error(code) : not_connected();
  }
  static OracleError closed_by_error(std::int32_t code) { return oci::closed_by(code); }

  // A lost-session error ends the session for every later call.
  OracleError noted(OracleError error) {
    if (error.kind == error_sanitize::OracleErrorKind::Oci && error_sanitize::is_dead_oracle_error(error)) {
      std::int32_t open = 0;
      closed_by.compare_exchange_strong(open, error.ora_code);
    }
    return error;
  }

  ClientResult<void> close() {
    std::lock_guard lock(close_mutex);
    if (svc == nullptr) return {};
    ErrorHandle err(lib);
    const api::sword status = err.valid() ? lib.fn.logoff(svc, err.get()) : -1;
    svc = nullptr;
    std::int32_t open = 0;
    closed_by.compare_exchange_strong(open, -1);
    if (!err.valid()) return std::unexpected(no_error_handle());
    if (!ok(status)) return std::unexpected(err.error(status));
    return {};
  }
};

// The described type of a column parameter.
ColumnType column_type(api::ub2 code, std::uint8_t charset_form, std::int16_t precision, std::int8_t scale,
                       std::string_view type_name) {
  const bool national = charset_form == api::kCharsetFormNchar;
  switch (code) {
    case api::kSqltChr:
      return national ? ColumnType::NVarchar2 : ColumnType::Varchar2;
    case api::kSqltAfc:
      return national ? ColumnType::NChar : ColumnType::Char;
    case api::kSqltNum:
      return precision != 0 && scale == -127 ? ColumnType::Float : ColumnType::Number;
    case api::kSqltLng:
      return ColumnType::Long;
    case api::kSqltDat:
      return ColumnType::Date;
    case api::kSqltBin:
      return ColumnType::Raw;
    case api::kSqltLbi:
      return ColumnType::LongRaw;
    case api::kSqltIbfloat:
      return ColumnType::BinaryFloat;
    case api::kSqltIbdouble:
      return ColumnType::BinaryDouble;
    case api::kSqltRdd:
      return ColumnType::Rowid;
    case api::kSqltClob:
      return national ? ColumnType::Nclob : ColumnType::Clob;
    case api::kSqltBlob:
      return ColumnType::Blob;
    case api::kSqltBfile:
      return ColumnType::Bfile;
    case api::kSqltRset:
      return ColumnType::RefCursor;
    case api::kSqltJson:
      return ColumnType::Json;
    case api::kSqltTimestamp:
      return ColumnType::Timestamp;
    case api::kSqltTimestampTz:
      return ColumnType::TimestampTz;
    case api::kSqltTimestampLtz:
      return ColumnType::TimestampLtz;
    case api::kSqltIntervalYm:
      return ColumnType::IntervalYm;
    case api::kSqltIntervalDs:
      return ColumnType::IntervalDs;
    case api::kSqltBoolean:
      return ColumnType::Boolean;
    case api::kSqltNty:
      return type_name == "XMLTYPE" ? ColumnType::Xml : ColumnType::Object;
    default:
      return ColumnType::Varchar2;
  }
}

bool binary(ColumnType type) {
  return type == ColumnType::Raw || type == ColumnType::LongRaw || type == ColumnType::Blob;
}

// The descriptions of an executed query's columns.
ClientResult<std::vector<ColumnDescription>> describe(const Library& lib, void* stmt, const ErrorHandle& err) {
  const api::EntryPoints& fn = lib.fn;
  api::ub4 count = 0;
  api::sword status = fn.attr_get(stmt, api::kHandleStatement, &count, nullptr, api::kAttrParamCount, err.get());
  if (!ok(status)) return std::unexpected(err.error(status));
  std::vector<ColumnDescription> columns(count);
  for (api::ub4 i = 0; i < count; ++i) {
    void* param = nullptr;
    status = fn.param_get(stmt, api::kHandleStatement, err.get(), &param, i + 1);
    if (!ok(status)) return std::unexpected(err.error(status));
    const auto text_attr = [&](api::ub4 attr) {
      api::text* value = nullptr;
      api::ub4 size = 0;
      if (!ok(fn.attr_get(param, api::kDescriptorParam, &value, &size, attr, err.get())) || value == nullptr)
        return std::string();
      return std::string(reinterpret_cast<const char*>(value), size);
    };
    // Each read leaves its zero default when the client has no such attribute for the type.
    const auto attr = [&](auto& value, api::ub4 which) {
      (void)fn.attr_get(param, api::kDescriptorParam, &value, nullptr, which, err.get());
    };
    api::ub2 code = 0, char_size = 0, data_size = 0;
    std::uint8_t form = 0, fs = 0, lf = 0;
    ColumnDescription& c = columns[i];
    attr(code, api::kAttrDataType);
    attr(data_size, api::kAttrDataSize);
    attr(char_size, api::kAttrCharSize);
    attr(form, api::kAttrCharsetForm);
    attr(c.precision, api::kAttrPrecision);
    attr(c.scale, api::kAttrScale);
    attr(fs, api::kAttrFsPrecision);
    attr(lf, api::kAttrLfPrecision);
    c.name = text_attr(api::kAttrName);
    if (code == api::kSqltNty) {
      c.object_name = text_attr(api::kAttrTypeName);
      c.object_owner = text_attr(api::kAttrSchemaName);
    }
    c.type = column_type(code, form, c.precision, c.scale, c.object_name);
    const bool characters = c.type == ColumnType::Varchar2 || c.type == ColumnType::NVarchar2 ||
                            c.type == ColumnType::Char || c.type == ColumnType::NChar;
    c.size = characters && char_size != 0 ? char_size : data_size;
    c.fractional_precision = fs;
    c.leading_precision = lf;
  }
  return columns;
}

OracleError unreadable(std::uint32_t index, std::string_view form) {
  OracleError error;
  error.text = fmt::format("column {} cannot be read as {}", index, form);
  return error;
}

class InstantRows final : public Rows {
 public:
  InstantRows(std::shared_ptr<Session> session, void* stmt, std::vector<ColumnDescription> columns)
      : session_(std::move(session)), stmt_(stmt), descriptions_(std::move(columns)) {}
  ~InstantRows() override {
    ErrorHandle err(session_->lib);
    session_->lib.fn.stmt_release(stmt_, err.get(), nullptr, 0, api::kDefault);
  }

  const std::vector<ColumnDescription>& columns() const override { return descriptions_; }

  ClientResult<bool> fetch() override {
    if (auto gone = session_->unusable()) return std::unexpected(*gone);
    // One error handle serves every fetch of the statement: each call
    // overwrites its record, and allocating one per row cost more than the fetch.
    if (!fetch_err_) fetch_err_.emplace(session_->lib);
    const ErrorHandle& err = *fetch_err_;
    if (!err.valid()) {
      fetch_err_.reset();
      return std::unexpected(no_error_handle());
    }
    if (!defined_) {
      if (auto defined = define_columns(err); !defined) return std::unexpected(session_->noted(defined.error()));
    }
    const api::sword status = session_->lib.fn.stmt_fetch2(stmt_, err.get(), 1, api::kFetchNext, 0, api::kDefault);
    if (status == api::kNoData) return false;
    if (!ok(status)) return std::unexpected(session_->noted(err.error(status)));
    fetched_ = true;
    return true;
  }

  ClientResult<std::optional<std::string>> column_text(std::uint32_t index) override {
    auto column = value(index);
    if (!column) return std::unexpected(column.error());
    if (*column == nullptr) return std::nullopt;
    const Column& c = **column;
    if (c.binary) return hex_text({reinterpret_cast<const std::uint8_t*>(c.data()), c.length}, true);
    std::string text(c.data(), c.length);
    // The session format puts the radix before the fraction even when the
    // type keeps no fraction digits.
    const ColumnDescription& d = descriptions_[index];
    const bool timestamp =
        d.type == ColumnType::Timestamp || d.type == ColumnType::TimestampTz || d.type == ColumnType::TimestampLtz;
    if (timestamp && d.fractional_precision == 0 && text.size() > kSecondsEnd && text[kSecondsEnd] == '.') {
      text.erase(kSecondsEnd, 1);
    }
    return text;
  }

  ClientResult<std::optional<std::int64_t>> column_int64(std::uint32_t index) override {
    return number<std::int64_t>(index, "a 64-bit integer");
  }

  ClientResult<std::optional<double>> column_double(std::uint32_t index) override {
    return number<double>(index, "a double");
  }

  ClientResult<std::optional<std::vector<std::uint8_t>>> column_bytes(std::uint32_t index) override {
    auto column = value(index);
    if (!column) return std::unexpected(column.error());
    if (*column == nullptr) return std::nullopt;
    const Column& c = **column;
    if (!c.binary) return std::unexpected(unreadable(index, "bytes"));
    return std::vector<std::uint8_t>(c.data(), c.data() + c.length);
  }

 private:
  struct Column {
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    bool binary = false;
    api::sb2 indicator = 0;
    api::ub4 length = 0;
    api::ub2 rcode = 0;
    void* define = nullptr;

    const char* data() const { return buffer.get(); }
  };

  // The whole text of a non-binary column parsed as a T.
  template <typename T>
  ClientResult<std::optional<T>> number(std::uint32_t index, std::string_view form) {
    auto column = value(index);
    if (!column) return std::unexpected(column.error());
    if (*column == nullptr) return std::nullopt;
    const Column& c = **column;
    const char* end = c.data() + c.length;
    T out{};
    const auto parsed = std::from_chars(c.data(), end, out);
    if (c.binary || c.length == 0 || parsed.ec != std::errc() || parsed.ptr != end) {
      return std::unexpected(unreadable(index, form));
    }
    return out;
  }

  // The column of the fetched row, null for a NULL value.
  ClientResult<const Column*> value(std::uint32_t index) const {
    if (!fetched_ || index >= columns_.size()) {
      OracleError error;
      error.text = fmt::format("column {} is not available", index);
      return std::unexpected(error);
    }
    const Column& column = columns_[index];
    if (column.indicator == -1) return nullptr;
    // Shown cut, a value would pass for the whole of it.
    if (column.rcode == kValueCut) {
      OracleError error;
      error.text = fmt::format("column {} holds a value longer than {} bytes", index, column.size - 1);
      return std::unexpected(error);
    }
    return &column;
  }

  ClientResult<void> define_columns(const ErrorHandle& err) {
    const api::EntryPoints& fn = session_->lib.fn;
    columns_.resize(descriptions_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      Column& c = columns_[i];
      const ColumnType type = descriptions_[i].type;
      c.binary = binary(type);
      const bool long_value = type == ColumnType::Clob || type == ColumnType::Nclob || type == ColumnType::Blob ||
                              type == ColumnType::Long || type == ColumnType::LongRaw;
      c.size = long_value ? kLongBytes : kColumnBytes;
      c.buffer = std::make_unique_for_overwrite<char[]>(c.size);
      const api::sword status =
          fn.define_by_pos2(stmt_, &c.define, err.get(), static_cast<api::ub4>(i + 1), c.buffer.get(),
                            static_cast<api::sb8>(c.size), c.binary ? api::kTypeBinary : api::kTypeNulTerminatedString,
                            &c.indicator, &c.length, &c.rcode, api::kDefault);
      if (!ok(status)) return std::unexpected(err.error(status));
    }
    defined_ = true;
    return {};
  }

  std::shared_ptr<Session> session_;
  void* stmt_;
  std::vector<ColumnDescription> descriptions_;
  std::vector<Column> columns_;
  std::optional<ErrorHandle> fetch_err_;
  bool defined_ = false;
  bool fetched_ = false;
};

class InstantConnection final : public Connection {
 public:
  explicit InstantConnection(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~InstantConnection() override { (void)session_->close(); }

  ClientResult<std::unique_ptr<Rows>> query(std::string_view sql, const std::vector<std::string>& binds) override {
    // No iterations: a query is described and left for fetching.
    return run(sql, 0, binds, [&](void* stmt, const ErrorHandle& err) -> ClientResult<std::unique_ptr<Rows>> {
      auto columns = describe(session_->lib, stmt, err);
      if (!columns) {
        session_->lib.fn.stmt_release(stmt, err.get(), nullptr, 0, api::kDefault);
        return std::unexpected(session_->noted(columns.error()));
      }
      return std::make_unique<InstantRows>(session_, stmt, std::move(*columns));
    });
  }

  ClientResult<std::uint64_t> execute(std::string_view sql, bool count) override {
    return run(sql, 1, {}, [&](void* stmt, const ErrorHandle& err) -> ClientResult<std::uint64_t> {
      api::ub4 rows = 0;
      api::sword status = api::kSuccess;
      if (count)
        status = session_->lib.fn.attr_get(stmt, api::kHandleStatement, &rows, nullptr, api::kAttrRowCount, err.get());
      session_->lib.fn.stmt_release(stmt, err.get(), nullptr, 0, api::kDefault);
      if (!ok(status)) return std::unexpected(session_->noted(err.error(status)));
      return rows;
    });
  }

  ClientResult<void> commit() override {
    if (auto gone = session_->unusable()) return std::unexpected(*gone);
    ErrorHandle err(session_->lib);
    if (!err.valid()) return std::unexpected(no_error_handle());
    const api::sword status = session_->lib.fn.trans_commit(session_->svc, err.get(), api::kDefault);
    if (!ok(status)) return std::unexpected(session_->noted(err.error(status)));
    return {};
  }

  ClientResult<void> break_execution() override {
    if (auto gone = session_->unusable()) return std::unexpected(*gone);
    ErrorHandle err(session_->lib);
    if (!err.valid()) return std::unexpected(no_error_handle());
    const api::sword status = session_->lib.fn.break_call(session_->svc, err.get());
    if (!ok(status)) return std::unexpected(err.error(status));
    return {};
  }

  ClientResult<void> close() override { return session_->close(); }

 private:
  // Prepares and executes `sql` with `iterations`, then hands the statement
  // to `done`, which owns it from then on; a failed statement is released here.
  template <typename F>
  auto run(std::string_view sql, api::ub4 iterations, const std::vector<std::string>& binds, F done)
      -> decltype(done(nullptr, std::declval<const ErrorHandle&>())) {
    if (auto gone = session_->unusable()) return std::unexpected(*gone);
    const api::EntryPoints& fn = session_->lib.fn;
    ErrorHandle err(session_->lib);
    if (!err.valid()) return std::unexpected(no_error_handle());
    void* stmt = nullptr;
    api::sword status = fn.stmt_prepare2(session_->svc, &stmt, err.get(), bytes(sql), length(sql), nullptr, 0,
                                         api::kNativeSyntax, api::kDefault);
    if (!ok(status)) return std::unexpected(session_->noted(err.error(status)));
    for (std::size_t i = 0; i < binds.size(); ++i) {
      void* bind = nullptr;
      // The client reads the values at execute, while `binds` still lives.
      status = fn.bind_by_pos(stmt, &bind, err.get(), static_cast<api::ub4>(i + 1), const_cast<char*>(binds[i].data()),
                              static_cast<api::sb4>(binds[i].size()), api::kSqltChr, nullptr, nullptr, nullptr, 0,
                              nullptr, api::kDefault);
      if (!ok(status)) {
        OracleError error = err.error(status);
        fn.stmt_release(stmt, err.get(), nullptr, 0, api::kDefault);
        return std::unexpected(std::move(error));
      }
    }
    if (iterations == 0) {
      // Rows come one a fetch call; prefetching spares a round trip for each.
      api::ub4 prefetch = kPrefetchRows;
      (void)fn.attr_set(stmt, api::kHandleStatement, &prefetch, 0, api::kAttrPrefetchRows, err.get());
    }
    status = fn.stmt_execute(session_->svc, stmt, err.get(), iterations, 0, nullptr, nullptr, api::kDefault);
    if (!ok(status)) {
      OracleError error = session_->noted(err.error(status));
      fn.stmt_release(stmt, err.get(), nullptr, 0, api::kDefault);
      return std::unexpected(std::move(error));
    }
    return done(stmt, err);
  }

  std::shared_ptr<Session> session_;
};

class InstantClient final : public Client {
 public:
  explicit InstantClient(const std::string& library) : lib_(load_library(library)) {}

  ClientResult<std::unique_ptr<Connection>> connect(std::string_view user, std::string_view password,
                                                    std::string_view connect_string) const override {
    const Library& lib = lib_;
    if (lib.missing) return std::unexpected(*lib.missing);
    ErrorHandle err(lib);
    if (!err.valid()) return std::unexpected(no_error_handle());
    void* svc = nullptr;
    const api::sword status =
        lib.fn.logon2(lib.env, err.get(), &svc, bytes(user), length(user), bytes(password), length(password),
                      bytes(connect_string), length(connect_string), api::kDefault);
    if (!ok(status)) return std::unexpected(err.error(status));
    auto conn = std::make_unique<InstantConnection>(std::make_shared<Session>(lib, svc));
    // Value texts take one fixed form whatever the client's locale says.
    if (auto formats = conn->execute(kSessionFormats, false); !formats) return std::unexpected(formats.error());
    return conn;
  }

 private:
  Library lib_;
};

}  // namespace

const Client& instant_client() {
  static const InstantClient client{kLibrary};
  return client;
}

std::unique_ptr<Client> load_client(const std::string& library) { return std::make_unique<InstantClient>(library); }

}  // namespace zevrindb::driver_oracle::oci
