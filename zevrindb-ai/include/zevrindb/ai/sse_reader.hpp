#pragma once

// Reads a streamed OpenAI-style Chat Completions reply (text/event-stream of
// "data: {json}" lines): the visible text pieces in order, the model and the
// last usage. Shared by every OpenAI-style provider.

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

// The byte-level reader, without I/O; one per reply.
class OpenAIStreamReader {
 public:
  explicit OpenAIStreamReader(std::string_view model);

  // Appends the pieces to release now to `pieces`. Once an event carried an
  // error, nothing more is read.
  void feed(std::string_view bytes, std::vector<std::string>& pieces);
  // The end of the body: what the reasoning filter still held. A last line
  // without a line feed is dropped.
  void finish(std::vector<std::string>& pieces);

  // The message of an in-stream error event, once one came.
  const std::optional<std::string>& stream_error() const { return error_; }
  const std::string& text() const { return text_; }
  const std::string& model() const { return model_; }
  const std::optional<ops::ai::TokenUsage>& usage() const { return usage_; }

 private:
  void handle_line(std::string_view line, std::vector<std::string>& pieces);

  std::string raw_;     // bytes of a character split between pieces
  std::string lines_;   // decoded text not yet split into lines
  std::string text_;
  std::string model_;
  std::optional<ops::ai::TokenUsage> usage_;
  std::optional<std::string> error_;
  ReasoningFilter filter_;
};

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
