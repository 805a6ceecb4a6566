#include <charconv>
#include <cmath>

#include "json/text_format.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::json {

namespace {

void append_indent(std::string& out, std::uint32_t depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

void detail::append_escaped(std::string& out, std::string_view text) { escape_to(out, text); }

using detail::append_escaped;

std::string* TextWriter::compact_value() {
  if (style_ != Style::Compact) return nullptr;
  before_value();
  layout_.need_comma = true;
  return out_;
}

void TextWriter::before_value() {
  switch (detail::next_separator(layout_)) {
    case detail::Separator::None:
      return;
    case detail::Separator::Comma:
      out_->push_back(',');
      break;
    case detail::Separator::FirstInContainer:
      break;
  }
  if (style_ == Style::Pretty) append_indent(*out_, layout_.depth);
}

void TextWriter::open(char bracket) {
  before_value();
  out_->push_back(bracket);
  ++layout_.depth;
  layout_.opened = true;
  layout_.need_comma = false;
}

void TextWriter::close(char bracket) {
  --layout_.depth;
  if (layout_.opened) {
    layout_.opened = false;
  } else if (style_ == Style::Pretty) {
    append_indent(*out_, layout_.depth);
  }
  out_->push_back(bracket);
  layout_.need_comma = true;
}

void TextWriter::begin_object() { open('{'); }
void TextWriter::end_object() { close('}'); }
void TextWriter::begin_array() { open('['); }
void TextWriter::end_array() { close(']'); }

void TextWriter::key(std::string_view name) {
  before_value();
  append_escaped(*out_, name);
  if (style_ == Style::Pretty)
    out_->append(": ");
  else
    out_->push_back(':');
  layout_.after_key = true;
}

void TextWriter::null() {
  before_value();
  out_->append("null");
  layout_.need_comma = true;
}

void TextWriter::boolean(bool value) {
  before_value();
  out_->append(value ? "true" : "false");
  layout_.need_comma = true;
}

void TextWriter::integer(std::int64_t value) {
  before_value();
  char buf[detail::kMaxIntegerLength];
  out_->append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  layout_.need_comma = true;
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  char buf[detail::kMaxIntegerLength];
  out_->append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
  layout_.need_comma = true;
}

void TextWriter::floating(double value) {
  if (!std::isfinite(value)) return null();
  before_value();
  char buf[detail::kMaxDoubleLength];
  out_->append(buf, detail::format_finite_double(value, buf));
  layout_.need_comma = true;
}

void TextWriter::number_text(std::string_view text) {
  before_value();
  out_->append(text);
  layout_.need_comma = true;
}

void TextWriter::compact_json(std::string_view text) {
  if (style_ == Style::Pretty) return Writer::compact_json(text);
  before_value();
  out_->append(text);
  layout_.need_comma = true;
}

void TextWriter::string(std::string_view text) {
  before_value();
  append_escaped(*out_, text);
  layout_.need_comma = true;
}

}  // namespace zevrindb::core::json
