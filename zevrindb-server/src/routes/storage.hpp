#pragma once

// The storage vault of the "shared" namespace: its binding to a folder of an
// attached vault, the folders offered for it, the push with its progress and
// cancel, and the deletion of the local copy. All exist only on the desktop
// program's own server; whatever the caller's session, they act on "shared".

#include <boost/asio/awaitable.hpp>

#include "routes/query_records.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server::routes::storage {

// Binding, folder listing, push and local deletion read or write secrets:
// they answer Locked while the program is locked, before the body is read or
// anything is sent to the vault.
boost::asio::awaitable<Response> get_vault(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> set_vault(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> clear_vault(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> list_folders(const AppState& state, Request& request, RouteInput& input,
                                              const QueryParams<ListFoldersQuery>& query_string);
boost::asio::awaitable<Response> set_record_type(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> sync(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> cancel_sync(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> sync_progress(const AppState& state, Request& request, RouteInput& input);
boost::asio::awaitable<Response> delete_local(const AppState& state, Request& request, RouteInput& input);

}  // namespace zevrindb::server::routes::storage
