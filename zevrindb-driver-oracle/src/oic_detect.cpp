#include "zevrindb/driver_oracle/oic_detect.hpp"

#include <dlfcn.h>

namespace zevrindb::driver_oracle {

namespace {

bool probe() {
  // Loaded only to see that it loads; RTLD_LOCAL keeps its symbols out of
  // the process's global scope.
  void* handle = ::dlopen("libclntsh.so", RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

}  // namespace

bool is_oic_available() {
  static const bool available = probe();
  return available;
}

}  // namespace zevrindb::driver_oracle
