/*
 * Lets a test watch and steer a connect while the SQL still runs on a driver from an inner
 * factory. RecordingFactory notes the connection record, has the inner factory build the driver
 * and wraps it in a ForwardingDriver, which carries the error that test_connection is to return,
 * if there is one. The log is shared by pointer, so the test can still read it once the factory
 * has moved into a registry. RecordingAuditLog works apart from these, behind its own mutex.
 * Coroutines are driven to their end by run_on, on the calling thread.
 */
#pragma once

// Stand-ins around real drivers for the engine's connect tests: a factory
// that records the records it is handed (for kinds that cannot run here), a
// driver wrapper whose test can be made to fail, and an audit log that keeps
// or refuses entries. Whatever reaches a database goes to a real driver.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/traits/audit_log.hpp"
#include "zevrindb/core/traits/driver.hpp"
#include "zevrindb/core/traits/driver_factory.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"

namespace zevrindb::sdk::testing {

// Runs `work` on `io` (which also carries the engine's background tasks, so
// it never runs dry) until the coroutine ends.
template <typename T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  // The coroutine writes here through a pointer, which stays valid because the loop below does not
  // end before the coroutine has. The optional spares T a default constructor.
  std::optional<T> result;
  // Both values are passed as parameters and not captured: a coroutine keeps its parameters in its
  // own frame, while captures would live in the lambda object.
  auto keep = [](boost::asio::awaitable<T> inner, std::optional<T>* out) -> boost::asio::awaitable<void> {
    out->emplace(co_await std::move(inner));
  };
  auto done = boost::asio::co_spawn(io, keep(std::move(work), &result), boost::asio::use_future);
  // A wait of zero seconds just polls the future. Calling io.run() instead would not return while
  // the engine's background tasks still have work pending.
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (io.stopped()) io.restart();  // it stops whenever it runs out of work
    // Runs at most one handler and waits at most 50 ms for it, so the future is looked at again
    // soon after the work ends. On a stopped context this call would return at once without
    // running anything, hence the restart before it.
    io.run_one_for(std::chrono::milliseconds(50));
  }
  done.get();  // rethrows what the work threw
  // Filled by now: had the work thrown before storing a value, get() would have rethrown and this
  // line would not be reached.
  return std::move(*result);
}

// Forwards everything to a real driver; `fail_test` makes test_connection fail.
class ForwardingDriver final : public core::DatabaseDriver {
 public:
  // `inner` must not be null, as the forwarding methods use it without a check;
  // RecordingFactory::wrap() sees to that.
  ForwardingDriver(std::unique_ptr<core::DatabaseDriver> inner, std::optional<core::ZevrinDbError> fail_test)
      : inner_(std::move(inner)), fail_test_(std::move(fail_test)) {}

  core::DatabaseType database_type() const override { return inner_->database_type(); }
  core::DbResult<void> test_connection() const override {
    // The error is copied out, so the test fails on every call and not just the first, and the
    // real driver is not asked.
    if (fail_test_) return std::unexpected(*fail_test_);
    return inner_->test_connection();
  }
  core::DbResult<void> disconnect() const override {
    // Set before forwarding, so the flag shows that a disconnect was asked for even if the real
    // driver's own disconnect fails.
    disconnected = true;
    return inner_->disconnect();
  }
  core::DbResult<std::vector<std::string>> list_schemas() const override { return inner_->list_schemas(); }
  core::DbResult<std::vector<core::Table>> list_tables(std::string_view s) const override {
    return inner_->list_tables(s);
  }
  core::DbResult<std::vector<core::Column>> get_columns(std::string_view s, std::string_view t) const override {
    return inner_->get_columns(s, t);
  }
  core::DbResult<std::vector<core::Constraint>> get_constraints(std::string_view s, std::string_view t) const override {
    return inner_->get_constraints(s, t);
  }
  core::DbResult<std::vector<core::ForeignKey>> get_foreign_keys(std::string_view s,
                                                                 std::string_view t) const override {
    return inner_->get_foreign_keys(s, t);
  }
  core::DbResult<std::vector<core::Index>> get_indexes(std::string_view s, std::string_view t) const override {
    return inner_->get_indexes(s, t);
  }
  core::DbResult<core::ExecutionResult> execute_with_max_rows(std::string_view sql, std::uint32_t n) const override {
    return inner_->execute_with_max_rows(sql, n);
  }
  core::DbResult<core::QueryResult> get_rows(std::string_view s, std::string_view t,
                                             const core::RowQueryOptions& o) const override {
    return inner_->get_rows(s, t, o);
  }
  core::DbResult<std::uint64_t> count_rows(std::string_view s, std::string_view t,
                                           std::span<const core::Filter> f) const override {
    return inner_->count_rows(s, t, f);
  }
  core::DbResult<void> insert_row(std::string_view s, std::string_view t,
                                  const core::json::JsonObject& v) const override {
    return inner_->insert_row(s, t, v);
  }
  core::DbResult<void> update_row(std::string_view s, std::string_view t, const core::PrimaryKey& k,
                                  const core::json::JsonObject& v) const override {
    return inner_->update_row(s, t, k, v);
  }
  core::DbResult<void> delete_row(std::string_view s, std::string_view t, const core::PrimaryKey& k) const override {
    return inner_->delete_row(s, t, k);
  }
  core::DbResult<void> create_table(std::string_view s, std::string_view t,
                                    std::span<const core::ColumnDefinition> c) const override {
    return inner_->create_table(s, t, c);
  }
  core::DatabaseMetadata database_metadata() const override { return inner_->database_metadata(); }
  std::string quote_identifier(std::string_view i) const override { return inner_->quote_identifier(i); }
  std::string_view default_schema() const override { return inner_->default_schema(); }
  std::optional<std::string_view> driver_variant() const override { return inner_->driver_variant(); }

  // Mutable because disconnect() is const, and atomic so that a test can read it while another
  // thread disconnects.
  mutable std::atomic<bool> disconnected = false;

 private:
  std::unique_ptr<core::DatabaseDriver> inner_;
  std::optional<core::ZevrinDbError> fail_test_;
};

// A factory registered for any kind. It records every record it receives and
// builds its drivers with `inner` (by default an in-memory SQLite database).
class RecordingFactory final : public core::DriverFactory {
 public:
  // Holds the records as the engine passed them in, before inner_record() may swap them for an
  // in-memory one. The mutex guards both lists, so a test reading them while a connect may still
  // be running has to take it.
  struct Log {
    std::mutex mutex;
    std::vector<core::ConnectionInfo> created;
    std::vector<core::ConnectionInfo> created_read_only;
  };

  // `kind` is what the factory claims to be, and `inner` is what really opens the database. With
  // kind Postgres and the default inner factory, the engine sees a Postgres factory whose drivers
  // run on SQLite.
  RecordingFactory(
      core::DatabaseType kind, std::shared_ptr<Log> log, bool offers_read_only = false,
      std::optional<core::ZevrinDbError> fail_test = std::nullopt,
      std::shared_ptr<const core::DriverFactory> inner = std::make_shared<driver_sqlite::SqliteDriverFactory>())
      : kind_(kind),
        log_(std::move(log)),
        offers_read_only_(offers_read_only),
        fail_test_(std::move(fail_test)),
        inner_(std::move(inner)) {}

  core::DatabaseType database_type() const override { return kind_; }
  std::string_view display_name() const override { return core::display_name(kind_); }
  std::optional<std::uint16_t> default_port() const override { return std::nullopt; }
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create(const core::ConnectionInfo& info) const override {
    {
      // The inner braces release the lock before the driver is built, so a slow open does not
      // block other connects. Recording comes first, so an attempt that then fails is in the log
      // as well.
      std::lock_guard lock(log_->mutex);
      log_->created.push_back(info);
    }
    return wrap(inner_->create(inner_record(info)));
  }
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> create_read_only(
      const core::ConnectionInfo& info) const override {
    // A successful result holding a null driver, not an error, says that this kind has no
    // read-only form. Nothing is recorded in that case.
    if (!offers_read_only_) return nullptr;
    {
      std::lock_guard lock(log_->mutex);
      log_->created_read_only.push_back(info);
    }
    return wrap(inner_->create_read_only(inner_record(info)));
  }

 private:
  core::ConnectionInfo inner_record(const core::ConnectionInfo& info) const {
    // With equal kinds the record passes through untouched, so a SQLite record opens the file it
    // names.
    if (inner_->database_type() == kind_) return info;
    core::ConnectionInfo memory;  // another kind's record means nothing to SQLite
    memory.database_type = core::DatabaseType::Sqlite;
    memory.host = ":memory:";
    return memory;
  }
  core::DbResult<std::unique_ptr<core::DatabaseDriver>> wrap(
      core::DbResult<std::unique_ptr<core::DatabaseDriver>> made) const {
    // Errors and null drivers go back as they are. Wrapping a null one would hide it from the
    // caller and crash on the first forwarded call.
    if (!made || !*made) return made;
    return std::make_unique<ForwardingDriver>(std::move(*made), fail_test_);
  }

  core::DatabaseType kind_;
  std::shared_ptr<Log> log_;
  bool offers_read_only_;
  std::optional<core::ZevrinDbError> fail_test_;
  std::shared_ptr<const core::DriverFactory> inner_;
};

class RecordingAuditLog final : public core::AuditLog {
 public:
  explicit RecordingAuditLog(bool refuse = false) : refuse_(refuse) {}

  boost::asio::awaitable<std::expected<void, core::ZevrinDbError>> log(core::AuditEntry entry) override {
    std::lock_guard lock(mutex_);
    // The entry is kept before the refusal is decided, so entries() also shows those the caller
    // was told had failed. No co_await follows while the lock is held, so the coroutine cannot
    // suspend with it.
    entries_.push_back(std::move(entry));
    if (refuse_) co_return std::unexpected(core::ZevrinDbError::internal("audit sink full"));
    co_return std::expected<void, core::ZevrinDbError>();
  }
  std::vector<core::AuditEntry> entries() const {
    // Returns a copy made under the lock, which the test can walk through while further entries
    // arrive.
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  bool refuse_;
  mutable std::mutex mutex_;
  std::vector<core::AuditEntry> entries_;
};

}  // namespace zevrindb::sdk::testing
