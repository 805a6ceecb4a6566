#pragma once

#include <cstddef>
#include <string>

namespace zevrindb::core::json {

// A failed read. The message never holds the content of a string value.
struct JsonError {
  std::string message;   // ends with " at line L column C" when read from text
  std::string path;      // where the failing value sits, "filters[0].operator"; empty at the top
  std::size_t line = 0;  // 0 when not read from text
  std::size_t column = 0;

  // "path: message", or the message alone at the top.
  std::string with_path() const;
};

}  // namespace zevrindb::core::json
