#include "zevrindb/driver_oracle/oic_detect.hpp"

#include <dlfcn.h>

#include "zevrindb/core/logging.hpp"

namespace zevrindb::driver_oracle {

namespace {

namespace logging = core::logging;

constexpr const char* kClientLibrary = "libclntsh.so";
constexpr std::string_view kOicLogTarget = "zevrindb_driver_oracle::oic_detect";

bool probe() {
  // Loaded only to see that it loads; RTLD_LOCAL keeps its symbols out of
  // the process's global scope.
  void* handle = ::dlopen(kClientLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    logging::debug(kOicLogTarget, "Oracle Instant Client not detected",
                   {logging::field("lib", kClientLibrary), logging::field("error", error != nullptr ? error : "")});
    return false;
  }
  ::dlclose(handle);
  logging::debug(kOicLogTarget, "Oracle Instant Client detected via dlopen", {logging::field("lib", kClientLibrary)});
  return true;
}

}  // namespace

bool is_oic_available() {
  static const bool available = probe();
  return available;
}

}  // namespace zevrindb::driver_oracle
