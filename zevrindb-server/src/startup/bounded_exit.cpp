#include "startup/bounded_exit.hpp"

namespace zevrindb::server::bounded_exit_detail {

std::string exception_text(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace zevrindb::server::bounded_exit_detail
