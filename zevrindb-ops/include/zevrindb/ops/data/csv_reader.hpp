#pragma once

// Cuts CSV text into records of fields. Unquoted fields are split at commas
// and trimmed of white space and of double quotes at either end; a field
// that opens with a double quote runs to its closing quote, reads "" as one
// quote and may hold commas and line breaks, so a record can span lines.
// That reads back what the CSV export quotes (texts with commas, quotes and
// line breaks) into the same cells.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrindb::ops::data {

struct CsvField {
  std::string text;
  bool quoted = false;  // text as written, never read as a number, boolean or null

  friend bool operator==(const CsvField&, const CsvField&) = default;
};

struct CsvRecord {
  std::size_t line = 0;  // 1-based line where the record starts
  std::vector<CsvField> fields;

  friend bool operator==(const CsvRecord&, const CsvRecord&) = default;
};

struct CsvText {
  // The first line always (the header, even blank); later blank lines are
  // counted but left out.
  std::vector<CsvRecord> records;
  // The line of a record whose closing quote never came: it would swallow
  // the rest of the text, so reading stopped there and the record is left out.
  std::optional<std::size_t> unterminated_line;
};

// Lines end at line feeds; a carriage return before one is dropped. An empty
// text has no record at all.
CsvText csv_reader(std::string_view text);

// The same records one at a time, so that a large text is never held twice.
class CsvCursor {
 public:
  explicit CsvCursor(std::string_view text) : text_(text) {}

  // The next record as csv_reader would list it; none at the end, or at a
  // quoted field that never closes (then `unterminated_line` names it).
  std::optional<CsvRecord> next();
  std::optional<std::size_t> unterminated_line() const noexcept { return unterminated_line_; }

 private:
  bool read_record(CsvRecord& record, bool& more);
  bool read_field(CsvField& field);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  bool done_ = false;
  std::optional<std::size_t> unterminated_line_;
};

// Whether an unquoted field is the ASCII word (given in lower case) in any
// letter case: null, true, false. No other character lower-cases to these
// words, so the ASCII comparison is the full Unicode one.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word);

}  // namespace zevrindb::ops::data
