#pragma once

// Reads a streamed OpenAI-style Chat Completions reply (text/event-stream of
// "data: {json}" lines): the visible text pieces in order, the model and the
// last usage. Shared by every OpenAI-style provider.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "zevrindb/ai/http_client.hpp"
#include "zevrindb/ai/reasoning_filter.hpp"
#include "zevrindb/ops/ai/provider.hpp"

namespace zevrindb::ai {

// Splits a streamed body into lines: bytes decoded as UTF-8 in arrival order
// (a character split between pieces decoded whole, bad sequences as U+FFFD),
// each line trimmed of white space. A last line without a line feed is never
// given out.
class SseLineSplitter {
 public:
  // Calls `on_line` for each complete line until it answers false; then the
  // rest of the buffered text is dropped.
  template <typename OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    if (raw_.empty() && plain_ascii(bytes)) {
      // Only the line begun in an earlier piece is gathered; whole lines
      // are split where they lie and the unfinished last one is kept.
      if (!lines_.empty()) {
        const auto* feed = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
        if (feed == nullptr) {
          lines_.append(bytes);
          return;
        }
        const auto end = static_cast<std::size_t>(feed - bytes.data());
        lines_.append(bytes.substr(0, end));
        const bool go_on = on_line(trim_line(lines_));
        lines_.clear();
        if (!go_on) return;
        bytes.remove_prefix(end + 1);
      }
      const std::size_t rest = split(bytes, 0, on_line);
      if (rest != std::string_view::npos) lines_.assign(bytes.substr(rest));
      return;
    }
    // What is left from before holds no line feed: only the new text is searched.
    const std::size_t searched = lines_.size();
    decode(bytes);
    const std::size_t rest = split(lines_, searched, on_line);
    lines_.erase(0, rest == std::string_view::npos ? lines_.size() : rest);
  }

 private:
  void decode(std::string_view bytes);
  static std::string_view trim_line(std::string_view line);

  // ASCII needs no decoding; the test has no early exit so that it runs on wide words.
  static bool plain_ascii(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint64_t seen = 0;
    for (std::uint64_t word; n >= 8; p += 8, n -= 8) {
      std::memcpy(&word, p, 8);
      seen |= word;
    }
    for (; n > 0; ++p, --n) seen |= static_cast<unsigned char>(*p);
    return (seen & 0x8080808080808080ull) == 0;
  }

  // Calls `on_line` for each line of `text` whose line feed lies at or
  // after `from`: where the unfinished rest begins, or npos once `on_line`
  // answered false.
  template <typename OnLine>
  static std::size_t split(std::string_view text, std::size_t from, OnLine& on_line) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t start = 0;
    for (auto* feed = static_cast<const char*>(std::memchr(data + from, '\n', size - from)); feed != nullptr;
         feed = static_cast<const char*>(std::memchr(data + start, '\n', size - start))) {
      const auto end = static_cast<std::size_t>(feed - data);
      if (!on_line(trim_line(std::string_view(data + start, end - start)))) return std::string_view::npos;
      start = end + 1;
    }
    return start;
  }

  std::string raw_;    // bytes of a character split between pieces
  std::string lines_;  // decoded text not yet split into lines
};

// The payload of a "data: " line (with its blank); none for every other line.
std::optional<std::string_view> sse_data(std::string_view line);

// A streamed reply read line by line, without I/O; one per reply.
class EventStreamReader {
 public:
  virtual ~EventStreamReader() = default;

  // Appends the pieces to release now to `pieces`. Once an event carried an
  // error, nothing more is read.
  void feed(std::string_view bytes, std::vector<std::string>& pieces);
  // The end of the body. A last line without a line feed is dropped.
  virtual void finish(std::vector<std::string>&) {}

  // What an in-stream error event said, once one came.
  const std::optional<std::string>& stream_error() const { return error_; }
  const std::string& text() const { return text_; }
  const std::string& model() const { return model_; }
  const std::optional<ops::ai::TokenUsage>& usage() const { return usage_; }

 protected:
  explicit EventStreamReader(std::string_view model) : model_(model) {}
  virtual void handle_line(std::string_view line, std::vector<std::string>& pieces) = 0;

  std::string text_;
  std::string model_;
  std::optional<ops::ai::TokenUsage> usage_;
  std::optional<std::string> error_;

 private:
  SseLineSplitter lines_;
};

// An OpenAI-style Chat Completions stream.
class OpenAIStreamReader final : public EventStreamReader {
 public:
  explicit OpenAIStreamReader(std::string_view model);
  // Releases what the reasoning filter still held.
  void finish(std::vector<std::string>& pieces) override;

 private:
  void handle_line(std::string_view line, std::vector<std::string>& pieces) override;
  // The visible part of a delta's content, through the reasoning filter.
  void emit(const std::string& content, std::vector<std::string>& pieces);

  ReasoningFilter filter_;
};

// "Stream error: {what}" / "Try again".
core::ZevrinDbError stream_failure(std::string_view what);

// Reads the body to its end through `reader`, sending each piece into `sink`
// before more bytes are read (a gone reader drops the piece; reading goes
// on). An error event ends the call; pieces already sent stay sent. The
// provider id is left empty.
boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> read_event_stream(HttpBody& body,
                                                                                 EventStreamReader& reader,
                                                                                 const ops::ai::ChunkSender& sink);

// Reads the body to its end, sending each visible piece into `sink` (a gone
// reader drops the piece; reading goes on). The provider id is left empty.
boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> read_openai_stream(HttpBody& body, std::string model,
                                                                                  const ops::ai::ChunkSender& sink);

class OpenAICompatibleClient;
struct CompletionRequest;

// One streamed Chat Completions call: the streaming body posted, a failed
// status answered by http_error, a success read by read_openai_stream.
boost::asio::awaitable<ops::ai::AIResult<ops::ai::AIResponse>> stream_chat_completion(
    const OpenAICompatibleClient& engine, const CompletionRequest& request, const nlohmann::ordered_json& messages,
    const ops::ai::ChunkSender& sink);

}  // namespace zevrindb::ai
