#include <utility>

#include "distinct_passes.hpp"
#include "safety.hpp"

namespace zevrindb_frozen::ops::query::safety {
namespace {

using core::BackslashMode;
using core::LexChoice;
using core::LexOptions;

std::vector<bool> choices(LexChoice choice) {
  switch (choice) {
    case LexChoice::Off:
      return {false};
    case LexChoice::On:
      return {true};
    default:  // unknown: the server may do either
      return {false, true};
  }
}

std::vector<std::string_view> execution_texts(std::string_view text, const core::SqlLexicalRules& rules,
                                              const LexOptions& pass) {
  std::vector<std::string_view> texts;
  for (const core::SqlStatement& statement : core::split_statements(text, rules, pass)) {
    texts.push_back(rules.execute_without_terminator ? statement.text : statement.text_with_terminator);
  }
  return texts;
}

}  // namespace

std::vector<LexOptions> lex_passes(const core::SqlLexicalRules& rules) {
  std::vector<BackslashMode> modes{BackslashMode::Off};
  if (rules.backslash_escapes_possible) {
    modes.push_back(BackslashMode::SingleQuotes);
    modes.push_back(BackslashMode::AllStrings);
  }
  std::vector<LexOptions> passes;
  for (const BackslashMode mode : modes) {
    for (const bool nested : choices(rules.nested_comments)) {
      for (const bool escapes : choices(rules.escape_strings)) {
        for (const bool cr : {true, false}) {
          passes.push_back(LexOptions{
              .backslash = mode, .nested_comments = nested, .escape_strings = escapes, .cr_ends_line_comment = cr});
        }
      }
    }
  }
  return passes;
}

namespace detail {

std::vector<LexOptions> distinct_passes(std::string_view text, const core::SqlLexicalRules& rules) {
  const bool backslash_matters = text.find('\\') != std::string_view::npos;
  const bool cr_matters = text.find('\r') != std::string_view::npos;
  const std::size_t first_opener = text.find("/*");
  const bool nesting_matters =
      first_opener != std::string_view::npos && text.find("/*", first_opener + 2) != std::string_view::npos;
  bool escape_matters = false;
  for (std::size_t quote = text.find('\''); quote != std::string_view::npos && !escape_matters;
       quote = text.find('\'', quote + 1)) {
    escape_matters = quote > 0 && (text[quote - 1] == 'e' || text[quote - 1] == 'E');
  }
  // The pass as this text sees it: a setting that cannot matter reads as one fixed value.
  auto effective = [&](LexOptions pass) {
    if (!backslash_matters) pass.backslash = BackslashMode::Off;
    if (!cr_matters) pass.cr_ends_line_comment = true;
    if (!nesting_matters) pass.nested_comments = false;
    if (!escape_matters) pass.escape_strings = false;
    return pass;
  };
  std::vector<LexOptions> kept;
  std::vector<LexOptions> seen;
  for (const LexOptions& pass : lex_passes(rules)) {
    const LexOptions key = effective(pass);
    bool duplicate = false;
    for (const LexOptions& other : seen) duplicate = duplicate || other == key;
    if (duplicate) continue;
    seen.push_back(key);
    kept.push_back(pass);
  }
  return kept;
}

}  // namespace detail

AllStatements::AllStatements(std::string_view text, const core::SqlLexicalRules& rules)
    : AllStatements(text, rules, lex_passes(rules)) {}

AllStatements::AllStatements(std::string_view text, const core::SqlLexicalRules& rules,
                             std::vector<core::LexOptions> passes)
    : text_(text), rules_(rules), passes_(std::move(passes)) {}

AllStatements all_statements(std::string_view text, const core::SqlLexicalRules& rules) {
  return AllStatements(text, rules);
}

AllStatements::iterator AllStatements::begin() {
  if (!started_) {
    started_ = true;
    done_ = !advance();
  }
  return iterator(this);
}

// Steps to the next statement, splitting further passes only as needed.
bool AllStatements::advance() {
  if (index_ + 1 < current_.size()) {
    ++index_;
    return true;
  }
  while (next_pass_ < passes_.size()) {
    current_ = core::split_statements(text_, rules_, passes_[next_pass_++]);
    if (!current_.empty()) {
      index_ = 0;
      return true;
    }
  }
  current_.clear();
  return false;
}

const core::SqlStatement& AllStatements::iterator::operator*() const { return owner_->current_[owner_->index_]; }

AllStatements::iterator& AllStatements::iterator::operator++() {
  owner_->done_ = !owner_->advance();
  return *this;
}

bool AllStatements::iterator::operator==(std::default_sentinel_t) const { return owner_ == nullptr || owner_->done_; }

std::vector<std::string_view> statements_for_execution(std::string_view text, const core::SqlLexicalRules& rules) {
  const std::vector<LexOptions> passes = detail::distinct_passes(text, rules);
  std::vector<std::string_view> first = execution_texts(text, rules, passes.front());
  if (first.empty()) return {text};
  for (std::size_t i = 1; i < passes.size(); ++i) {
    if (execution_texts(text, rules, passes[i]) != first) return {text};
  }
  return first;
}

}  // namespace zevrindb_frozen::ops::query::safety
