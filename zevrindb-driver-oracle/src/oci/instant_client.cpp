// The Instant Client adapter: loads the library at run time and drives it
// through the entry points of oci_api.hpp. Not exercised against a real
// client here; the tests run it against a stand-in library.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "oci_api.hpp"
#include "zevrindb/driver_oracle/oci/client.hpp"
#include "zevrindb/error_sanitize/oracle_sanitize.hpp"

namespace zevrindb::driver_oracle::oci {

namespace {

constexpr const char* kLibrary = "libclntsh.so";
// Room for one column value read as text; longer values come back cut.
constexpr api::sb4 kColumnBytes = 32768;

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
  resolve(handle, "OCIDefineByPos", fn.define_by_pos, absent);
  resolve(handle, "OCIStmtFetch2", fn.stmt_fetch2, absent);
  resolve(handle, "OCIBreak", fn.break_call, absent);
  resolve(handle, "OCITransCommit", fn.trans_commit, absent);
  if (!absent.empty()) {
    lib.missing = library_missing(fmt::format("{} lacks the entry point {}", name, absent));
    return lib;
  }
  // Threaded: one session is used from several pool threads at once.
  const api::sword status = fn.env_nls_create(&lib.env, api::kThreaded, nullptr, nullptr, nullptr, nullptr, 0,
                                              nullptr, api::kCharsetAl32Utf8, api::kCharsetAl32Utf8);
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
  std::mutex close_mutex;  // one close; statements read `closed_by` only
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

class InstantRows final : public Rows {
 public:
  InstantRows(std::shared_ptr<Session> session, void* stmt) : session_(std::move(session)), stmt_(stmt) {}
  ~InstantRows() override {
    ErrorHandle err(session_->lib);
    session_->lib.fn.stmt_release(stmt_, err.get(), nullptr, 0, api::kDefault);
  }

  ClientResult<bool> fetch() override {
    if (auto gone = session_->unusable()) return std::unexpected(*gone);
    ErrorHandle err(session_->lib);
    if (!err.valid()) return std::unexpected(no_error_handle());
    if (!defined_) {
      if (auto defined = define_columns(err); !defined) return std::unexpected(defined.error());
    }
    const api::sword status = session_->lib.fn.stmt_fetch2(stmt_, err.get(), 1, api::kFetchNext, 0, api::kDefault);
    if (status == api::kNoData) return false;
    if (!ok(status)) return std::unexpected(session_->noted(err.error(status)));
    fetched_ = true;
    return true;
  }

  ClientResult<std::optional<std::string>> column_text(std::uint32_t index) override {
    if (!fetched_ || index >= columns_.size()) {
      OracleError error;
      error.text = fmt::format("column {} is not available", index);
      return std::unexpected(error);
    }
    const Column& column = columns_[index];
    if (column.indicator == -1) return std::nullopt;
    return std::string(column.buffer.data(), column.length);
  }

 private:
  struct Column {
    std::vector<char> buffer = std::vector<char>(static_cast<std::size_t>(kColumnBytes));
    api::sb2 indicator = 0;
    api::ub2 length = 0;
    api::ub2 rcode = 0;
    void* define = nullptr;
  };

  ClientResult<void> define_columns(const ErrorHandle& err) {
    const api::EntryPoints& fn = session_->lib.fn;
    api::ub4 count = 0;
    api::sword status = fn.attr_get(stmt_, api::kHandleStatement, &count, nullptr, api::kAttrParamCount, err.get());
    if (!ok(status)) return std::unexpected(err.error(status));
    columns_.resize(count);
    for (api::ub4 i = 0; i < count; ++i) {
      Column& c = columns_[i];
      status = fn.define_by_pos(stmt_, &c.define, err.get(), i + 1, c.buffer.data(), kColumnBytes,
                                api::kTypeNulTerminatedString, &c.indicator, &c.length, &c.rcode, api::kDefault);
      if (!ok(status)) return std::unexpected(err.error(status));
    }
    defined_ = true;
    return {};
  }

  std::shared_ptr<Session> session_;
  void* stmt_;
  std::vector<Column> columns_;
  bool defined_ = false;
  bool fetched_ = false;
};

class InstantConnection final : public Connection {
 public:
  explicit InstantConnection(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~InstantConnection() override { (void)session_->close(); }

  ClientResult<std::unique_ptr<Rows>> query(std::string_view sql) override {
    // No iterations: a query is described and left for fetching.
    return run(sql, 0, [&](void* stmt, const ErrorHandle&) -> ClientResult<std::unique_ptr<Rows>> {
      return std::make_unique<InstantRows>(session_, stmt);
    });
  }

  ClientResult<std::uint64_t> execute(std::string_view sql, bool count) override {
    return run(sql, 1, [&](void* stmt, const ErrorHandle& err) -> ClientResult<std::uint64_t> {
      api::ub4 rows = 0;
      api::sword status = api::kSuccess;
      if (count) status = session_->lib.fn.attr_get(stmt, api::kHandleStatement, &rows, nullptr, api::kAttrRowCount, err.get());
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
  auto run(std::string_view sql, api::ub4 iterations, F done) -> decltype(done(nullptr, std::declval<const ErrorHandle&>())) {
    if (auto gone = session_->unusable()) return std::unexpected(*gone);
    const api::EntryPoints& fn = session_->lib.fn;
    ErrorHandle err(session_->lib);
    if (!err.valid()) return std::unexpected(no_error_handle());
    void* stmt = nullptr;
    api::sword status = fn.stmt_prepare2(session_->svc, &stmt, err.get(), bytes(sql), length(sql), nullptr, 0,
                                         api::kNativeSyntax, api::kDefault);
    if (!ok(status)) return std::unexpected(session_->noted(err.error(status)));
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
    const api::sword status = lib.fn.logon2(lib.env, err.get(), &svc, bytes(user), length(user), bytes(password),
                                            length(password), bytes(connect_string), length(connect_string),
                                            api::kDefault);
    if (!ok(status)) return std::unexpected(err.error(status));
    return std::make_unique<InstantConnection>(std::make_shared<Session>(lib, svc));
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
