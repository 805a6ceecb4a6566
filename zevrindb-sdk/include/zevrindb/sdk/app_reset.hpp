#pragma once

// The factory reset: the program's secrets and local data removed.

#include "zevrindb/core/error.hpp"
#include "zevrindb/sdk/engine_service.hpp"
#include "zevrindb/sdk/factory_reset.hpp"

namespace zevrindb::sdk {

class AppReset : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // Removes the program's secrets and local data (factory_reset.hpp) and
  // stops the repository from writing anything again; the program must quit
  // afterwards. Never fails: each failed step is a text of the report.
  boost::asio::awaitable<FactoryResetReport> factory_reset(FactoryResetScope scope);
};

template <>
AppReset& service_of<AppReset>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
