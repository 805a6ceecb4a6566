#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tidewire/bytes.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

// A decoded Oracle NUMBER as plain decimal text (no exponent, no "+").
struct OracleNumber {
  std::string value;
  // No fractional part and at least 1 in magnitude, or zero.
  bool is_integer = false;
  // Oracle's special maximum negative value; `value` is then empty.
  bool is_max_negative = false;

  Result<std::int64_t> to_i64() const;

  bool operator==(const OracleNumber&) const = default;
};

// NUMBER bytes (exponent byte and base-100 mantissa) to decimal text.
Result<OracleNumber> decode_oracle_number(ByteView bytes);

// What decode_oracle_number tells beside the text.
struct OracleNumberShape {
  bool is_integer = false;
  bool is_max_negative = false;
  bool operator==(const OracleNumberShape&) const = default;
};

// The same text appended to `out`, for a caller that reads many values into
// one buffer; `out` is left as it was on an error.
Result<OracleNumberShape> append_oracle_number(ByteView bytes, std::string& out);

// Decimal text, with an optional exponent, to NUMBER bytes (1 to 21 bytes).
Result<Bytes> encode_oracle_number(std::string_view text);

}  // namespace tidewire
