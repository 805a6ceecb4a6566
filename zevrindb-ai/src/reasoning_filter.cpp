#include "zevrindb/ai/reasoning_filter.hpp"

#include <algorithm>
#include <cstring>

#include "zevrindb/core/sql_lex_white_space.hpp"

namespace zevrindb::ai {

namespace {

constexpr std::size_t npos = std::string::npos;
// A reasoning model's reply stays undecided until this much has come.
constexpr std::size_t kUndecidedLimit = 4096;

// Tags 0-2 are the opening tags, 3-5 the closing ones, in pair order.
std::string_view tag_text(std::size_t tag) {
  return tag < 3 ? kReasoningTagPairs[tag].open : kReasoningTagPairs[tag - 3].close;
}

// The longest suffix of `text` that is a proper prefix of `tag`.
std::size_t partial_suffix(std::string_view text, std::string_view tag) {
  for (std::size_t n = std::min(text.size(), tag.size() - 1); n > 0; --n) {
    if (tag.starts_with(text.substr(text.size() - n))) return n;
  }
  return 0;
}

// The bytes at the end of `text` that start a UTF-8 character still cut off
// by the chunk border: held back so that the visibility test sees whole
// characters, whatever the chunking.
std::size_t incomplete_character(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

bool has_visible(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t blank = core::white_space_length(text, pos);
    if (blank == 0) return true;
    pos += blank;
  }
  return false;
}

bool is_reasoning_model(std::string_view model) {
  std::string lowered(model);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::ranges::any_of(kReasoningModelHints,
                             [&](std::string_view hint) { return lowered.find(hint) != std::string::npos; });
}

}  // namespace

std::optional<std::pair<std::size_t, std::string_view>> first_orphan_close(std::string_view text) {
  std::size_t first_open = npos;
  for (const ReasoningTag& pair : kReasoningTagPairs) first_open = std::min(first_open, text.find(pair.open));
  std::optional<std::pair<std::size_t, std::string_view>> orphan;
  for (const ReasoningTag& pair : kReasoningTagPairs) {
    const std::size_t at = text.find(pair.close);
    if (at == npos || first_open < at) continue;
    if (!orphan || at < orphan->first) orphan.emplace(at, pair.close);
  }
  return orphan;
}

ReasoningFilter ReasoningFilter::for_model(std::string_view model) {
  ReasoningFilter filter;
  filter.maybe_reasoning_ = filter.strip_orphan_close_ = is_reasoning_model(model);
  return filter;
}

std::size_t ReasoningFilter::next(std::size_t tag, std::size_t from) {
  Cursor& cursor = cursors_[tag];
  if (cursor.found != npos && cursor.found >= from) return cursor.found;
  const std::string_view needle = tag_text(tag);
  const std::size_t start = std::max(from, cursor.clear_to);
  const std::size_t at = pending_.find(needle, start);
  cursor.found = at;
  if (at != npos) {
    cursor.clear_to = at;
  } else {
    // A later chunk may complete an occurrence that starts in the last bytes.
    const std::size_t settled = pending_.size() >= needle.size() ? pending_.size() - needle.size() + 1 : 0;
    cursor.clear_to = std::max(start, settled);
  }
  return at;
}

std::optional<std::pair<std::size_t, std::size_t>> ReasoningFilter::earliest_open(std::size_t from) {
  std::optional<std::pair<std::size_t, std::size_t>> earliest;
  for (std::size_t tag = 0; tag < 3; ++tag) {
    const std::size_t at = next(tag, from);
    if (at != npos && (!earliest || at < earliest->first)) earliest.emplace(at, tag);
  }
  return earliest;
}

std::optional<std::pair<std::size_t, std::size_t>> ReasoningFilter::orphan_close(std::size_t from) {
  const auto open = earliest_open(from);
  std::optional<std::pair<std::size_t, std::size_t>> orphan;
  for (std::size_t tag = 3; tag < 6; ++tag) {
    const std::size_t at = next(tag, from);
    if (at == npos || (open && open->first < at)) continue;
    if (!orphan || at < orphan->first) orphan.emplace(at, tag);
  }
  return orphan;
}

void ReasoningFilter::release(std::string& out, std::size_t end) {
  const std::string_view text(pending_.data() + head_, end - head_);
  if (!emitted_visible_ && has_visible(text)) emitted_visible_ = true;
  out.append(text);
  head_ = end;
}

void ReasoningFilter::drop_front() {
  // A block opened after visible text keeps its opening tag: finish() gives
  // it back with the rest when no closing tag comes.
  const std::size_t drop = reopen_tag_ ? head_ - tag_text(*reopen_tag_).size() : head_;
  if (drop == 0) return;
  pending_.erase(0, drop);
  for (Cursor& cursor : cursors_) {
    cursor.found = cursor.found != npos && cursor.found >= drop ? cursor.found - drop : npos;
    cursor.clear_to = cursor.clear_to > drop ? cursor.clear_to - drop : 0;
  }
  head_ -= drop;
}

std::string ReasoningFilter::push_piece(std::string_view chunk) {
  std::string out;
  waiting_lead_ = '\0';
  pending_.append(chunk);

  if (maybe_reasoning_) {
    if (const auto orphan = orphan_close(head_)) {
      head_ = orphan->first + tag_text(orphan->second).size();
    } else if (pending_.size() - head_ <= kUndecidedLimit && !earliest_open(head_)) {
      return out;
    }
    maybe_reasoning_ = false;
  }

  for (;;) {
    if (close_tag_) {
      const std::size_t close = 3 + *close_tag_;
      if (const std::size_t at = next(close, head_); at != npos) {
        head_ = at + tag_text(close).size();
        close_tag_.reset();
        reopen_tag_.reset();
        continue;
      }
      // Reasoning is dropped as it comes, but for what may begin the closing tag.
      if (!reopen_tag_) {
        head_ = pending_.size() - partial_suffix(std::string_view(pending_).substr(head_), tag_text(close));
      }
      break;
    }
    if (strip_orphan_close_) {
      if (const auto orphan = orphan_close(head_)) {
        head_ = orphan->first + tag_text(orphan->second).size();
        continue;
      }
    }
    if (const auto open = earliest_open(head_)) {
      release(out, open->first);
      head_ = open->first + tag_text(open->second).size();
      close_tag_ = open->second;
      reopen_tag_ = emitted_visible_ ? std::optional<std::size_t>(open->second) : std::nullopt;
      continue;
    }
    const std::string_view rest = std::string_view(pending_).substr(head_);
    std::size_t hold = incomplete_character(rest);
    for (const ReasoningTag& pair : kReasoningTagPairs) hold = std::max(hold, partial_suffix(rest, pair.open));
    release(out, pending_.size() - hold);
    break;
  }
  drop_front();
  if (close_tag_ && reopen_tag_) {
    const std::size_t close = 3 + *close_tag_;
    Cursor& cursor = cursors_[close];
    const char lead = tag_text(close).front();
    const std::size_t start = std::max(head_, cursor.clear_to);
    if (cursor.found == npos && std::memchr(pending_.data() + start, lead, pending_.size() - start) == nullptr) {
      // No occurrence can start before the end now: every one begins with `lead`.
      cursor.clear_to = pending_.size();
      waiting_lead_ = lead;
      waiting_cursor_ = static_cast<std::uint8_t>(close);
    }
  }
  return out;
}

std::string ReasoningFilter::finish() {
  // An unclosed block after visible text was no reasoning block after all:
  // it is given back from its opening tag, which pending_ still holds just
  // before head_. Any other unclosed block is dropped.
  std::size_t from = head_;
  if (close_tag_) from = reopen_tag_ ? head_ - tag_text(*reopen_tag_).size() : pending_.size();
  // What is pending is handed over without a copy when it is all given back.
  std::string out = from == 0 ? std::move(pending_) : pending_.substr(from);
  pending_.clear();
  head_ = 0;
  cursors_ = {};
  waiting_lead_ = '\0';
  close_tag_.reset();
  reopen_tag_.reset();
  return out;
}

std::string strip_reasoning(std::string_view text, std::string_view model) {
  ReasoningFilter filter = ReasoningFilter::for_model(model);
  std::string out = filter.push(text);
  out += filter.finish();
  return std::string(core::trim_white_space(out));
}

}  // namespace zevrindb::ai
