/*
 * Manages which vault backs the storage, and the copying of local data to it, by passing each
 * request to the StorageVaultSync service. Every handler first lets unless_standalone refuse the
 * request; binding a vault, listing folders, syncing and deleting local data are also refused
 * while locked. Bodies go through read_body, and most service results through answer_of, which
 * turns an error or a value into the response. The calls that name a namespace all use the shared
 * one, so these settings do not depend on the caller. Cancelling and reading progress call the
 * service without awaiting it.
 */
#include "routes/storage.hpp"

#include <string>
#include <utility>

#include "routes/answers.hpp"
#include "routes/query_records.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/sdk/storage_vault.hpp"
#include "zevrindb/sdk/storage_vault_sync.hpp"

namespace zevrindb::server::routes::storage {

namespace asio = boost::asio;
namespace json = core::json;
using core::VaultRecordType;
using core::ZevrinDbError;

namespace {

// The namespace of every call here that takes one. The service is handed an owned string, so each
// call builds its own from this view.
constexpr std::string_view kShared = "shared";

struct SetStorageVaultRequest {
  std::string vault_id;
  std::string parent_folder_uid;
  // Stays empty when the client makes no choice, and is passed to the service like that; no
  // default is filled in here.
  std::optional<VaultRecordType> record_type_default;
};

struct SetRecordTypeRequest {
  // The initial value only keeps the field defined before parsing. The shape marks the field as
  // required, so a body without it is refused and does not select this type.
  VaultRecordType record_type_default = VaultRecordType::DatabaseCredentials;
};

constexpr auto kSetVaultShape = json::record(
    "SetStorageVaultRequest", json::required("vault_id", &SetStorageVaultRequest::vault_id),
    json::required("parent_folder_uid", &SetStorageVaultRequest::parent_folder_uid),
    json::nullable("record_type_default", &SetStorageVaultRequest::record_type_default).required_in_array());
constexpr auto kSetRecordTypeShape = json::record(
    "SetRecordTypeRequest", json::required("record_type_default", &SetRecordTypeRequest::record_type_default));

void read_json(json::Reader& r, SetStorageVaultRequest& request) { json::read_record(r, request, kSetVaultShape); }
void read_json(json::Reader& r, SetRecordTypeRequest& request) { json::read_record(r, request, kSetRecordTypeShape); }

// Two kinds of failure come out of here: a body that cannot be read keeps its own error, while one
// that does not parse becomes a bad request that names the failing path. T needs a read_json
// overload, as the two above.
template <typename T>
asio::awaitable<Expected<T>> read_body(Request& request) {
  auto body = co_await read_whole_body(request, kOneMebibyte);
  if (!body) co_return std::unexpected(std::move(body.error()));
  auto parsed = json::from_text<T>(*body);
  if (!parsed)
    co_return std::unexpected(ZevrinDbError::bad_request("Invalid storage request: " + parsed.error().with_path()));
  co_return std::move(*parsed);
}

// Takes the result by const reference, so the error is copied and not moved. It suits values that
// are written out as they are; get_vault has an optional inside its result and handles that
// itself.
template <typename T>
Response answer_of(const Expected<T>& result) {
  if (!result) return error_answer(result.error());
  return data_answer_of(*result);
}

}  // namespace

asio::awaitable<Response> get_vault(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/storage/vault")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto summary = co_await sdk::service_of<sdk::StorageVaultSync>(**engine).get_storage_vault(std::string(kShared));
  if (!summary) co_return error_answer(std::move(summary.error()));
  // The result has two layers: the outer one is failure or success, the inner one says whether a
  // vault is set. No vault is a success and answers null.
  if (!*summary) co_return data_answer("null");
  co_return data_answer_of(**summary);
}

asio::awaitable<Response> set_vault(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/storage/vault")) co_return std::move(*refused);
  // Asked before the body is read, so while locked even a malformed request gets the lock answer.
  if (auto locked = refuse_while_locked(state)) co_return std::move(*locked);
  auto sent = co_await read_body<SetStorageVaultRequest>(request);
  if (!sent) co_return error_answer(std::move(sent.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto bound = co_await sdk::service_of<sdk::StorageVaultSync>(**engine).set_storage_vault(
      std::string(kShared), std::move(sent->vault_id), std::move(sent->parent_folder_uid), sent->record_type_default);
  co_return answer_of(bound);
}

// Unlike binding a vault, clearing it is not refused while locked.
asio::awaitable<Response> clear_vault(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/storage/vault")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto cleared = co_await sdk::service_of<sdk::StorageVaultSync>(**engine).clear_storage_vault(std::string(kShared));
  if (!cleared) co_return error_answer(std::move(cleared.error()));
  co_return data_answer(R"({"cleared":true})");
}

asio::awaitable<Response> list_folders(const AppState& state, Request&, RouteInput&,
                                       const QueryParams<ListFoldersQuery>& query_string) {
  if (auto refused = unless_standalone(state, "/api/storage/vault/folders")) co_return std::move(*refused);
  if (auto locked = refuse_while_locked(state)) co_return std::move(*locked);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // The parsed query is const, so the id is copied first and the copy is moved into the call.
  std::string vault_id = query_string->vault_id;
  auto folders = co_await sdk::service_of<sdk::StorageVaultSync>(**engine).list_storage_folder_candidates(
      std::string(kShared), std::move(vault_id));
  co_return answer_of(folders);
}

// Changes only the default record type and leaves vault and folder out of the call. It runs while
// locked as well, so a malformed body is the first thing after unless_standalone that can stop it.
asio::awaitable<Response> set_record_type(const AppState& state, Request& request, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/storage/vault/record-type")) co_return std::move(*refused);
  auto sent = co_await read_body<SetRecordTypeRequest>(request);
  if (!sent) co_return error_answer(std::move(sent.error()));
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto summary = co_await sdk::service_of<sdk::StorageVaultSync>(**engine).set_storage_record_type(
      std::string(kShared), sent->record_type_default);
  co_return answer_of(summary);
}

asio::awaitable<Response> sync(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/storage/sync")) co_return std::move(*refused);
  if (auto locked = refuse_while_locked(state)) co_return std::move(*locked);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // The request stays open until the service returns its report. Progress and cancelling therefore
  // have routes of their own, which a client can call while this one is still waiting.
  auto report = co_await sdk::service_of<sdk::StorageVaultSync>(**engine).sync_to_storage_vault(std::string(kShared));
  co_return answer_of(report);
}

asio::awaitable<Response> cancel_sync(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/storage/sync/cancel")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // No result is read, so the answer says only that the request to cancel was passed on, not that
  // a running sync has already stopped. It is the same when nothing was running.
  sdk::service_of<sdk::StorageVaultSync>(**engine).cancel_storage_sync();
  co_return data_answer(R"({"cancelled":true})");
}

asio::awaitable<Response> sync_progress(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/storage/sync/progress")) co_return std::move(*refused);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  // A plain read of the service's current progress; there is no error case once the engine is
  // found.
  co_return data_answer_of(sdk::service_of<sdk::StorageVaultSync>(**engine).storage_sync_progress());
}

asio::awaitable<Response> delete_local(const AppState& state, Request&, RouteInput&) {
  if (auto refused = unless_standalone(state, "/api/storage/local")) co_return std::move(*refused);
  // Checked before the engine is even looked up, so nothing is deleted while locked.
  if (auto locked = refuse_while_locked(state)) co_return std::move(*locked);
  auto engine = engine_of(state);
  if (!engine) co_return error_answer(std::move(engine.error()));
  auto deleted = co_await sdk::service_of<sdk::StorageVaultSync>(**engine).delete_local_storage(std::string(kShared));
  if (!deleted) co_return error_answer(std::move(deleted.error()));
  co_return data_answer(R"({"deleted":true})");
}

}  // namespace zevrindb::server::routes::storage
