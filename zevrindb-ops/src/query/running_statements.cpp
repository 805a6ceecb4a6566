/*
 * Tracks the statements now running, so that they can be cancelled at exit or by owner. An Entry
 * registers its statement on construction and removes it on destruction, so its lifetime must span
 * the run. The cancelling methods copy what they need under the mutex and act after releasing it.
 */
#include "zevrindb/ops/query/running_statements.hpp"

#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/query_redaction.hpp"

namespace zevrindb::ops::query {
namespace {

constexpr std::string_view kRunningStatementsLogTarget = "zevrindb_ops::query::engine";

}  // namespace

RunningStatements& RunningStatements::process() {
  static RunningStatements* registry = new RunningStatements();  // outlives every exit path
  return *registry;
}

RunningStatements::Entry::Entry(RunningStatements& registry, std::shared_ptr<const core::CancelHandle> cancel,
                                std::string_view statement, std::string owner)
    : registry_(registry) {
  std::lock_guard lock(registry_.mutex_);
  // Ids are handed out under the lock, so each entry erases just its own record, even when two run
  // the same text.
  id_ = registry_.next_id_++;
  registry_.running_.emplace(
      id_, Running{std::move(cancel), std::string(core::redact_credentials(statement)), std::move(owner)});
}

RunningStatements::Entry::~Entry() {
  std::lock_guard lock(registry_.mutex_);
  registry_.running_.erase(id_);
}

std::size_t RunningStatements::cancel_all() {
  std::vector<Running> running;
  {
    std::lock_guard lock(mutex_);
    // The copies share ownership of the handles, so these stay valid if an entry is removed
    // meanwhile.
    for (const auto& [id, entry] : running_) running.push_back(entry);
  }
  for (Running& entry : running) {
    if (!entry.cancel) continue;
    // Logged here, not by the cancel's thread, which the exit may not wait for.
    core::logging::info(kRunningStatementsLogTarget, "Cancelling running statement on exit",
                        {core::logging::quoted_field("statement", entry.statement)});
    // Handed to the pool, so one slow cancel does not hold up the rest. The returned count
    // includes statements without a handle.
    core::BlockingPool::shared().submit([cancel = std::move(entry.cancel)] { cancel->cancel(); });
  }
  return running.size();
}

std::size_t RunningStatements::cancel_owned_by(std::string_view owner) {
  std::vector<std::shared_ptr<const core::CancelHandle>> cancels;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : running_) {
      if (entry.owner == owner && entry.cancel) cancels.push_back(entry.cancel);
    }
  }
  // Runs on the calling thread, one after another, unlike cancel_all; the count covers only
  // statements that had a handle.
  for (const auto& cancel : cancels) cancel->cancel();
  return cancels.size();
}

void RunningStatements::log_still_running() const {
  for (const std::string& statement : statements()) {
    core::logging::warn(kRunningStatementsLogTarget, "Statement still running on the server at exit",
                        {core::logging::quoted_field("statement", statement)});
  }
}

std::vector<std::string> RunningStatements::statements() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, entry] : running_) out.push_back(entry.statement);
  return out;
}

}  // namespace zevrindb::ops::query
