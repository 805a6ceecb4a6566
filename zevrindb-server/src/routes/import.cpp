#include "routes/import.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "routes/answers.hpp"
#include "routes/session_request.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::server::routes::import_ {

namespace asio = boost::asio;
using core::ZevrinDbError;
using ops::data::ImportFormat;

namespace {

struct ImportRequest {
  std::string schema;
  std::string table;
  std::string format;
  std::string data;
  std::string mode;
  bool confirm = false;
};

constexpr auto kImportRequestShape = core::json::record(
    "ImportRequest", core::json::required("schema", &ImportRequest::schema),
    core::json::required("table", &ImportRequest::table), core::json::required("format", &ImportRequest::format),
    core::json::required("data", &ImportRequest::data), core::json::defaulted("mode", &ImportRequest::mode),
    core::json::defaulted("confirm", &ImportRequest::confirm));

void read_json(core::json::Reader& r, ImportRequest& request) {
  core::json::read_record(r, request, kImportRequestShape);
}

ZevrinDbError import_error(std::string what) { return core::errors::Import{std::move(what)}; }

Expected<ImportFormat> parse_format(std::string_view text) {
  const std::string lower = core::unicode_lower(text);
  if (lower == "csv") return ImportFormat::Csv;
  if (lower == "json") return ImportFormat::Json;
  if (lower == "sql") return ImportFormat::Sql;
  return std::unexpected(import_error(fmt::format("Unsupported format: {}", lower)));
}

}  // namespace

asio::awaitable<Response> import_data(const AppState& state, Request& request, RouteInput&) {
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  if (!co_await request.read_body(kMaxImportBody)) {
    co_return error_answer(import_error("Request body too large (max 50MB)"));
  }
  auto body = core::json::from_text<ImportRequest>(request.body());
  if (!body) co_return error_answer(import_error("Invalid request: " + body.error().with_path()));
  auto format = parse_format(body->format);
  if (!format) co_return error_answer(std::move(format.error()));
  const bool overwrite = core::unicode_lower(body->mode) == "overwrite";
  auto engine = sdk::service_of<sdk::QueryExecution>(*session->engine).import_engine(session->token);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto result = co_await engine->import_data(std::move(body->schema), std::move(body->table), std::move(body->data),
                                             *format, overwrite, body->confirm);
  if (!result) co_return error_answer(std::move(result.error()));
  core::json::JsonArray errors;
  errors.reserve(result->errors.size());
  for (std::string& error : result->errors) errors.emplace_back(std::move(error));
  core::json::JsonObject answer;
  answer.set("rows_imported", core::json::JsonValue(result->rows_imported));
  answer.set("errors", core::json::JsonValue(std::move(errors)));
  co_return data_answer_of(core::json::JsonValue(std::move(answer)));
}

}  // namespace zevrindb::server::routes::import_
