#pragma once

#include <atomic>
#include <memory>

#include "zevrindb/server/serve.hpp"

namespace zevrindb::server {

// Fired once at shutdown: the listener stops accepting and drains.
class ShutdownSignal {
 public:
  explicit ShutdownSignal(std::shared_ptr<HttpServer> server) : server_(std::move(server)) {}
  void fire() {
    if (server_) server_->stop();
  }

 private:
  std::shared_ptr<HttpServer> server_;
};

// A task running on the run time; `finished` is set when its body returns.
class TaskHandle {
 public:
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  bool done() const { return finished->load(); }
};

}  // namespace zevrindb::server
