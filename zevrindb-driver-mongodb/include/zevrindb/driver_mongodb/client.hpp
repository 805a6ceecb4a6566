#pragma once

// The client pool that a driver and its sessions share, and a client popped
// from it for one operation.

#include <mongoc/mongoc.h>

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "zevrindb/driver_mongodb/ca_stage.hpp"

namespace zevrindb::driver_mongodb {

// Once per process: mongoc_init and the log handler that sends libmongoc's
// messages to the logging facade at debug level instead of standard error.
void init_mongoc();

class ClientPool {
 public:
  // Takes the pool; `ca` lives as long as the pool when libmongoc reads it lazily.
  ClientPool(mongoc_client_pool_t* pool, std::optional<StagedCa> ca) noexcept;
  ~ClientPool();
  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;

  // A client for one operation; back to the pool when the lease goes.
  class Lease {
   public:
    Lease(mongoc_client_pool_t* pool) : pool_(pool), client_(mongoc_client_pool_pop(pool)) {}
    ~Lease() { mongoc_client_pool_push(pool_, client_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    mongoc_client_t* get() const noexcept { return client_; }

   private:
    mongoc_client_pool_t* pool_;
    mongoc_client_t* client_;
  };

  Lease pop() const { return Lease(pool_); }

 private:
  mongoc_client_pool_t* pool_;
  std::optional<StagedCa> ca_;
};

// The database that operations given an empty name work on; shared by a
// driver and all its sessions, so a switch through one is seen by all.
class CurrentDatabase {
 public:
  explicit CurrentDatabase(std::string name) : name_(std::move(name)) {}
  std::string get() const {
    std::shared_lock lock(mutex_);
    return name_;
  }
  void set(std::string name) {
    std::unique_lock lock(mutex_);
    name_ = std::move(name);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::string name_;
};

}  // namespace zevrindb::driver_mongodb
