#pragma once

// The scripted AI service (ai_peer.py) in its own process, for every AI test.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zevrindb/core/channel.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/ops/ai/provider.hpp"
#include "zevrindb/testing/run_sync.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::ai::testing {

class AiPeer {
 public:
  explicit AiPeer(const nlohmann::json& script, std::vector<std::string> extra = {})
      : AiPeer("ai_peer.py", script, std::move(extra)) {}

  // Another peer of this folder taking the same --script.
  AiPeer(std::string_view peer_file, const nlohmann::json& script, std::vector<std::string> extra) {
    std::vector<std::string> argv = {
        zevrindb::testing::python_interpreter(),
        (zevrindb::testing::source_root() / "zevrindb-ai/tests/peers" / peer_file).string(), "--script", script.dump()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<zevrindb::testing::ScriptedPeer>(argv);
  }

  std::uint16_t port() const { return process_->port(); }
  std::string base(std::string_view scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port());
  }

  // The next request the peer saw; a failed expectation fails the test.
  nlohmann::json request() {
    const std::string line = process_->read_line(15000);
    if (line.rfind("MISMATCH ", 0) == 0) {
      ADD_FAILURE() << "peer: " << line;
      return request();
    }
    if (line.rfind("REQ ", 0) != 0) throw std::runtime_error("unexpected peer line: " + line);
    return nlohmann::json::parse(line.substr(4));
  }

  // The paths of the next `count` requests.
  std::vector<std::string> paths(std::size_t count) {
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(request()["path"].get<std::string>());
    return out;
  }

  // Every request is printed before it is answered, so once the client has
  // its answer, a request that was made is already in the pipe.
  bool idle() {
    try {
      const std::string line = process_->read_line(300);
      ADD_FAILURE() << "peer saw more: " << line;
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  }

 private:
  std::unique_ptr<zevrindb::testing::ScriptedPeer> process_;
};

inline nlohmann::json chat_reply(std::string_view content, std::string_view model = "gpt-test") {
  return nlohmann::json{
      {"id", "c1"},
      {"model", model},
      {"choices",
       nlohmann::json::array(
           {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}})},
      {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}};
}

// The reason of an AI service error, or what else the error says.
inline std::string reason(const core::ZevrinDbError& error) {
  const auto* found = error.get_if<core::errors::AIServiceError>();
  return found != nullptr ? found->reason : "not an AI service error: " + error.message();
}

// A streamed chat ("hi" from the user, system prompt "sys") and what reached
// the sink; `keep_sink` false drops the reader before the call.
struct Streamed {
  ops::ai::AIResult<ops::ai::AIResponse> result;
  std::vector<std::string> pieces;
};

inline Streamed stream(const ops::ai::AIProvider& provider, std::string model, bool keep_sink = true) {
  using zevrindb::testing::run_sync;
  auto [sender, receiver] = core::make_channel<std::string>(64);
  std::optional<core::ChannelReceiver<std::string>> kept;
  if (keep_sink)
    kept.emplace(std::move(receiver));
  else {
    auto gone = std::move(receiver);
  }
  Streamed out{run_sync(provider.chat_stream(std::move(model), {{"user", "hi"}}, "sys", std::move(sender))), {}};
  if (kept) {
    run_sync([&]() -> boost::asio::awaitable<void> {
      while (auto piece = co_await kept->receive()) out.pieces.push_back(std::move(*piece));
    }());
  }
  return out;
}

// One scripted exchange answering `status` with a JSON body.
inline nlohmann::json answer(int status, const nlohmann::json& body, nlohmann::json expect = nlohmann::json::object()) {
  return nlohmann::json{{"status", status}, {"body", body.dump()}, {"expect", std::move(expect)}};
}

}  // namespace zevrindb::ai::testing
