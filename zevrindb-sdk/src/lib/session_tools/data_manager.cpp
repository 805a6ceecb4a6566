/*
 * Builds the data grid, import and export engines for a session, each on the session's driver.
 * Grid and import share one read-only decision, made in data_manager, while export is given the
 * driver alone. A failed lookup is returned as an error before the engine is built.
 */
#include "lib/engine_state.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/session_services.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

std::expected<ops::data::DataManager, core::ZevrinDbError> QueryExecution::data_manager(std::string_view token) const {
  auto handles = db_.session_services().session_handles(token);
  if (!handles) return std::unexpected(std::move(handles.error()));
  // The grid's writes obey what the editor's statements obey.
  auto engine = db_.session_services().query_engine(token);
  if (!engine) return std::unexpected(std::move(engine.error()));
  // A session without a secrets entry counts as not opened read-only; the engine's own rail can
  // still make the grid read-only.
  const bool opened_read_only =
      s_.session_secrets.shared(token, [](const SessionSecrets* secrets) { return secrets && secrets->read_only; });
  return ops::data::DataManager(std::move(handles->driver), engine->limits().read_only_rail || opened_read_only,
                                engine->catalogue_cache());
}

std::expected<ops::data::ImportEngine, core::ZevrinDbError> QueryExecution::import_engine(
    std::string_view token) const {
  auto handles = db_.session_services().session_handles(token);
  if (!handles) return std::unexpected(std::move(handles.error()));
  // Built only to reuse its read-only decision, so that import is read-only whenever the grid is.
  auto rows = data_manager(token);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return ops::data::ImportEngine(std::move(handles->driver), rows->read_only());
}

std::expected<ops::data::ExportEngine, core::ZevrinDbError> QueryExecution::export_engine(
    std::string_view token) const {
  auto handles = db_.session_services().session_handles(token);
  if (!handles) return std::unexpected(std::move(handles.error()));
  return ops::data::ExportEngine(std::move(handles->driver));
}

}  // namespace zevrindb::sdk
