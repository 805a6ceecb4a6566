/*
 * Works out the ways a server might lex a text when its settings are not fully known, and cuts the
 * text into statements under them. lex_passes expands the rules into a list of option sets that
 * the rest consumes. AllStatements walks the statements of one pass after another, cutting each
 * pass only when it is reached. DistinctCuts instead leaves out a pass that a recorded scan shows
 * would cut the same way. statements_for_execution alternates its next and scanned calls, and
 * keeps a split only while those passes agree on it.
 */
#include <algorithm>
#include <cstddef>
#include <utility>

#include "distinct_cuts.hpp"
#include "zevrindb/ops/query/safety.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using core::BackslashMode;
using core::LexChoice;
using core::LexOptions;

// The values a setting may take: off, on, or (unknown) off then on.
struct Choices {
  bool values[2];
  // How many entries of values to read; for a known setting the second entry only repeats the
  // first.
  int count;
};

Choices choices(LexChoice choice) {
  switch (choice) {
    case LexChoice::Off:
      return {{false, false}, 1};
    case LexChoice::On:
      return {{true, true}, 1};
    default:  // unknown: the server may do either
      return {{false, true}, 2};
  }
}

}  // namespace

// The order matters: the first pass, with backslashes off and a carriage return ending line
// comments, is the baseline that later_pass_possible compares the others with.
std::vector<LexOptions> lex_passes(const core::SqlLexicalRules& rules) {
  const BackslashMode all_modes[] = {BackslashMode::Off, BackslashMode::SingleQuotes, BackslashMode::AllStrings};
  const int modes = rules.backslash_escapes_possible ? 3 : 1;
  const Choices nesting = choices(rules.nested_comments);
  const Choices escapes = choices(rules.escape_strings);
  std::vector<LexOptions> passes;
  // With backslashes possible and both settings unknown this is 3 * 2 * 2 * 2 = 24 passes. With
  // everything known it is still 1 * 1 * 1 * 2 = 2, so the list is never empty.
  passes.reserve(static_cast<std::size_t>(modes) * nesting.count * escapes.count * 2);
  for (int m = 0; m < modes; ++m) {
    for (int n = 0; n < nesting.count; ++n) {
      for (int e = 0; e < escapes.count; ++e) {
        for (const bool cr : {true, false}) {
          passes.push_back(LexOptions{.backslash = all_modes[m],
                                      .nested_comments = nesting.values[n],
                                      .escape_strings = escapes.values[e],
                                      .cr_ends_line_comment = cr});
        }
      }
    }
  }
  return passes;
}

namespace detail {

DistinctCuts::DistinctCuts(const core::SqlLexicalRules& rules) : passes_(lex_passes(rules)) {}

const LexOptions* DistinctCuts::next() {
  // With no scan recorded nothing is covered, so the first call returns the first pass. next_
  // moves past covered passes too, so none is considered twice, and null means the passes are used
  // up.
  while (next_ < passes_.size()) {
    const LexOptions& pass = passes_[next_++];
    bool covered = false;
    for (const auto& [scanned, dependence] : scans_) covered = covered || dependence.same_cut(scanned, pass);
    if (!covered) return &pass;
  }
  return nullptr;
}

bool DistinctCuts::later_pass_possible(std::string_view text) const {
  if (passes_.size() < 2) return false;
  // The settings in which some pass reads differently from the first.
  const LexOptions& first = passes_.front();
  core::LexDependence differing;
  for (const LexOptions& pass : passes_) {
    // The three backslash modes become two questions. Against a first pass of Off, SingleQuotes
    // differs only inside single quotes, while AllStrings differs inside both kinds.
    differing.backslash_in_single_quotes =
        differing.backslash_in_single_quotes ||
        ((pass.backslash != BackslashMode::Off) != (first.backslash != BackslashMode::Off));
    differing.backslash_in_double_quotes =
        differing.backslash_in_double_quotes ||
        ((pass.backslash == BackslashMode::AllStrings) != (first.backslash == BackslashMode::AllStrings));
    differing.nested_comments = differing.nested_comments || pass.nested_comments != first.nested_comments;
    differing.escape_strings = differing.escape_strings || pass.escape_strings != first.escape_strings;
    differing.cr_ends_line_comment =
        differing.cr_ends_line_comment || pass.cr_ends_line_comment != first.cr_ends_line_comment;
  }
  // The first scan depends on no more than this, so a pass that agrees with
  // it there is covered.
  const core::LexDependence possible = core::possible_dependence(text, differing);
  // Starts at 1 because the first pass is the baseline; one later pass that may cut differently is
  // enough.
  for (std::size_t k = 1; k < passes_.size(); ++k) {
    if (!possible.same_cut(first, passes_[k])) return true;
  }
  return false;
}

// Call this after scanning a pass from next() and before asking for another, or passes with the
// same cut are not recognized as covered.
void DistinctCuts::scanned(const LexOptions& pass, const core::LexDependence& dependence) {
  scans_.emplace_back(pass, dependence);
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
  // Only the first call steps to a statement. A second begin() resumes at the current position, so
  // the range can be walked once.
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
    // Replaces the previous pass's statements, so a reference from operator* must not be kept
    // across an increment. A statement that reads alike in several passes comes up once for each
    // of them.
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

// The first distinct pass's pieces when every distinct pass cuts the text
// into the same pieces, else the whole text.
std::vector<std::string_view> statements_for_execution(std::string_view text, const core::SqlLexicalRules& rules) {
  // The same choice of text with or without the terminator serves both the comparison and the
  // result, so the pieces compared are the pieces returned.
  auto piece = [&rules](const core::StatementCut& cut) {
    return rules.execute_without_terminator ? cut.text() : cut.text_with_terminator();
  };
  detail::DistinctCuts cuts(rules);
  const LexOptions* pass = cuts.next();
  std::vector<std::string_view> first;
  const core::VisitResult scan = core::visit_statements(text, rules, *pass, [&](core::StatementCut& cut) {
    first.push_back(piece(cut));
    return true;
  });
  // A text without any statement is still handed on whole, so the result has at least one piece.
  if (first.empty()) return {text};
  cuts.scanned(*pass, scan.dependence);
  while ((pass = cuts.next()) != nullptr) {
    std::size_t index = 0;
    bool same = true;
    const core::VisitResult result = core::visit_statements(text, rules, *pass, [&](core::StatementCut& cut) {
      same = index < first.size() && first[index] == piece(cut);
      ++index;
      return same;
    });
    // The count catches a pass that stops short: if first holds two pieces and this pass yields
    // only the first of them, same stays true but index is 1.
    if (!same || index != first.size()) return {text};
    cuts.scanned(*pass, result.dependence);
  }
  return first;
}

}  // namespace zevrindb::ops::query::safety
