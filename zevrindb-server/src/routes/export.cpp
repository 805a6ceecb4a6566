/*
 * Exports a table through a nameless temporary file, then sends that file directly or parks it in
 * the download stash. Both handlers end in export_answer, one with a request read from the JSON
 * body, the other with one from the query string. There the session, format and engine are settled
 * first, then the engine writes its pieces through a sink into the Spool. Once the last row is in,
 * release hands the descriptor to the answer; on an earlier error the Spool's destructor closes
 * it, which also frees the disk space.
 */
#include "routes/export.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "routes/answers.hpp"
#include "routes/download.hpp"
#include "routes/query_records.hpp"
#include "routes/session_request.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/unicode.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/server/download_stash.hpp"

namespace zevrindb::server::routes {

namespace {

// A request without schema, table or format does not read; the other three members may be left
// out.
constexpr auto kExportRequestShape = core::json::record(
    "ExportRequest", core::json::required("schema", &ExportRequest::schema),
    core::json::required("table", &ExportRequest::table), core::json::required("format", &ExportRequest::format),
    core::json::defaulted("max_rows", &ExportRequest::max_rows), core::json::defaulted("stash", &ExportRequest::stash),
    core::json::defaulted("file_name", &ExportRequest::file_name));

}  // namespace

void read_json(core::json::Reader& r, ExportRequest& request) {
  core::json::read_record(r, request, kExportRequestShape);
}

namespace export_ {

namespace asio = boost::asio;
using core::ZevrinDbError;
using ops::data::ExportFormat;
using ops::data::ExportSink;

namespace {

// The export's text on its way to the answer: an unlinked file in the
// temporary folder, so that nothing is left behind whatever ends the program.
class Spool {
 public:
  // The result is shared because both export_answer and the sink given to the engine hold on to
  // it.
  static std::expected<std::shared_ptr<Spool>, ZevrinDbError> open() {
    std::error_code ec;
    // The error_code form reports a missing temporary folder instead of throwing, and /tmp is used
    // then.
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    const std::string dir = ec ? std::string("/tmp") : folder.string();
    // O_TMPFILE makes a file that has no name in dir. It is opened for reading too, as the answer
    // is later read from what was written, and O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Folders whose file system has no unnamed files: a named one, unlinked at once.
      std::string name = dir + "/zevrindb-export-XXXXXX";
      // mkostemp writes the chosen name over the X's in place, so unlink below gets the real path.
      // The data lives on until the last descriptor is closed.
      fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) return std::unexpected(failure("could not create the temporary file of the export", errno));
    return std::make_shared<Spool>(fd);
  }

  explicit Spool(int fd) noexcept : fd_(fd) {}
  ~Spool() {
    // After release fd_ is -1 and the descriptor belongs to the FileBody.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  core::DbResult<void> write(std::string_view piece) {
    // A single write may take only part of the piece: if 4 of 10 bytes go out, size_ grows by 4
    // and the loop continues with the other 6. An interrupted call is repeated, and an empty piece
    // writes nothing.
    while (!piece.empty()) {
      const ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(failure("could not write the temporary file of the export", errno));
      piece.remove_prefix(static_cast<std::size_t>(n));
      size_ += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  // The file as the answer's body; the spool no longer owns it.
  std::shared_ptr<const FileBody> release() noexcept {
    // Call this after the last write: size_ is fixed in the body here, and a later write would go
    // to descriptor -1 and fail.
    return std::make_shared<const FileBody>(std::exchange(fd_, -1), size_);
  }

 private:
  static ZevrinDbError failure(std::string_view what, int error) {
    return ZevrinDbError(core::errors::Export{fmt::format("{}: {}", what, std::strerror(error))});
  }

  int fd_;
  std::uint64_t size_ = 0;
};

// {"data": {"id", "file_name", "exported_rows", "total_rows"}}: the file
// parked for GET /api/download/{id}.
Response stashed_answer(const AppState& state, const Request& request, const ops::data::ExportSummary& file,
                        std::shared_ptr<const FileBody> body) {
  // Uses the same owner rule as the download route, so the browser that asked for the export can
  // fetch it by id.
  auto owner = download::stash_owner(request);
  if (!owner) return error_answer(std::move(owner.error()));
  std::optional<std::string> id;
  // Without a stash the id stays empty, which gives the same 429 as a stash that takes no entry.
  if (state.download_stash) id = state.download_stash->put(std::move(*owner), file.file_name, std::move(body));
  if (!id) return download::err(429, "download stash is full; retry shortly");
  std::string answer;
  core::json::TextWriter w(answer);
  w.begin_object();
  w.key("data");
  w.begin_object();
  w.key("id");
  w.string(*id);
  w.key("file_name");
  w.string(file.file_name);
  w.key("exported_rows");
  w.unsigned_integer(file.exported_rows);
  w.key("total_rows");
  if (file.total_rows)
    w.unsigned_integer(*file.total_rows);
  else
    w.null();
  w.end_object();
  w.end_object();
  return Response::json(200, std::move(answer));
}

// The ranges are spelled out because isalnum depends on the locale and may accept bytes outside
// ASCII.
bool plain_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The checks that can refuse a request come before the spool is opened, so a wrong format or a
// missing session creates no file.
asio::awaitable<Response> export_answer(const AppState& state, const Request& request, const ExportRequest& body) {
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto format = parse_format(body.format);
  if (!format) co_return error_answer(std::move(format.error()));
  auto engine = sdk::service_of<sdk::QueryExecution>(*session->engine).export_engine(session->token);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto spool = Spool::open();
  if (!spool) co_return error_answer(std::move(spool.error()));
  // The sink keeps its own share of the spool, so the descriptor stays open for as long as the
  // engine holds the sink.
  ExportSink write = [spool = *spool](std::string_view piece) { return spool->write(piece); };
  // The rows go to the file as they are rendered; the counts the headers
  // carry are known once the last row is written.
  auto file = co_await engine->export_table_to(body.schema, body.table, *format, body.max_rows, std::move(write));
  if (!file) co_return error_answer(std::move(file.error()));
  if (body.stash) {
    // The client's name counts only for a stashed file; a direct answer keeps the name the engine
    // gave it, as does an empty file_name.
    if (!body.file_name.empty()) file->file_name = body.file_name;
    co_return stashed_answer(state, request, *file, (*spool)->release());
  }
  Response response;
  response.status = 200;
  response.headers.set("content-type", file->content_type);
  response.headers.set("content-disposition", safe_content_disposition(file->file_name));
  // The page tells the user when the file holds fewer rows than the table.
  response.headers.set("x-exported-rows", std::to_string(file->exported_rows));
  // The header is left out when the engine reports no total.
  if (file->total_rows) response.headers.set("x-total-rows", std::to_string(*file->total_rows));
  response.file = (*spool)->release();
  co_return response;
}

}  // namespace

std::expected<ExportFormat, ZevrinDbError> parse_format(std::string_view text) {
  // The error below shows the lower-cased text, so "XLS" is reported as "xls".
  const std::string lower = core::unicode_lower(text);
  if (lower == "csv") return ExportFormat::Csv;
  if (lower == "json") return ExportFormat::Json;
  if (lower == "sql") return ExportFormat::Sql;
  return std::unexpected(
      ZevrinDbError(core::errors::Export{fmt::format("Unsupported format: {}. Use csv, json, or sql", lower)}));
}

std::string safe_content_disposition(std::string_view file_name) {
  std::string plain;
  std::string encoded;
  // Works byte by byte, not by character: "é.csv" in UTF-8 (c3 a9) gives "__.csv" and
  // "%C3%A9.csv". Quotes and line breaks are replaced as well, so a name cannot end the quoted
  // value or the header early.
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (plain_byte(byte)) {
      plain.push_back(c);
      encoded.push_back(c);
    } else {
      plain.push_back('_');
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  if (file_name.empty()) plain = "download";
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", plain, encoded);
}

asio::awaitable<Response> export_data(const AppState& state, Request& request, RouteInput&) {
  // Only checks that there is a session before up to 1 MiB of body is read; export_answer looks
  // the session up again for its own use.
  auto token = session_request(state, request);
  if (!token) co_return error_answer(std::move(token.error()));
  auto text = co_await read_whole_body(request, kOneMebibyte);
  if (!text) co_return error_answer(std::move(text.error()));
  // A body that does not read is the client's fault, not a failed export.
  auto body = core::json::from_text<ExportRequest>(*text);
  if (!body) co_return error_answer(ZevrinDbError::bad_request("Invalid request: " + body.error().with_path()));
  co_return co_await export_answer(state, request, *body);
}

asio::awaitable<Response> export_download(const AppState& state, Request& request, RouteInput&,
                                          const QueryParams<ExportRequest>& query_string) {
  // The copy lives in this coroutine's frame, so the reference passed on stays valid until the
  // export has finished.
  const ExportRequest body = *query_string;
  co_return co_await export_answer(state, request, body);
}

}  // namespace export_
}  // namespace zevrindb::server::routes
