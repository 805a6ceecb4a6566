#pragma once

// A storage back end over a real one that the test can script: it counts and
// records writes and the ends of flushes, fails the reads, writes or deletes whose key contains a
// given text, and holds writes at a gate until the test releases them.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::sdk::testing {

class ScriptedBackend final : public core::StorageBackend {
 public:
  // `name` replaces the inner back end's name when not empty.
  explicit ScriptedBackend(std::shared_ptr<core::StorageBackend> inner, std::string name = {});
  ScriptedBackend(const ScriptedBackend&) = delete;
  ScriptedBackend& operator=(const ScriptedBackend&) = delete;
  ~ScriptedBackend() override;

  Result<std::optional<core::StorageBytes>> read(std::string key) override;
  Result<void> write(std::string key, core::StorageBytes data) override;
  Result<void> delete_(std::string key) override;
  Result<std::vector<std::string>> list(std::string prefix) override;
  Result<void> delete_prefix(std::string prefix) override;
  Result<void> end_flush() override;
  std::string_view backend_name() const override;
  std::string backend_location() const override { return inner_->backend_location(); }

  // Fail with Internal "scripted ... failure" while the key contains the text; none stops.
  void fail_reads(std::optional<std::string> key_part);
  void fail_writes(std::optional<std::string> key_part);
  void fail_deletes(bool fail);
  // Reads of keys containing the text wait (off the run time) until released.
  void hold_reads(std::string key_part);
  // Writes of keys containing the text wait (off the run time) until released.
  void hold_writes(std::string key_part);
  // Blocks the calling thread until a read or write is waiting at the gate.
  bool wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void release();

  int reads() const;
  // Every key written, in order.
  std::vector<std::string> written_keys() const;
  // For each end of a flush, how many writes had been recorded by then.
  std::vector<std::size_t> flush_ends() const;
  void clear_record();

 private:
  boost::asio::awaitable<void> pass_gate(const std::string& key, const std::optional<std::string>& hold);

  std::shared_ptr<core::StorageBackend> inner_;
  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> failing_reads_;
  std::optional<std::string> failing_writes_;
  bool failing_deletes_ = false;
  std::optional<std::string> held_reads_;
  std::optional<std::string> held_writes_;
  int waiting_ = 0;
  bool released_ = false;
  int reads_ = 0;
  std::vector<std::string> written_;
  std::vector<std::size_t> flush_ends_;
};

}  // namespace zevrindb::sdk::testing
