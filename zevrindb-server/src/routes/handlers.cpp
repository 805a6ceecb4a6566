#include "routes/handlers.hpp"

namespace zevrindb::server::routes {

std::map<std::string, Handler, std::less<>> bound_handlers() {
  std::map<std::string, Handler, std::less<>> handlers;
  return handlers;
}

}  // namespace zevrindb::server::routes
