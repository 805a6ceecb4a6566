/*
 * Appends text to the buffer as a double-quoted literal, using short escapes where they exist and
 * a hexadecimal form for other control bytes.
 */
#include "debug_writer.hpp"

#include <fmt/format.h>

namespace zevrindb::core {

void DebugWriter::quoted(std::string_view text) {
  out_.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out_.append("\\\"");
        break;
      case '\\':
        out_.append("\\\\");
        break;
      case '\n':
        out_.append("\\n");
        break;
      case '\r':
        out_.append("\\r");
        break;
      case '\t':
        out_.append("\\t");
        break;
      case '\0':
        out_.append("\\0");
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out_.append(fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c)));
        } else {
          out_.push_back(c);
        }
    }
  }
  out_.push_back('"');
}

}  // namespace zevrindb::core
