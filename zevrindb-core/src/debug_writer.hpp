#pragma once

#include <string>
#include <string_view>

namespace zevrindb::core {

// Builds the structured Debug form of records; strings are quoted and escaped
// so that a log line never carries raw control characters.
class DebugWriter {
 public:
  void raw(std::string_view text) { out_.append(text); }
  void quoted(std::string_view text);
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace zevrindb::core
