#pragma once

// One of the engine's services for code that includes only that service's
// header: each service header declares its specialisation and the engine
// defines them, so the caller never needs the whole engine class.

namespace zevrindb::sdk {

class ZevrinDb;

template <typename Service>
Service& service_of(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
