/*
 * Keeps one io_context running on several threads; the work guard exists before they start, so
 * run() does not return early.
 */
#include "support/run_time.hpp"

namespace zevrindb::server::testing {

RunTime::RunTime(int threads) : work_(io_.get_executor()) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

RunTime::~RunTime() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
}

}  // namespace zevrindb::server::testing
