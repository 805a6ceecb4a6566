#include <string>

#include "app_windows.hpp"
#include "bridge_args.hpp"
#include "bridge_command.hpp"
#include "file_dialogs.hpp"
#include "picked_files.hpp"

namespace zevrindb_desktop {

namespace {

template <bool Save>
void file_dialog(BridgeCall call) {
  auto request = read_dialog_request(call.args, Save, call.command);
  if (!request) return call.respond(std::unexpected(request.error()));
  auto* entry = window_of(call.view);
  run_file_dialog(entry != nullptr ? entry->window : nullptr, *request,
                  [respond = std::move(call.respond)](DialogOutcome outcome) {
                    if (!outcome) return respond(std::unexpected(outcome.error()));
                    respond(*outcome ? nlohmann::json(**outcome) : nlohmann::json(nullptr));
                  });
}

void read_file(BridgeCall call) {
  const auto* path = string_arg(call, "path");
  if (path == nullptr) return call.respond(std::unexpected(invalid_arg(call.command, "path")));
  auto text = picked_files().read_text(*path);
  if (!text) return call.respond(std::unexpected(text.error()));
  call.respond(std::move(*text));
}

void write_file(BridgeCall call) {
  const auto* path = string_arg(call, "path");
  const auto* contents = string_arg(call, "contents");
  if (path == nullptr) return call.respond(std::unexpected(invalid_arg(call.command, "path")));
  if (contents == nullptr) return call.respond(std::unexpected(invalid_arg(call.command, "contents")));
  auto written = picked_files().write_text(*path, *contents);
  if (!written) return call.respond(std::unexpected(written.error()));
  call.respond(nullptr);
}

constexpr BridgeCommand kCommands[] = {
    {"open_file_dialog", file_dialog<false>},
    {"save_file_dialog", file_dialog<true>},
    {"read_text_file", read_file},
    {"write_text_file", write_file},
};

}  // namespace

std::span<const BridgeCommand> file_commands() { return kCommands; }

}  // namespace zevrindb_desktop
