#include "zevrindb/core/entities/float_cell.hpp"

#include <charconv>
#include <cmath>

namespace zevrindb::core {

CellValue float_cell(double value) {
  if (std::isnan(value)) return CellValue::text("NaN");
  if (std::isinf(value)) return CellValue::text(value > 0 ? "Infinity" : "-Infinity");
  return CellValue::floating(value);
}

CellValue float_cell(float value) {
  if (!std::isfinite(value)) return float_cell(static_cast<double>(value));
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double widened = static_cast<double>(value);
  std::from_chars(text, written.ptr, widened);
  return CellValue::floating(widened);
}

}  // namespace zevrindb::core
