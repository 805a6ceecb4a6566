/*
 * Runs one MCP session as JSON-RPC messages, one per line, over a pair of file descriptors. The
 * calling thread reads and sorts the lines, first in a handshake loop and then in the session
 * loop; requests run as coroutines on the executor, and their answers go out through one locked
 * writer in the order they finish. InFlight links a request to its abort signal and counts the
 * open ones. The executor needs a thread other than the caller's, because serve blocks while
 * reading and while waiting for the last answers.
 */
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>

#include "http_exchange.hpp"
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

  // Takes a line from the buffer first and reads more only when no whole line is left, since one
  // read can bring several lines or a part of one. For the input "a\nb" the calls give "a", then
  // "b", then nothing.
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
        // The exchange empties the buffer, so the next call finds nothing and reports the end.
        return std::exchange(buffer_, {});
      }
      char chunk[65536];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      // A read error is treated like the end of input. The loop goes round once more so that text
      // already buffered is still delivered.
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
    // Without indentation the dump has no line breaks, as those inside strings are escaped, so a
    // message stays on one line. Invalid UTF-8 is replaced, where the default handler would throw.
    send_text(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  // `line` is one whole JSON message without its line break.
  void send_text(std::string line) {
    line.push_back('\n');
    log::trace(kServeLogTarget, "sending message", {log::field("bytes", line.size())});
    const std::lock_guard lock(mutex_);
    std::size_t done = 0;
    // A write may take only a part: if 4 of 10 bytes went out, the next round starts at byte 4.
    // The lock is held until the whole line is out, or another thread's line could land in the
    // middle.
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

// The same error as finished text, for places that hand an answer on instead of sending it, such
// as a batch slot.
std::string error_text(const nlohmann::json& id, int code, std::string message) {
  return error_message(id, code, std::move(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Null is not accepted, so a request with `"id": null` is answered as invalid and not taken for a
// notification.
bool valid_id(const nlohmann::json& id) { return id.is_string() || id.is_number(); }

// One message of the client, sorted.
struct Message {
  // Starts as Invalid, so the early returns of classify only have to fill in `error`.
  enum class Kind { Request, Notification, Response, Invalid } kind = Kind::Invalid;
  nlohmann::json id;
  std::string method;
  nlohmann::json params;
  std::string error;  // the answer of an invalid message
};

// Sorts by shape alone and knows no method names. A method with an id is a request, a method
// without one is a notification, and an id with a result or error is a response. Absent `params`
// become null, so users of them test for an object first.
Message classify(const nlohmann::json& message) {
  Message out;
  // The object test has to come first, because value() throws on anything else.
  if (!message.is_object() || message.value("jsonrpc", nlohmann::json()) != "2.0") {
    out.error = error_text(nullptr, rpc_code::kInvalidRequest, "Invalid Request");
    return out;
  }
  const auto method = message.find("method");
  const auto id = message.find("id");
  // An error answer repeats the id when it is usable and carries null otherwise: a message with id
  // 7 and nothing else is answered under 7, one with id true under null.
  const nlohmann::json usable_id = id != message.end() && valid_id(*id) ? *id : nlohmann::json();
  if (method == message.end()) {
    // A response to a request we never send: answers are never answered.
    if (id != message.end() && (message.contains("result") || message.contains("error"))) {
      out.kind = Message::Kind::Response;
      return out;
    }
    out.error = error_text(usable_id, rpc_code::kInvalidRequest, "Invalid Request");
    return out;
  }
  if (!method->is_string() || (id != message.end() && !valid_id(*id))) {
    out.error = error_text(usable_id, rpc_code::kInvalidRequest, "Invalid Request");
    return out;
  }
  out.kind = id == message.end() ? Message::Kind::Notification : Message::Kind::Request;
  out.id = usable_id;
  out.method = method->get<std::string>();
  out.params = message.value("params", nlohmann::json());
  return out;
}

// Requests in flight, by the text of their id, so that a cancellation finds
// its request; the session ends only after their answers.
class InFlight {
 public:
  // The key is the id's JSON text, which keeps the number 1 and the string "1" apart. The count is
  // separate from the map because a client may reuse an id: two open requests with id 7 count as 2
  // but share one map entry, which belongs to the later one.
  std::shared_ptr<detail::AbortSignal> start(const std::string& key) {
    auto signal = std::make_shared<detail::AbortSignal>();
    const std::lock_guard lock(mutex_);
    ++count_;
    running_[key] = signal;
    return signal;
  }
  void finish(const std::string& key, const std::shared_ptr<detail::AbortSignal>& signal) {
    const std::lock_guard lock(mutex_);
    // Comparing the signal keeps an earlier request with the same id from removing the entry of a
    // later one.
    if (const auto it = running_.find(key); it != running_.end() && it->second == signal) running_.erase(it);
    // Notifying under the lock keeps the waiter from returning, and InFlight from being destroyed,
    // while notify_all is still running.
    if (--count_ == 0) idle_.notify_all();
  }
  void cancel(const std::string& key) {
    std::shared_ptr<detail::AbortSignal> signal;
    {
      const std::lock_guard lock(mutex_);
      if (const auto it = running_.find(key); it != running_.end()) signal = it->second;
    }
    // Called after the lock is released, so that whatever the abort sets off can enter InFlight
    // without waiting on this mutex. The copied pointer keeps the signal alive if the request
    // finishes meanwhile; an id that is no longer open is ignored.
    if (signal) signal->abort();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int count_ = 0;
  std::unordered_map<std::string, std::shared_ptr<detail::AbortSignal>> running_;
};

// The client's progress token of a request: a string or an integer.
nlohmann::json progress_token(const nlohmann::json& params) {
  // Null stands for "no token". The params can themselves be null when the client sent none.
  if (!params.is_object()) return nullptr;
  const auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return nullptr;
  const auto token = meta->find("progressToken");
  if (token == meta->end() || !(token->is_string() || token->is_number_integer())) return nullptr;
  return *token;
}

// The answer line of one request; none when the client cancelled it, which
// is then never answered.
boost::asio::awaitable<std::optional<std::string>> answer_text(ZevrinDbMcp& handler, LineWriter& writer,
                                                               nlohmann::json id, std::string method,
                                                               nlohmann::json params,
                                                               std::shared_ptr<detail::AbortSignal> abort) {
  // The id, method, params and signal come in by value because the coroutine outlives the Message
  // it was started from. The handler and the writer are references, which serve keeps valid by
  // waiting for open requests.
  RequestContext context;
  context.abort = abort;
  context.progress_token = progress_token(params);
  context.notify = [&writer](const nlohmann::json& notification) { writer.send(notification); };
  context.protocol_version = handler.protocol_version();
  RequestOutcome outcome;
  try {
    auto handling = handler.handle_request(method, std::move(params), std::move(context));
    outcome = co_await std::move(handling);
  } catch (const std::exception& error) {
    log::error(kServeLogTarget, "request failed", {log::field("method", method), log::field("error", error.what())});
    // The client gets a general text, while the exception's own message goes to the log. If the
    // exception left the coroutine instead, the handler in `run` would drop the request without an
    // answer.
    outcome = RpcError{-32603, "internal error"};
  }
  // Tested once the handler is done, so a cancellation that came in meanwhile discards even a
  // finished result. One that arrives after this point no longer stops the answer.
  if (abort->aborted()) {
    log::debug(kServeLogTarget, "request cancelled by the client; not answered", {log::field("method", method)});
    co_return std::nullopt;
  }
  if (auto* error = std::get_if<RpcError>(&outcome)) co_return error_text(id, error->code, std::move(error->message));
  if (auto* raw = std::get_if<RawResult>(&outcome)) {
    // The handler's text is put in as it stands and not parsed again. It has to be one JSON value
    // without line breaks, or the client would see a broken line.
    co_return R"({"jsonrpc":"2.0","id":)" + id.dump() + R"(,"result":)" + raw->json_text + "}";
  }
  co_return nlohmann::json{
      {"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(std::get<nlohmann::json>(outcome))}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The answers of a batch, sent as one array once the last is in.
struct BatchAnswers {
  // Requests of a batch can finish on different threads, so slots and count change under this
  // lock. Every message must fill its slot once, even with nothing to say, or `left` never reaches
  // zero. With a request, a notification and a request, `left` goes from 3 to 0 and the array
  // holds two answers in batch order.
  std::mutex mutex;
  std::vector<std::optional<std::string>> slots;
  std::size_t left = 0;

  // Fills slot `at`; the whole array when it was the last one missing.
  std::optional<std::string> fill(std::size_t at, std::optional<std::string> text) {
    const std::lock_guard lock(mutex);
    slots[at] = std::move(text);
    if (--left != 0) return std::nullopt;
    std::string out;
    for (const auto& slot : slots) {
      if (!slot) continue;
      out += out.empty() ? "[" : ",";
      out += *slot;
    }
    if (out.empty()) return std::nullopt;  // only notifications, or all cancelled
    return out + "]";
  }
};

void on_notification(ZevrinDbMcp& handler, InFlight& in_flight, const Message& message) {
  if (message.method == "notifications/initialized") {
    handler.on_initialized();
  } else if (message.method == "notifications/cancelled" && message.params.is_object()) {
    const auto id = message.params.find("requestId");
    // dump() gives the same key that `run` registered, provided the client repeats the id in the
    // same JSON type.
    if (id != message.params.end() && valid_id(*id)) in_flight.cancel(id->dump());
  }
}

}  // namespace

std::expected<void, std::string> serve(ZevrinDbMcp& handler, const boost::asio::any_io_executor& executor, int in_fd,
                                       int out_fd) {
  FdLineReader reader(in_fd);
  LineWriter writer(out_fd);

  // Until the initialize request only pings are served; every other request
  // gets an error and the session still waits for the handshake.
  for (;;) {
    const auto line = reader.next();
    if (!line) return std::unexpected(std::string("the MCP client closed its input before the initialize request"));
    if (line->find_first_not_of(" \t") == std::string::npos) continue;
    // With exceptions turned off, bad JSON gives a discarded value, so a broken line costs one
    // error answer and not the session.
    const auto parsed = nlohmann::json::parse(*line, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
      writer.send(error_message(nullptr, rpc_code::kParseError, "Parse error"));
      continue;
    }
    if (parsed.is_array()) {
      writer.send(error_message(nullptr, rpc_code::kInvalidRequest,
                                "the session is not initialized: send the initialize request on its own first"));
      continue;
    }
    const Message message = classify(parsed);
    if (message.kind == Message::Kind::Invalid) {
      writer.send_text(message.error);
      continue;
    }
    // Notifications and responses get no reply, not even an error, before the handshake either.
    if (message.kind != Message::Kind::Request) continue;
    if (message.method == "ping") {
      writer.send({{"jsonrpc", "2.0"}, {"id", message.id}, {"result", nlohmann::json::object()}});
      continue;
    }
    if (message.method != "initialize") {
      log::warn(kServeLogTarget, "request before initialize refused", {log::quoted_field("method", message.method)});
      writer.send(error_message(message.id, rpc_code::kInvalidRequest,
                                "the session is not initialized: send the initialize request first (got " +
                                    log::quoted(message.method) + ")"));
      continue;
    }
    if (!message.params.is_object()) {
      writer.send(error_message(message.id, rpc_code::kInvalidParams, "initialize params must be an object"));
      continue;
    }
    // Written before the session loop starts, so the answer to initialize goes out ahead of any
    // request that runs on the executor.
    writer.send({{"jsonrpc", "2.0"}, {"id", message.id}, {"result", handler.initialize(message.params)}});
    break;
  }

  InFlight in_flight;
  // Starts a request and returns at once. `done` is called on completion with the answer text, or
  // with nothing when the request was cancelled or an exception left the coroutine.
  const auto run = [&](const Message& message, std::function<void(std::optional<std::string>)> done) {
    const std::string key = message.id.dump();
    // Registered before the coroutine is spawned, so a cancellation on the very next line already
    // finds the request.
    auto signal = in_flight.start(key);
    boost::asio::co_spawn(executor, answer_text(handler, writer, message.id, message.method, message.params, signal),
                          [&in_flight, key, signal, done = std::move(done)](const std::exception_ptr& error,
                                                                            std::optional<std::string> text) {
                            // The answer goes out before finish is called. Once the count reaches
                            // zero, serve may return and take the writer and in_flight with it.
                            done(error ? std::nullopt : std::move(text));
                            in_flight.finish(key, signal);
                          });
  };
  // Asked once, after the handshake, and used to decide about batches for the rest of the session.
  const std::string version = handler.protocol_version();
  while (const auto line = reader.next()) {
    if (line->find_first_not_of(" \t") == std::string::npos) continue;
    auto parsed = nlohmann::json::parse(*line, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
      writer.send(error_message(nullptr, rpc_code::kParseError, "Parse error"));
      continue;
    }
    if (parsed.is_array()) {
      if (!version_has_batches(version)) {
        writer.send(error_message(nullptr, rpc_code::kInvalidRequest,
                                  "JSON-RPC batches are not part of MCP protocol version " + version));
        continue;
      }
      if (parsed.empty()) {
        writer.send(error_message(nullptr, rpc_code::kInvalidRequest, "Invalid Request"));
        continue;
      }
      // Shared, because answers can come in long after this round of the loop is over; each
      // callback holds its own reference.
      auto answers = std::make_shared<BatchAnswers>();
      answers->slots.resize(parsed.size());
      // The full count is set before the first request starts. An early answer would otherwise
      // bring it to zero and send the array while later messages are still being handed out.
      answers->left = parsed.size();
      const auto fill = [&writer, answers](std::size_t at, std::optional<std::string> text) {
        // Only the call that fills the last slot gets a text back, so the array is sent once, and
        // after the batch's lock is released.
        if (auto whole = answers->fill(at, std::move(text))) writer.send_text(std::move(*whole));
      };
      for (std::size_t at = 0; at < parsed.size(); ++at) {
        const Message message = classify(parsed[at]);
        if (message.kind == Message::Kind::Request) {
          if (message.method == "initialize") {
            fill(at, error_text(message.id, rpc_code::kInvalidRequest, "the session is already initialized"));
          } else {
            run(message, [fill, at](std::optional<std::string> text) { fill(at, std::move(text)); });
          }
          continue;
        }
        if (message.kind == Message::Kind::Notification) on_notification(handler, in_flight, message);
        // Whatever starts no coroutine fills its slot here. An invalid message contributes its
        // error; a notification or a response contributes nothing but still counts down.
        fill(at, message.kind == Message::Kind::Invalid ? std::optional<std::string>(message.error) : std::nullopt);
      }
      continue;
    }
    const Message message = classify(parsed);
    switch (message.kind) {
      case Message::Kind::Invalid:
        writer.send_text(message.error);
        break;
      case Message::Kind::Response:
        break;
      case Message::Kind::Notification:
        on_notification(handler, in_flight, message);
        break;
      case Message::Kind::Request:
        run(message, [&writer](std::optional<std::string> text) {
          if (text) writer.send_text(std::move(*text));
        });
        break;
    }
  }
  // The end of input does not abort open requests: they run to completion and their answers are
  // still written, so the session lasts as long as its slowest request.
  in_flight.wait_idle();
  log::info(kServeLogTarget, "the MCP client closed its input; session ended");
  return {};
}

}  // namespace zevrindb::mcp
