#include <charconv>
#include <cmath>

#include "json/text_format.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escaped(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const char escape = detail::kEscapes[byte];
    if (escape == 0) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (escape == 'u') {
      const char six[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(six, sizeof six);
    } else {
      const char two[] = {'\\', escape};
      out.append(two, sizeof two);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void append_indent(std::string& out, std::uint32_t depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

}  // namespace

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
  if (style_ == Style::Pretty) out_->append(": ");
  else out_->push_back(':');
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

void TextWriter::string(std::string_view text) {
  before_value();
  append_escaped(*out_, text);
  layout_.need_comma = true;
}

}  // namespace zevrindb::core::json
