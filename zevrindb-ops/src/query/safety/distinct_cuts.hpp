#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    bool indexed;  // found by its bytes: ended by a separator (not the text's end), and no copy
    Answer answer;
  };

  // A new scan begins under `pass`; the statements recorded so far belong to
  // the earlier ones.
  void start_scan(const core::LexOptions& pass) {
    pass_ = pass;
    budget_set_ = false;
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
              cut.starts_in_executable_comment(), terminated(cut), answer});
  }

  // An earlier scan's statement elsewhere in `text` (the text scanned)
  // whose bytes, from the separator before it through its own, stand at
  // `start` too, in the same executable-comment state, and that this scan
  // cuts alike: the scanner starts each statement afresh and reads nothing
  // outside those bytes, so it would make the same segments here, and every
  // answer drawn from segments is the same. A script read two ways repeats
  // most of its statements in the other reading, at other places. Sets
  // `known` to where it ends here.
  const Answer* find_same_bytes_at(std::string_view text, std::size_t start, bool starts_in_executable_comment,
                                   core::KnownStatement& known) {
    index_earlier(text);
    if (slots_.empty() || start == 0 || text.size() - start + 1 < kKeyBytes) return nullptr;
    if (!budget_set_) {
      budget_ = 2 * text.size();
      budget_set_ = true;
    }
    const std::string_view head = text.substr(start - 1, kKeyBytes);
    const std::uint32_t key = key_of(head);
    std::size_t i = key & (slots_.size() - 1);
    for (std::size_t probes = 0; probes < kMaxProbes && slots_[i].entry != nullptr;
         ++probes, i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.key != key) continue;
      const Entry& entry = *slot.entry;
      const std::string_view bytes = bytes_of(text, entry.start, entry.known.end);
      if (entry.starts_in_executable_comment != starts_in_executable_comment ||
          text.size() - (start - 1) < bytes.size()) {
        continue;
      }
      // Comparisons stop once they have read twice the text: a text made to
      // share long prefixes with one statement at many places stays linear.
      if (bytes.size() > budget_) return nullptr;
      budget_ -= bytes.size();
      if (std::memcmp(text.data() + start - 1, bytes.data(), bytes.size()) == 0 &&
          entry.known.dependence.same_cut(scans_[slot.scan].pass, pass_)) {
        known = entry.known;
        known.end = start - 1 + bytes.size();
        return &entry.answer;
      }
    }
    return nullptr;
  }

  // Records a statement of this scan passed over as one that
  // find_same_bytes_at found, for later scans to find here. Not indexed by
  // its bytes: a later scan agrees with this one on the settings the
  // statement's cut read exactly when it agrees with the original's scan.
  void record_same_bytes(const char* start, const core::KnownStatement& known, bool starts_in_executable_comment,
                         const Answer& answer) {
    scans_.back().entries.push_back(Entry{start, known, starts_in_executable_comment, false, answer});
  }

 private:
  struct Scan {
    core::LexOptions pass;
    BlockList<Entry> entries;
  };

  // Sixteen bytes: the table spans several megabytes for a script of a few,
  // and its lookups land anywhere in it. A key is a hint only (every match
  // is confirmed on the bytes), so half the hash does.
  struct Slot {
    const Entry* entry = nullptr;  // stays put: the lists grow in blocks
    std::uint32_t key = 0;
    std::uint32_t scan = 0;
  };

  static bool terminated(const core::StatementCut& cut) {
    return cut.text_with_terminator().size() != cut.text().size();
  }
  // The bytes of an earlier statement from the separator before it; the
  // text's first statement has none.
  static std::string_view bytes_of(std::string_view text, const char* start, std::size_t end) {
    const auto from = static_cast<std::size_t>(start - text.data());
    if (from == 0) return {};
    return text.substr(from - 1, end - from + 1);
  }
  // Of the first kKeyBytes bytes.
  static std::uint32_t key_of(std::string_view head) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, head.data(), 8);
    std::memcpy(&b, head.data() + 8, 8);
    const std::uint64_t h = (a * 0xff51afd7ed558ccdULL) ^ std::rotl(b * 0xc4ceb9fe1a85ec53ULL, 31);
    return static_cast<std::uint32_t>(h ^ (h >> 29));
  }

  // Adds the statements of the earlier scans not indexed yet, kCandidates
  // at most of each key, so that a lookup compares no more.
  void index_earlier(std::string_view text) {
    if (indexed_ == earlier_) return;
    std::size_t count = used_;
    for (std::size_t k = indexed_; k < earlier_; ++k) count += scans_[k].entries.size();
    if (2 * count > slots_.size()) {
      std::size_t size = 16;
      while (size < 2 * count) size *= 2;
      std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
      for (const Slot& slot : old) {
        if (slot.entry != nullptr) place(slot);
      }
    }
    for (; indexed_ < earlier_; ++indexed_) {
      const BlockList<Entry>& entries = scans_[indexed_].entries;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (!entry.indexed) continue;
        const std::string_view bytes = bytes_of(text, entry.start, entry.known.end);
        if (bytes.size() >= kKeyBytes) {
          insert(Slot{&entry, key_of(bytes), static_cast<std::uint32_t>(indexed_)}, bytes, text);
        }
      }
    }
  }

  // A statement whose bytes a candidate of its key from the same scan has
  // already is left out, so that repeats leave room for other statements.
  void insert(const Slot& slot, std::string_view bytes, std::string_view text) {
    std::size_t same = 0;
    std::size_t i = slot.key & (slots_.size() - 1);
    for (std::size_t probes = 0; probes < kMaxProbes; ++probes, i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].entry == nullptr) {
        slots_[i] = slot;
        ++used_;
        return;
      }
      if (slots_[i].key != slot.key) continue;
      const Entry& other = *slots_[i].entry;
      if ((slots_[i].scan == slot.scan && bytes_of(text, other.start, other.known.end) == bytes) ||
          ++same == kCandidates) {
        return;
      }
    }
  }

  // Moves a slot into a larger table.
  void place(const Slot& slot) {
    std::size_t i = slot.key & (slots_.size() - 1);
    for (std::size_t probes = 0; probes < kMaxProbes; ++probes, i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].entry == nullptr) {
        slots_[i] = slot;
        return;
      }
    }
    --used_;
  }

  static constexpr std::size_t kKeyBytes = 16;
  static constexpr std::size_t kCandidates = 4;
  // Slots looked at per key at most, however the keys fall: a statement
  // that finds no room goes unindexed, which costs only its reuse.
  static constexpr std::size_t kMaxProbes = 32;

  core::LexOptions pass_;
  std::vector<Scan> scans_;
  std::vector<std::size_t> cursors_;
  std::size_t earlier_ = 0;
  std::vector<Slot> slots_;  // open addressing over the earlier scans' entries, a power of two long
  std::size_t used_ = 0;     // slots taken
  std::size_t indexed_ = 0;  // scans indexed in slots_
  std::size_t budget_ = 0;   // bytes this scan's lookups may still compare
  bool budget_set_ = false;
};

}  // namespace zevrindb::ops::query::safety::detail
