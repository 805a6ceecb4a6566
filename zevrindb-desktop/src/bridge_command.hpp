#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zevrindb_desktop {

struct Shell;

// What a command answers the page: a JSON value, or an error message.
using BridgeAnswer = std::expected<nlohmann::json, std::string>;

// One command from a page of a window, already checked to come from the
// program's own origin.
struct BridgeCall {
  std::string_view command;
  nlohmann::json args;  // an object
  WebKitWebView* view;  // the calling page's view
  Shell* shell;
  // Answers once, now or later (after a dialog); a page gone by then is skipped.
  std::function<void(BridgeAnswer)> respond;
};

// The text argument `name` of `call`, or null when it is missing or not text.
inline const std::string* string_arg(const BridgeCall& call, const char* name) {
  auto it = call.args.find(name);
  return it != call.args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

struct BridgeCommand {
  std::string_view name;
  void (*run)(BridgeCall call);
};

// Window operations on the calling window, and the pop-outs.
std::span<const BridgeCommand> window_commands();
// Open and save dialogs, and reading and writing the files picked in them.
std::span<const BridgeCommand> file_commands();

}  // namespace zevrindb_desktop
