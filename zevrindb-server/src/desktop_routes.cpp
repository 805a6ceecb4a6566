#include "zevrindb/server/desktop_routes.hpp"

#include <mutex>

namespace zevrindb::server {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<ExtraRoute> routes;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void set_desktop_routes(std::vector<ExtraRoute> routes) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.routes = std::move(routes);
}

std::vector<ExtraRoute> desktop_routes() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.routes;
}

bool is_desktop_route(std::string_view pattern) {
  if (pattern.empty()) return false;
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  for (const auto& route : reg.routes) {
    if (route.path == pattern) return true;
  }
  return false;
}

}  // namespace zevrindb::server
