/*
 * Turns the TOML text of a manifest into two lists of tool names, and reports the first problem as
 * an error text. The syntax is parsed first, then the `tools` table is looked up, then each list
 * is checked by one shared helper. `released` must be present, while a missing `dev` leaves that
 * list as the Manifest starts out.
 */
#include "zevrindb/mcp/manifest.hpp"

#include <toml++/toml.h>

namespace zevrindb::mcp {
namespace {

std::expected<std::vector<std::string>, std::string> text_list(const toml::node& node, std::string_view key) {
  const auto* array = node.as_array();
  if (array == nullptr) return std::unexpected("`tools." + std::string(key) + "` is not an array");
  std::vector<std::string> names;
  for (const auto& element : *array) {
    const auto* text = element.as_string();
    // One element of another type rejects the whole list: `["query", 5]` gives an error and no
    // partial list, while an empty array gives an empty list.
    if (text == nullptr) return std::unexpected("`tools." + std::string(key) + "` holds a value that is not a text");
    names.push_back(text->get());
  }
  return names;
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
  toml::table root;
  try {
    // toml++ refuses a key given twice as a redefinition.
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(std::string(error.description()));
  }
  const auto* tools = root.get_as<toml::table>("tools");
  if (tools == nullptr) return std::unexpected(std::string("missing table `tools`"));
  Manifest manifest;
  const auto* released = tools->get("released");
  if (released == nullptr) return std::unexpected(std::string("missing key `tools.released`"));
  auto released_names = text_list(*released, "released");
  if (!released_names) return std::unexpected(released_names.error());
  manifest.tools.released = std::move(*released_names);
  if (const auto* dev = tools->get("dev")) {
    auto dev_names = text_list(*dev, "dev");
    if (!dev_names) return std::unexpected(dev_names.error());
    manifest.tools.dev = std::move(*dev_names);
  }
  return manifest;
}

}  // namespace zevrindb::mcp
