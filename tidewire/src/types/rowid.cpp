/*
 * Turns a row address into 18 characters, 6 + 3 + 6 + 3 base-64 digits for its four parts, or into
 * nothing when all parts are zero.
 */
#include "tidewire/types/rowid.hpp"

namespace tidewire {
namespace {

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Highest six bits first: 65 in three digits is ABB.
void append_base64(std::uint32_t value, int digits, std::string& out) {
  for (int i = digits - 1; i >= 0; --i) out.push_back(kDigits[(value >> (6 * i)) & 0x3F]);
}

}  // namespace

std::optional<std::string> RowId::to_string() const {
  if (rba == 0 && partition_id == 0 && block_num == 0 && slot_num == 0) return std::nullopt;
  std::string out;
  out.reserve(18);
  append_base64(rba, 6, out);
  append_base64(partition_id, 3, out);
  append_base64(block_num, 6, out);
  append_base64(slot_num, 3, out);
  return out;
}

}  // namespace tidewire
