/*
 * Turns the page's schema questions into calls on the SchemaExplorer of the request's session and
 * wraps each result as JSON data. The catalogue handlers differ only in the member name and the
 * lambda they give ask_explorer, which gathers the path names, finds the explorer, awaits the call
 * and turns a failure into an error answer. set_schema goes to the QueryExecution service
 * directly. autocomplete first settles whether its parameters come from the query string or the
 * body, then checks their length before it asks.
 */
#include "routes/schema.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "lib/query_string.hpp"
#include "routes/answers.hpp"
#include "routes/one_member.hpp"
#include "routes/session_request.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/sdk/query_execution.hpp"

namespace zevrindb::server::routes::schema {

namespace asio = boost::asio;
namespace json = core::json;
namespace logging = core::logging;

namespace {

using ops::schema::SchemaExplorer;

constexpr std::string_view kTarget = "zevrindb_server::routes::schema";
constexpr std::size_t kAutocompleteBodyLimit = 65'536;
// Compared with std::string::size, so it counts bytes, not characters: 128 two-byte UTF-8
// characters just fit, 129 do not.
constexpr std::size_t kAutocompleteParameterLimit = 256;

// The path names as decoded, handed to the driver unchanged.
struct Names {
  std::string schema;
  std::string table;
};

// Captures go by position, schema first and table second. A missing capture leaves its name empty
// instead of failing, so handlers that need one name or none can share this.
Names names_of(const RouteInput& input) {
  Names names;
  if (!input.captures.empty()) names.schema = input.captures[0];
  if (input.captures.size() > 1) names.table = input.captures[1];
  return names;
}

// The token's explorer: the schema reads take no lock of the session.
Expected<SchemaExplorer> explorer_of(const AppState& state, const Request& request) {
  auto session = session_request(state, request);
  if (!session) return std::unexpected(std::move(session.error()));
  return sdk::service_of<sdk::QueryExecution>(*session->engine).schema_explorer(session->token);
}

// One catalogue read, answered as {"data": {key: result}}.
template <typename Call>
asio::awaitable<Response> ask_explorer(const AppState& state, Request& request, const RouteInput& input,
                                       std::string_view key, Call call) {
  Names names = names_of(input);
  auto explorer = explorer_of(state, request);
  if (!explorer) co_return error_answer(std::move(explorer.error()));
  // The lambda only creates the explorer's awaitable. The explorer itself sits in this coroutine's
  // frame, so it is still alive while the call is awaited on the next line.
  auto asking = call(*explorer, std::move(names));
  auto answer = co_await std::move(asking);
  if (!answer) co_return error_answer(std::move(answer.error()));
  co_return data_answer(one_member(key, *answer));
}

// An absent schema stays distinct from an empty one all the way to the explorer; an absent prefix
// becomes the empty string in autocomplete.
struct AutocompleteBody {
  std::optional<std::string> schema;
  std::optional<std::string> prefix;
};

constexpr auto kAutocompleteBodyShape =
    json::record("AutocompleteBody", json::nullable("schema", &AutocompleteBody::schema),
                 json::nullable("prefix", &AutocompleteBody::prefix));

void read_json(json::Reader& r, AutocompleteBody& body) { json::read_record(r, body, kAutocompleteBodyShape); }

// The query string wins when it names either parameter; otherwise a POST
// body, read whole, gives them; otherwise neither is given.
asio::awaitable<Expected<AutocompleteBody>> autocomplete_parameters(Request& request) {
  if (const auto query = request.query()) {
    std::map<std::string, std::string> form = read_form_lenient(*query);
    const auto schema = form.find("schema");
    const auto prefix = form.find("prefix");
    // One parameter in the query string is enough to settle the source, and the two sources are
    // never mixed: a POST with ?prefix=us and the body {"schema":"app"} asks for the prefix "us"
    // with no schema. A query string that names neither, such as ?x=1, falls through to the body.
    if (schema != form.end() || prefix != form.end()) {
      if (request.method == Method::Post) {
        logging::debug(kTarget,
                       "autocomplete: client sent both query-string and POST — query string wins, body ignored");
      }
      AutocompleteBody chosen;
      if (schema != form.end()) chosen.schema = schema->second;
      if (prefix != form.end()) chosen.prefix = prefix->second;
      co_return chosen;
    }
  }
  // Other methods never have their body read; they complete with neither parameter set.
  if (request.method != Method::Post) co_return AutocompleteBody{};
  auto text = co_await read_body_or_query_error(request, kAutocompleteBodyLimit, "Failed to read request body: ");
  if (!text) co_return std::unexpected(std::move(text.error()));
  // Tested before parsing because empty text is not a JSON document. A POST without a body
  // therefore counts as giving no parameters, not as invalid JSON.
  if (text->empty()) co_return AutocompleteBody{};
  auto body = json::from_text<AutocompleteBody>(*text);
  if (!body) co_return std::unexpected(core::ZevrinDbError::query("Invalid JSON body: " + body.error().with_path()));
  co_return std::move(*body);
}

}  // namespace

asio::awaitable<Response> list_schemas(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_explorer(state, request, input, "schemas",
                                  [](const SchemaExplorer& explorer, Names) { return explorer.list_schemas(); });
}

asio::awaitable<Response> set_schema(const AppState& state, Request& request, RouteInput& input) {
  // The answer repeats this name from the path, not a value from the service, so it is not moved
  // into the call.
  std::string name = names_of(input).schema;
  auto session = session_request(state, request);
  if (!session) co_return error_answer(std::move(session.error()));
  auto chosen =
      co_await sdk::service_of<sdk::QueryExecution>(*session->engine).set_schema(std::move(session->token), name);
  if (!chosen) co_return error_answer(std::move(chosen.error()));
  co_return data_answer(one_member("schema", name));
}

asio::awaitable<Response> list_tables(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_explorer(state, request, input, "tables", [](const SchemaExplorer& explorer, Names n) {
    return explorer.list_tables(std::move(n.schema));
  });
}

asio::awaitable<Response> list_columns(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_explorer(state, request, input, "columns", [](const SchemaExplorer& explorer, Names n) {
    return explorer.get_columns(std::move(n.schema), std::move(n.table));
  });
}

asio::awaitable<Response> list_indexes(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_explorer(state, request, input, "indexes", [](const SchemaExplorer& explorer, Names n) {
    return explorer.get_indexes(std::move(n.schema), std::move(n.table));
  });
}

asio::awaitable<Response> list_constraints(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_explorer(state, request, input, "constraints", [](const SchemaExplorer& explorer, Names n) {
    return explorer.get_constraints(std::move(n.schema), std::move(n.table));
  });
}

asio::awaitable<Response> list_foreign_keys(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_explorer(state, request, input, "foreign_keys", [](const SchemaExplorer& explorer, Names n) {
    return explorer.get_foreign_keys(std::move(n.schema), std::move(n.table));
  });
}

// The view's name is the second capture and so travels in Names::table.
asio::awaitable<Response> view_definition(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_explorer(state, request, input, "definition", [](const SchemaExplorer& explorer, Names n) {
    return explorer.get_view_definition(std::move(n.schema), std::move(n.table));
  });
}

asio::awaitable<Response> table_ddl(const AppState& state, Request& request, RouteInput& input) {
  co_return co_await ask_explorer(state, request, input, "ddl", [](const SchemaExplorer& explorer, Names n) {
    return explorer.get_table_ddl(std::move(n.schema), std::move(n.table));
  });
}

// The explorer is found before the parameters are read, so a request without a session token is
// refused before its body is touched.
asio::awaitable<Response> autocomplete(const AppState& state, Request& request, RouteInput&) {
  auto explorer = explorer_of(state, request);
  if (!explorer) co_return error_answer(std::move(explorer.error()));
  auto parameters = co_await autocomplete_parameters(request);
  if (!parameters) co_return error_answer(std::move(parameters.error()));
  std::string prefix = parameters->prefix.value_or("");
  // Used only for the error, which reports the longer of the two: a 10-byte prefix with a 300-byte
  // schema is refused as 300 against 256. An absent schema counts as 0, and exactly 256 bytes
  // pass.
  const std::size_t longest = std::max(prefix.size(), parameters->schema ? parameters->schema->size() : 0);
  if (prefix.size() > kAutocompleteParameterLimit ||
      (parameters->schema && parameters->schema->size() > kAutocompleteParameterLimit)) {
    co_return error_answer(core::errors::QueryTooLong{longest, kAutocompleteParameterLimit});
  }
  // Moves the schema out of the parameters, so the length checks have to stay above this line.
  auto completing = explorer->autocomplete(std::move(parameters->schema), std::move(prefix));
  auto suggestions = co_await std::move(completing);
  if (!suggestions) co_return error_answer(std::move(suggestions.error()));
  co_return data_answer_of(*suggestions);
}

}  // namespace zevrindb::server::routes::schema
