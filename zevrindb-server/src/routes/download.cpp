/*
 * Keeps a posted file under the caller's own token and later returns it as an attachment. Both
 * handlers get the owner from stash_owner, so the token that parked an entry is the one passed in
 * to fetch it, and the id in the first answer comes back as the path capture of the second
 * request. An entry holds either the posted text or a file body put there by the export route, and
 * serve handles both forms.
 */
#include "routes/download.hpp"

#include <string>
#include <utility>

#include "middleware/auth_tokens.hpp"
#include "routes/answers.hpp"
#include "routes/export.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/server/download_stash.hpp"

namespace zevrindb::server::routes::download {

namespace asio = boost::asio;
namespace json = core::json;
namespace logging = core::logging;

namespace {

constexpr std::string_view kTarget = "zevrindb_server::routes::download";

struct StashRequest {
  std::string filename;
  std::string content;
};

constexpr auto kStashRequestShape = json::record("StashRequest", json::required("filename", &StashRequest::filename),
                                                 json::required("content", &StashRequest::content));

void read_json(json::Reader& r, StashRequest& request) { json::read_record(r, request, kStashRequestShape); }

// A header value carries no control bytes; the disposition built from a name never does.
bool valid_header_value(std::string_view value) {
  for (const char c : value) {
    // Compared as unsigned, so bytes from 0x80 up pass: 0xc3 is 195 here, but as a signed char it
    // would be negative and fail the test below 0x20. A line feed (0x0a) is refused, a tab is let
    // through.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7f) return false;
  }
  return true;
}

}  // namespace

// Not the connection a tab selects with its header: the page's download is a
// plain navigation that carries no connection header, so an entry keyed by
// the tab's connection would be out of its reach.
std::expected<std::string, core::ZevrinDbError> stash_owner(const Request& request) {
  auto token = extract_bearer_token(request);
  if (!token) return token;
  // A token found in the headers alone wins; the one found from the whole request only serves when
  // the headers hold none.
  if (auto own = extract_bearer_from_headers(request.headers)) return std::move(*own);
  return token;
}

Response err(unsigned status, std::string_view message) {
  std::string body;
  json::TextWriter w(body);
  w.begin_object();
  w.key("error");
  w.begin_object();
  w.key("message");
  w.string(message);
  w.key("status");
  w.unsigned_integer(status);
  w.end_object();
  w.end_object();
  return Response::json(status, std::move(body));
}

// The owner is settled before the body is read, so a caller without a token is turned away before
// the upload is taken in.
asio::awaitable<Response> download(const AppState& state, Request& request, RouteInput&,
                                   const RawBody<kDownloadBodyLimit>&) {
  auto token = stash_owner(request);
  if (!token) co_return error_answer(std::move(token.error()));
  // The limit of 33,554,432 bytes (32 MiB) covers the whole JSON text, names and escapes included,
  // so the file itself has to be somewhat smaller.
  if (!co_await request.read_body(kBodyLimit)) co_return err(413, "download payload too large or unreadable");
  auto body = json::from_text<StashRequest>(request.body());
  if (!body) {
    // The exact reading error goes to the debug log only; the client gets a fixed text.
    logging::debug(kTarget, "download stash request rejected: " + body.error().with_path());
    co_return err(400, "invalid download request");
  }
  if (!state.download_stash) co_return err(429, "download stash is full; retry shortly");
  // The name and content are moved out, so body must not be read after this call.
  auto id = state.download_stash->put(*token, std::move(body->filename), std::move(body->content));
  if (!id) co_return err(429, "download stash is full; retry shortly");
  std::string answer;
  json::TextWriter w(answer);
  w.begin_object();
  w.key("id");
  w.string(*id);
  w.end_object();
  co_return Response::json(200, std::move(answer));
}

asio::awaitable<Response> serve(const AppState& state, Request& request, RouteInput& input) {
  // Throws std::out_of_range if the route captured nothing, so the path must carry the id.
  const std::string& id = input.captures.at(0);
  auto token = stash_owner(request);
  if (!token) co_return error_answer(std::move(token.error()));
  std::optional<DownloadStash::File> file;
  if (state.download_stash) file = state.download_stash->get(id, *token);
  // A server without a stash and a lookup that finds nothing give the same empty 404.
  if (!file) co_return Response::empty(404);
  Response response;
  response.status = 200;
  response.headers.set("content-type", "application/octet-stream");
  // Together with the generic content type this keeps a browser from guessing a type, such as
  // HTML, from the content.
  response.headers.set("x-content-type-options", "nosniff");
  std::string disposition = export_::safe_content_disposition(file->filename);
  response.headers.set("content-disposition", valid_header_value(disposition) ? std::move(disposition) : "attachment");
  if (file->body)
    response.file = std::move(file->body);
  else
    response.body = std::move(file->content);
  co_return response;
}

}  // namespace zevrindb::server::routes::download
