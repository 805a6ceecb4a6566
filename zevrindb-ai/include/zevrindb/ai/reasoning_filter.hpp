#pragma once

// Removes the reasoning some models write into their replies ("<think>...
// </think>", or only the closing tag after the reasoning). A stream pushes
// every delta through one filter and forwards what it releases; a whole reply
// goes through strip_reasoning.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zevrindb::ai {

struct ReasoningTag {
  std::string_view open;
  std::string_view close;
};

inline constexpr std::array<ReasoningTag, 3> kReasoningTagPairs = {{
    {"<think>", "</think>"},
    {"<thinking>", "</thinking>"},
    {"<reasoning>", "</reasoning>"},
}};

// A model id holding one of these (ASCII case ignored) is a reasoning model.
inline constexpr std::array<std::string_view, 6> kReasoningModelHints = {"nemotron", "deepseek", "r1",
                                                                         "gpt-oss",  "qwen3",    "magistral"};

// The closing tag whose first occurrence starts earliest among those with no
// opening tag before them: its byte position and the tag.
std::optional<std::pair<std::size_t, std::string_view>> first_orphan_close(std::string_view text);

// One per reply; not shared. Every search in the pending text resumes where
// the previous one stopped, so a long reply in small pieces costs linear time.
class ReasoningFilter {
 public:
  static ReasoningFilter for_model(std::string_view model);

  // The text to release now (possibly empty).
  std::string push(std::string_view chunk) {
    // Most pieces of a long block kept for finish() hold no byte that could
    // begin its closing tag: such a piece is only kept.
    if (waiting_lead_ != '\0' && (chunk.empty() || std::memchr(chunk.data(), waiting_lead_, chunk.size()) == nullptr)) {
      pending_.append(chunk);
      cursors_[waiting_cursor_].clear_to = pending_.size();
      return {};
    }
    return push_piece(chunk);
  }
  // What is left at the end of the stream; call once.
  std::string finish();

 private:
  // The next occurrence of one tag in pending_, remembered between searches.
  struct Cursor {
    std::size_t found = std::string::npos;
    std::size_t clear_to = 0;  // no occurrence starts before this, other than `found`
  };

  ReasoningFilter() = default;

  std::string push_piece(std::string_view chunk);
  std::size_t next(std::size_t tag, std::size_t from);
  std::optional<std::pair<std::size_t, std::size_t>> earliest_open(std::size_t from);
  std::optional<std::pair<std::size_t, std::size_t>> orphan_close(std::size_t from);
  void release(std::string& out, std::size_t end);
  void drop_front();

  // Cursors 0-2 for the opening tags, 3-5 for the closing tags.
  std::array<Cursor, 6> cursors_{};
  std::string pending_;
  std::size_t head_ = 0;                   // pending_ starts here; the bytes before are spent
  std::optional<std::size_t> close_tag_;   // inside a block: its pair
  std::optional<std::size_t> reopen_tag_;  // the block's pair, kept when visible text came first
  bool maybe_reasoning_ = false;
  bool strip_orphan_close_ = false;
  bool emitted_visible_ = false;
  // Inside a kept block with no byte of pending_ past its closing tag's
  // cursor that could begin that tag: the tag's first byte and its cursor.
  char waiting_lead_ = '\0';
  std::uint8_t waiting_cursor_ = 0;
};

// The whole reply without reasoning, trimmed of white space.
std::string strip_reasoning(std::string_view text, std::string_view model);

}  // namespace zevrindb::ai
