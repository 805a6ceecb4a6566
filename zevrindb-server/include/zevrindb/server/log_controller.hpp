#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zevrindb::server {

// Changes the process's log filter while the server runs. The desktop shell
// supplies the setter that swaps the live filter; copies share everything.
class LogController {
 public:
  // Applies a filter text, or answers why it cannot.
  using Setter = std::function<std::expected<void, std::string>(std::string_view)>;

  LogController(std::string initial, Setter setter);

  // The filter text applied last.
  std::string get_level() const;
  // On the setter's refusal, returns its text unchanged and keeps the old
  // filter. Calls are serialised, so `get_level` always names the filter that
  // was applied last.
  std::expected<void, std::string> set_level(std::string_view filter) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zevrindb::server
