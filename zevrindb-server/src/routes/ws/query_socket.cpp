#include "routes/ws/query_socket.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "routes/answers.hpp"
#include "routes/ws/admission.hpp"
#include "routes/ws/send_json.hpp"
#include "zevrindb/base/heap.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/sdk/master_key.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::server::routes::ws {

namespace asio = boost::asio;
namespace json = core::json;

namespace {

constexpr std::uint64_t kDefaultBatchSize = 100;
constexpr std::size_t kErrorTextLimit = 500;

struct ErrorFrame {
  std::string_view message;
};
struct ColumnsFrame {
  const std::vector<core::Column>& columns;
};
struct BatchFrame {
  std::span<const core::Row> rows;
  std::uint64_t number;
};
// The totals of a row result, marked as POST /api/query marks them.
struct CompleteFrame {
  const core::QueryResult& result;
};
struct AffectedFrame {
  const core::StatementResult& result;
};
struct DocumentsFrame {
  const core::DocumentResult& result;
};

// Every frame is an object whose first member is its type.
void begin_frame(json::Writer& w, std::string_view type) {
  w.begin_object();
  w.key("type");
  w.string(type);
}

// As in the result of POST /api/query: left out when the driver does not count.
void write_statement_count(json::Writer& w, std::optional<std::uint64_t> count) {
  if (!count) return;
  w.key("statement_count");
  w.unsigned_integer(*count);
}

void write_json(json::Writer& w, const ErrorFrame& frame) {
  begin_frame(w, "error");
  w.key("message");
  w.string(frame.message);
  w.end_object();
}

void write_json(json::Writer& w, const ColumnsFrame& frame) {
  begin_frame(w, "columns");
  w.key("data");
  json::write_json(w, frame.columns);
  w.end_object();
}

void write_json(json::Writer& w, const BatchFrame& frame) {
  begin_frame(w, "batch");
  w.key("rows");
  core::write_json(w, frame.rows);
  w.key("batch");
  w.unsigned_integer(frame.number);
  w.end_object();
}

void write_json(json::Writer& w, const CompleteFrame& frame) {
  begin_frame(w, "complete");
  w.key("total_rows");
  if (frame.result.total_rows)
    w.unsigned_integer(*frame.result.total_rows);
  else
    w.null();
  w.key("truncated");
  w.boolean(frame.result.truncated);
  if (frame.result.row_cap) {
    w.key("row_cap");
    w.unsigned_integer(*frame.result.row_cap);
  }
  if (frame.result.affected_rows) {
    w.key("affected_rows");
    w.unsigned_integer(*frame.result.affected_rows);
  }
  write_statement_count(w, frame.result.statement_count);
  if (frame.result.truncated_by) {
    w.key("truncated_by");
    core::write_json(w, *frame.result.truncated_by);
  }
  w.key("execution_time_ms");
  w.unsigned_integer(frame.result.execution_time_ms);
  w.end_object();
}

void write_json(json::Writer& w, const AffectedFrame& frame) {
  begin_frame(w, "affected");
  w.key("affected_rows");
  w.unsigned_integer(frame.result.affected_rows);
  write_statement_count(w, frame.result.statement_count);
  w.key("execution_time_ms");
  w.unsigned_integer(frame.result.execution_time_ms);
  w.end_object();
}

void write_json(json::Writer& w, const DocumentsFrame& frame) {
  begin_frame(w, "documents");
  w.key("documents");
  json::write_json(w, frame.result.documents);
  w.key("truncated");
  w.boolean(frame.result.truncated);
  w.key("execution_time_ms");
  w.unsigned_integer(frame.result.execution_time_ms);
  w.end_object();
}

asio::awaitable<void> send_error(WebSocket& socket, std::string_view message) {
  (void)co_await send_json(socket, ErrorFrame{message});
}

using core::utf8_prefix;

struct Statement {
  std::string sql;
  std::uint64_t batch_size = kDefaultBatchSize;
};

// The statement of a client message; none when the message names none.
std::optional<Statement> statement_of(const json::JsonValue& message) {
  if (!message.is_object()) return std::nullopt;
  const json::JsonValue* sql = message.as_object().find("sql");
  if (sql == nullptr || !sql->is_string() || sql->as_string().empty()) return std::nullopt;
  Statement statement{sql->as_string()};
  if (const json::JsonValue* size = message.as_object().find("batch_size")) {
    if (const auto value = size->to_uint64(); value && *value > 0) statement.batch_size = *value;
  }
  return statement;
}

// A batch frame ends at the batch size or once its rows pass this many bytes
// of JSON (always at least one row), so that a frame of wide rows stays small
// beside the result it is cut from.
constexpr std::uint64_t kBatchFrameBytes = 1024 * 1024;
// A statement whose rows came to this much hands the heap's free pages back
// once its result is gone.
constexpr std::uint64_t kReturnHeapAfterBytes = 8 * 1024 * 1024;

// How many of `rows`, from the first, the next batch frame carries.
std::size_t batch_rows(std::span<const core::Row> rows, std::uint64_t batch_size) {
  const std::size_t most = std::min<std::uint64_t>(batch_size, rows.size());
  std::uint64_t bytes = 0;
  std::size_t count = 0;
  while (count < most && (count == 0 || bytes < kBatchFrameBytes)) bytes += core::json_len::json_len(rows[count++]);
  return count;
}

// Sends one statement's outcome; false when the socket is to end (a batch
// that could not be sent). Each send waits until the client has taken the
// frame, so a client that stops reading holds the statement here; the rows
// of each batch are freed once sent. `size` counts the bytes of the rows'
// JSON, sent or not.
asio::awaitable<bool> stream_result(WebSocket& socket, core::ExecutionResult& result, std::uint64_t batch_size,
                                    std::uint64_t& size) {
  if (auto* rows = std::get_if<core::QueryResult>(&result.value)) {
    (void)co_await send_json(socket, ColumnsFrame{rows->columns});
    const std::span<core::Row> all(rows->rows);
    std::uint64_t number = 0;
    // Room for the largest frame so far, so that the next is written without regrowing.
    std::size_t room = 0;
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t count = batch_rows(all.subspan(start), batch_size);
      std::string text;
      text.reserve(room);
      json::append_compact(text, BatchFrame{all.subspan(start, count), ++number});
      room = std::max(room, text.size());
      size += text.size();
      for (core::Row& row : all.subspan(start, count)) core::Row().swap(row);
      start += count;
      if (!co_await socket.send_text(std::move(text))) {
        for (const core::Row& row : all.subspan(start)) size += core::json_len::json_len(row);
        co_return false;
      }
    }
    (void)co_await send_json(socket, CompleteFrame{*rows});
  } else if (const auto* statement = std::get_if<core::StatementResult>(&result.value)) {
    (void)co_await send_json(socket, AffectedFrame{*statement});
  } else if (const auto* documents = std::get_if<core::DocumentResult>(&result.value)) {
    (void)co_await send_json(socket, DocumentsFrame{*documents});
  }
  co_return true;
}

// Runs one statement on the session as it is now; false when the socket is
// to end. Every statement looks the session up again, so one that was signed
// out, expired or switched to another database is seen as it is.
asio::awaitable<bool> run_statement(WebSocket& socket, sdk::ZevrinDb& engine, const std::string& token, std::string sql,
                                    std::uint64_t batch_size, bool first) {
  // The lock covers sockets opened before it, not only new requests.
  if (sdk::service_of<sdk::MasterKey>(engine).is_locked()) {
    co_await send_error(socket, core::ZevrinDbError(core::errors::Locked{}).message());
    co_return !first;
  }
  auto result = co_await sdk::service_of<sdk::QueryExecution>(engine).execute_query(token, std::move(sql));
  if (!result) {
    co_await send_error(socket, sanitize_query_error(result.error()));
    co_return !first && !result.error().is<core::errors::SessionNotFound>();
  }
  std::uint64_t size = 0;
  const bool open = co_await stream_result(socket, *result, batch_size, size);
  result = core::ExecutionResult{};
  if (size >= kReturnHeapAfterBytes) core::BlockingPool::shared().submit([] { base::return_free_heap(); });
  co_return open;
}

}  // namespace

std::string sanitize_query_error(const core::ZevrinDbError& error) {
  if (error.is<core::errors::Connection>()) return "Database connection error";
  if (const auto* query = error.get_if<core::errors::Query>()) {
    const std::string& message = query->message;
    if (message.find("password") != std::string::npos || message.find('@') != std::string::npos ||
        message.find("Connection refused") != std::string::npos) {
      return "Query failed — database connection error";
    }
    if (message.size() <= kErrorTextLimit) return message;
    return std::string(utf8_prefix(message, kErrorTextLimit)) + "...";
  }
  if (const auto* ai = error.get_if<core::errors::AIServiceError>()) return ai->reason;
  return error.message();
}

asio::awaitable<void> handle_ws_authed(std::shared_ptr<WebSocket> socket, AppState state, std::string token) {
  auto engine = engine_of(state);
  auto first = co_await socket->receive();
  if (!first || first->kind != WsMessageKind::Text) {
    co_await send_error(*socket, "Expected JSON message");
    co_return;
  }
  auto parsed = json::parse(first->data);
  if (!parsed) {
    co_await send_error(*socket, "Invalid JSON: " + parsed.error().message);
    co_return;
  }
  const auto statement = statement_of(*parsed);
  if (!statement) {
    co_await send_error(*socket, "Missing sql field");
    co_return;
  }
  if (!engine) {
    co_await send_error(*socket, sanitize_query_error(engine.error()));
    co_return;
  }
  const std::uint64_t batch_size = statement->batch_size;
  if (!co_await run_statement(*socket, **engine, token, statement->sql, batch_size, true)) co_return;

  for (;;) {
    auto message = co_await socket->receive();
    if (!message || message->kind != WsMessageKind::Text) co_return;
    auto later = json::parse(message->data);
    if (!later) continue;
    auto next = statement_of(*later);
    if (!next) continue;
    if (!co_await run_statement(*socket, **engine, token, std::move(next->sql), batch_size, false)) co_return;
  }
}

asio::awaitable<Response> ws_query(const AppState& state, Request& request, RouteInput&) {
  return upgrade_to(state, request, kQueryRoute, handle_ws_authed);
}

}  // namespace zevrindb::server::routes::ws
