#pragma once

// What every engine service holds: the engine that owns it, for the other
// services it calls, and the state the services share. A service lives as
// long as its engine and is never copied.

#include "zevrindb/sdk/engine_result.hpp"
#include "zevrindb/sdk/service_of.hpp"

namespace zevrindb::sdk {

class ZevrinDb;

namespace detail {

struct EngineState;

class EngineService {
 public:
  template <typename T>
  using Result = EngineResult<T>;

  EngineService(ZevrinDb& db, EngineState& state) noexcept : db_(db), s_(state) {}
  EngineService(const EngineService&) = delete;
  EngineService& operator=(const EngineService&) = delete;

 protected:
  ~EngineService() = default;

  ZevrinDb& db_;
  EngineState& s_;
};

}  // namespace detail
}  // namespace zevrindb::sdk
