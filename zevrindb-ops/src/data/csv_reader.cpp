/*
 * Splits CSV text into records, each with the line it starts on. csv_reader drains a CsvCursor,
 * whose next() has read_record gather fields from read_field. They share pos_ and line_:
 * read_field leaves pos_ on the separator and read_record steps over it. A quoted field that never
 * closes ends the reading and its record's first line is kept; the records before it still come
 * out.
 */
#include "zevrindb/ops/data/csv_reader.hpp"

#include <algorithm>

#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::ops::data {

namespace {

std::string unquoted_text(std::string_view raw) {
  std::string_view text = core::trim_white_space(raw);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::optional<CsvRecord> CsvCursor::next() {
  if (done_ || text_.empty()) return std::nullopt;
  while (true) {
    const std::size_t start_line = line_;
    CsvRecord record{start_line, {}};
    bool more;
    if (!read_record(record, more)) {
      done_ = true;
      unterminated_line_ = start_line;
      return std::nullopt;
    }
    if (!more) done_ = true;
    // Unquoted text is already trimmed, so a line of spaces is blank too, while a lone pair of
    // quotes is a real empty value.
    const bool blank = record.fields.size() == 1 && !record.fields[0].quoted && record.fields[0].text.empty();
    // Blank lines are skipped, except that a blank first line is returned as a record with one
    // empty field.
    if (start_line == 1 || !blank) return record;
    if (done_) return std::nullopt;
  }
}

// False when a quoted field never closes. `more`: a line feed ended the
// record and a further line follows.
bool CsvCursor::read_record(CsvRecord& record, bool& more) {
  while (true) {
    CsvField field;
    if (!read_field(field)) return false;
    record.fields.push_back(std::move(field));
    if (pos_ >= text_.size()) {
      more = false;
      return true;
    }
    const char end = text_[pos_++];
    if (end == '\n') {
      ++line_;
      // A line feed at the very end starts no further record: "a\n" gives one.
      more = pos_ < text_.size();
      return true;
    }
    // A comma: another field follows, possibly empty.
  }
}

bool CsvCursor::read_field(CsvField& field) {
  std::size_t open = pos_;
  while (open < text_.size() && (text_[open] == ' ' || text_[open] == '\t')) ++open;
  if (open >= text_.size() || text_[open] != '"') {
    // A quote after other text does not open a quoted field, so a"b,c" splits at the comma into
    // a"b and c.
    const std::size_t stop = std::min(text_.find_first_of(",\n", pos_), text_.size());
    field.text = unquoted_text(text_.substr(pos_, stop - pos_));
    pos_ = stop;
    return true;
  }
  field.quoted = true;
  std::size_t at = open + 1;
  while (true) {
    const std::size_t quote = text_.find('"', at);
    if (quote == std::string_view::npos) return false;
    const std::string_view piece = text_.substr(at, quote - at);
    // Line feeds inside quotes count too, or later records would report too low a line.
    line_ += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
    field.text.append(piece);
    // A doubled quote stands for one: "a""b" gives a"b.
    if (quote + 1 < text_.size() && text_[quote + 1] == '"') {
      field.text.push_back('"');
      at = quote + 2;
      continue;
    }
    at = quote + 1;
    break;
  }
  // Anything between the closing quote and the separator is kept as written,
  // apart from the white space (and a line end's carriage return) around it.
  const std::size_t stop = std::min(text_.find_first_of(",\n", at), text_.size());
  field.text.append(core::trim_white_space(text_.substr(at, stop - at)));
  pos_ = stop;
  return true;
}

CsvText csv_reader(std::string_view text) {
  CsvCursor cursor(text);
  CsvText out;
  while (auto record = cursor.next()) out.records.push_back(std::move(*record));
  out.unterminated_line = cursor.unterminated_line();
  return out;
}

// Only text is folded, so lower_word must already be in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower_word[i]) return false;
  }
  return true;
}

}  // namespace zevrindb::ops::data
