#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace tidewire {

// A password or key text that is overwritten when it goes away (copies and
// moved-from values included) and never prints its value.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  explicit Secret(std::string_view value) : value_(value) {}
  explicit Secret(const char* value) : value_(value) {}
  Secret(const Secret& other) : value_(other.value_) {}
  Secret(Secret&& other) noexcept;
  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { wipe(); }

  std::string_view expose() const noexcept { return value_; }
  bool empty() const noexcept { return value_.empty(); }
  // Overwrites the bytes and leaves the secret empty.
  void wipe() noexcept;

 private:
  std::string value_;
};

// Prints a fixed mask, so a secret that reaches a log shows nothing.
std::ostream& operator<<(std::ostream& os, const Secret& secret);

}  // namespace tidewire
