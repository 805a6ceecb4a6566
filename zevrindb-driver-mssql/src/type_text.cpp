#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql::schema {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class TypeScanner {
 public:
  explicit TypeScanner(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ == text_.size(); }
  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  // A plain word, or a bracketed name holding nothing that could close or quote.
  bool name_part() {
    if (take('[')) {
      const std::size_t start = at_;
      while (at_ < text_.size() && is_bracket_char(text_[at_])) ++at_;
      return at_ > start && take(']');
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && is_word_char(text_[at_])) ++at_;
    return at_ > start;
  }
  bool dotted_name() {
    if (!name_part()) return false;
    while (take('.')) {
      if (!name_part()) return false;
    }
    return true;
  }
  bool number() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    return at_ > start;
  }
  bool keyword_max() {
    if (text_.size() - at_ < 3) return false;
    for (std::size_t i = 0; i < 3; ++i) {
      const char c = text_[at_ + i];
      if ((c | 0x20) != "max"[i]) return false;
    }
    at_ += 3;
    return true;
  }

 private:
  static bool is_bracket_char(char c) { return is_word_char(c) || c == ' ' || c == '$' || c == '#' || c == '@'; }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

bool is_valid_column_type(std::string_view type) {
  TypeScanner scan(type);
  if (!scan.dotted_name()) return false;
  while (scan.take(' ')) {
    if (!scan.dotted_name()) return false;
  }
  if (scan.take('(')) {
    if (scan.keyword_max()) return scan.take(')') && scan.at_end();
    if (!scan.number()) return false;
    if (scan.take(',') && !scan.number()) return false;
    if (!scan.take(')')) return false;
  }
  return scan.at_end();
}

}  // namespace zevrindb::driver_mssql::schema
