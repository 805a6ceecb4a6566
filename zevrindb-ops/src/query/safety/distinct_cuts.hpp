#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/core/sql_lex.hpp"

namespace zevrindb::ops::query::safety::detail {

// The dialect's lexer passes in order, less every pass that provably cuts
// this text exactly as an earlier scanned one did: a scan notes which
// settings it read (core::LexDependence), and a pass that agrees with it on
// those settings would meet the same bytes the same way. Every answer over
// the remaining passes is the one over all passes, since a repeated cut adds
// nothing to any of them.
//
//   DistinctCuts cuts(text, rules);
//   while (const core::LexOptions* pass = cuts.next()) {
//     const core::VisitResult result = core::visit_statements(text, rules, *pass, ...);
//     if (result.complete) cuts.scanned(*pass, result.dependence);
//   }
class DistinctCuts {
 public:
  explicit DistinctCuts(const core::SqlLexicalRules& rules);

  // Whether a pass after the first may still be due once the first has
  // scanned `text`: only then is what the first scan found worth keeping
  // for later passes (a script's worth of it, allocated on every call).
  bool later_pass_possible(std::string_view text) const;

  // The next pass that no complete scan so far covers, or null at the end.
  const core::LexOptions* next();
  // Records the complete scan of `pass` and what its cut depended on.
  void scanned(const core::LexOptions& pass, const core::LexDependence& dependence);

 private:
  std::vector<core::LexOptions> passes_;
  std::vector<std::pair<core::LexOptions, core::LexDependence>> scans_;
  std::size_t next_ = 0;
};

}  // namespace zevrindb::ops::query::safety::detail

namespace zevrindb::ops::query::safety::detail {

// A list that grows in blocks which never move: growing copies nothing, and
// only the blocks in use take memory, each small enough to come from the
// heap that the next call reuses. (Room for a script's worth set aside per
// scan was mapped afresh, and faulted in page by page, on every call.)
template <class T>
class BlockList {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }

  void push_back(const T& value) {
    if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    blocks_[size_ / kBlock][size_ % kBlock] = value;
    ++size_;
  }

 private:
  static constexpr std::size_t kBlock = 1024;
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

// What each statement of the earlier scans of a text came to, so that a
// later scan reuses it for a statement that it provably cuts alike: the
// statement starts at the same byte in the same executable-comment state,
// and the later pass agrees with the earlier one on every setting the
// earlier scan of that statement read (StatementCut::dependence). Scans visit
// statements in text order, so each earlier scan is followed with a cursor.
// A later scan may also pass over such a statement without reading it
// (StatementVisitor::known), resuming where it ended.
template <class Answer>
class StatementMemo {
 public:
  struct Entry {
    const char* start;
    core::KnownStatement known;  // where it ends, and the settings its scan read
    bool starts_in_executable_comment;
    Answer answer;
  };

  // A new scan begins under `pass`; the statements recorded so far belong to
  // the earlier ones.
  void start_scan(const core::LexOptions& pass) {
    pass_ = pass;
    earlier_ = scans_.size();
    scans_.push_back(Scan{pass, {}});
    cursors_.assign(earlier_, 0);
  }

  // Whether an earlier scan recorded anything this one may find.
  bool has_earlier() const {
    for (std::size_t k = 0; k < earlier_; ++k) {
      if (!scans_[k].entries.empty()) return true;
    }
    return false;
  }

  const Answer* find(const core::StatementCut& cut) {
    // The pointer is the statement's place in the text, never read as a string.
    // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
    const Entry* entry = find_at(cut.segments().front().text.data(), cut.starts_in_executable_comment());
    return entry != nullptr ? &entry->answer : nullptr;
  }

  // The statement of an earlier scan that starts at `start` in this
  // executable-comment state and that this scan cuts alike. Asked in text order.
  const Entry* find_at(const char* start, bool starts_in_executable_comment) {
    for (std::size_t k = 0; k < earlier_; ++k) {
      const Scan& scan = scans_[k];
      std::size_t& cursor = cursors_[k];
      while (cursor < scan.entries.size() && scan.entries[cursor].start < start) ++cursor;
      if (cursor == scan.entries.size()) continue;
      const Entry& entry = scan.entries[cursor];
      if (entry.start == start && entry.starts_in_executable_comment == starts_in_executable_comment &&
          entry.known.dependence.same_cut(scan.pass, pass_)) {
        return &entry;
      }
    }
    return nullptr;
  }

  void record(const core::StatementCut& cut, const Answer& answer) {
    scans_.back().entries.push_back(
        // A place in the text, as find() looks it up.
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage)
        Entry{cut.segments().front().text.data(),
              core::KnownStatement{cut.end(), cut.ends_in_executable_comment(), cut.dependence()},
              cut.starts_in_executable_comment(), answer});
  }

 private:
  struct Scan {
    core::LexOptions pass;
    BlockList<Entry> entries;
  };

  core::LexOptions pass_;
  std::vector<Scan> scans_;
  std::vector<std::size_t> cursors_;
  std::size_t earlier_ = 0;
};

}  // namespace zevrindb::ops::query::safety::detail
