#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include <boost/asio/co_spawn.hpp>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/mcp/server.hpp"

namespace zevrindb::mcp {
namespace {

namespace log = core::logging;
constexpr std::string_view kServeLogTarget = "zevrindb_mcp::server";

// Whole lines from a file descriptor; a last line without its break counts.
class FdLineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}

  std::optional<std::string> next() {
    while (true) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (eof_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      char chunk[65536];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        eof_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

// The only writer of the protocol stream: one whole line per message, so
// answers of concurrent requests never interleave.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}

  void send(const nlohmann::json& message) {
    send_text(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  // `line` is one whole JSON message without its line break.
  void send_text(std::string line) {
    line.push_back('\n');
    log::trace(kServeLogTarget, "sending message", {log::field("bytes", line.size())});
    const std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t put = ::write(fd_, line.data() + done, line.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return;  // the client went away; the reader sees the end
      done += static_cast<std::size_t>(put);
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
};

nlohmann::json error_message(const nlohmann::json& id, int code, std::string message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

bool valid_id(const nlohmann::json& id) { return id.is_string() || id.is_number(); }

// Counts requests in flight so the session ends only after their answers.
class InFlight {
 public:
  void start() {
    const std::lock_guard lock(mutex_);
    ++count_;
  }
  void finish() {
    const std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
};

boost::asio::awaitable<void> answer_request(ZevrinDbMcp& handler, LineWriter& writer, nlohmann::json id,
                                            std::string method, nlohmann::json params) {
  RequestOutcome outcome;
  try {
    auto handling = handler.handle_request(method, std::move(params));
    outcome = co_await std::move(handling);
  } catch (const std::exception& error) {
    log::error(kServeLogTarget, "request failed", {log::field("method", method), log::field("error", error.what())});
    outcome = RpcError{-32603, "internal error"};
  }
  if (auto* error = std::get_if<RpcError>(&outcome)) {
    writer.send(error_message(id, error->code, std::move(error->message)));
  } else if (auto* raw = std::get_if<RawResult>(&outcome)) {
    writer.send_text(R"({"jsonrpc":"2.0","id":)" + id.dump() + R"(,"result":)" + raw->json_text + "}");
  } else {
    writer.send({{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(std::get<nlohmann::json>(outcome))}});
  }
}

}  // namespace

std::expected<void, std::string> serve(ZevrinDbMcp& handler, const boost::asio::any_io_executor& executor, int in_fd,
                                       int out_fd) {
  FdLineReader reader(in_fd);
  LineWriter writer(out_fd);

  // The handshake: the first message must be an initialize request.
  const auto first_line = reader.next();
  if (!first_line) return std::unexpected(std::string("the MCP client closed its input before the initialize request"));
  const auto first = nlohmann::json::parse(*first_line, nullptr, /*allow_exceptions=*/false);
  if (first.is_discarded()) {
    writer.send(error_message(nullptr, rpc_code::kParseError, "Parse error"));
    return std::unexpected(std::string("the first message from the MCP client is not JSON"));
  }
  if (!first.is_object() || first.value("jsonrpc", nlohmann::json()) != "2.0" || !first.contains("id") ||
      !valid_id(first["id"]) || first.value("method", nlohmann::json()) != "initialize") {
    const std::string method =
        first.is_object() && first.contains("method") && first["method"].is_string() ? first["method"].get<std::string>()
                                                                                      : std::string("(none)");
    return std::unexpected("expected an initialize request as the first message, got method " +
                           log::quoted(method));
  }
  const auto params = first.value("params", nlohmann::json());
  if (!params.is_object()) {
    writer.send(error_message(first["id"], rpc_code::kInvalidParams, "initialize params must be an object"));
    return std::unexpected(std::string("the initialize request carried no parameters"));
  }
  writer.send({{"jsonrpc", "2.0"}, {"id", first["id"]}, {"result", handler.initialize(params)}});

  InFlight in_flight;
  while (const auto line = reader.next()) {
    if (line->find_first_not_of(" \t") == std::string::npos) continue;
    auto message = nlohmann::json::parse(*line, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
      writer.send(error_message(nullptr, rpc_code::kParseError, "Parse error"));
      continue;
    }
    if (!message.is_object() || message.value("jsonrpc", nlohmann::json()) != "2.0") {
      writer.send(error_message(nullptr, rpc_code::kInvalidRequest, "Invalid Request"));
      continue;
    }
    const auto method = message.find("method");
    const auto id = message.find("id");
    if (method == message.end()) {
      // A response to a request we never send, or garbage: answers are never answered.
      if (id != message.end() && (message.contains("result") || message.contains("error"))) continue;
      writer.send(error_message(id != message.end() && valid_id(*id) ? *id : nlohmann::json(),
                                rpc_code::kInvalidRequest, "Invalid Request"));
      continue;
    }
    if (!method->is_string() || (id != message.end() && !valid_id(*id))) {
      writer.send(error_message(id != message.end() && valid_id(*id) ? *id : nlohmann::json(),
                                rpc_code::kInvalidRequest, "Invalid Request"));
      continue;
    }
    std::string name = method->get<std::string>();
    if (id == message.end()) {
      // Notifications are never answered.
      if (name == "notifications/initialized") handler.on_initialized();
      continue;
    }
    in_flight.start();
    boost::asio::co_spawn(executor,
                          answer_request(handler, writer, *id, std::move(name), message.value("params", nlohmann::json())),
                          [&in_flight](const std::exception_ptr&) { in_flight.finish(); });
  }
  in_flight.wait_idle();
  log::info(kServeLogTarget, "the MCP client closed its input; session ended");
  return {};
}

}  // namespace zevrindb::mcp
