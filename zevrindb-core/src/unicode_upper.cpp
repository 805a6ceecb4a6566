#include "zevrindb/core/unicode.hpp"

#include "zevrindb/base/utf8.hpp"

namespace zevrindb::core {

std::string unicode_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 32) : static_cast<char>(byte));
      ++i;
      continue;
    }
    const base::Utf8Char step = base::utf8_char_at(text, i);
    if (!step.valid) {  // kept as it stands
      out.push_back(text[i]);
      ++i;
      continue;
    }
    i += step.length;
    base::append_upper(step.code_point, out);
  }
  return out;
}

}  // namespace zevrindb::core
