/*
 * Keeps the configuration as one JSON object of string values in a file. A read first makes sure
 * that the file exists, then loads, checks and parses all of it into a map. Setting and deleting
 * share one path, which reads the map, edits it and writes the whole of it back by replacing the
 * file. No map is kept between calls, so a get reflects what is on disk at that moment. Each layer
 * puts its own prefix before the error text of the layer below.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "log.hpp"
#include "storage/files.hpp"
#include "utils/utf8.hpp"
#include "zevrin_secrets_manager_core/json_error.hpp"
#include "zevrin_secrets_manager_core/storage.hpp"
#include "zevrindb/base/settings.hpp"

namespace zevrin_secrets_manager_core::storage {
namespace {

constexpr std::string_view kTarget = "zevrin_secrets_manager_core::storage";
constexpr char kDefaultPath[] = "client-config.json";

std::string parse_message(const nlohmann::json::exception& error) { return custom_error::json_error_text(error); }

// The file's JSON object to a map; the error is the parser's message.
std::expected<ConfigMap, std::string> parse_config_file(const std::string& text) {
  try {
    auto value = nlohmann::ordered_json::parse(text);
    if (!value.is_object())
      return std::unexpected(std::string("invalid type: ") + value.type_name() + ", expected a map");
    ConfigMap map;
    for (auto& [name, member] : value.items()) {
      // A nlohmann exception from this conversion ends in the catch below, like a syntax error,
      // and is returned as a message.
      auto key = nlohmann::json(name).get<ConfigKeys>();
      if (!member.is_string()) {
        return std::unexpected(std::string("invalid type: ") + member.type_name() + ", expected a string");
      }
      map[key] = std::move(member.get_ref<std::string&>());
    }
    return map;
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(parse_message(error));
  }
}

std::expected<std::string, std::string> render(const ConfigMap& map) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : map) object[std::string(config_keys::json_name(key))] = value;
  try {
    // dump throws when a string is not valid UTF-8, which is why it sits inside the try.
    return object.dump(2);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(parse_message(error));
  }
}

}  // namespace

FileKeyValueStorage::FileKeyValueStorage(std::optional<std::string> path) {
  // A given path wins even over the environment, and is taken as it is; the default is relative,
  // so it depends on the working directory.
  if (path) {
    path_ = std::move(*path);
  } else if (const char* env = zevrindb::base::raw("ZSM_CONFIG_FILE"); env != nullptr && !utils::utf8_error(env)) {
    path_ = env;
  } else {
    path_ = kDefaultPath;
  }
}

std::expected<void, ZSMRError> FileKeyValueStorage::create_config_file_if_missing() { return ensure_file(); }

// Creates the parent folders and a file holding "{}" when nothing is found at the path. An
// existing file is left alone whatever it contains, so both reads and writes can call this first.
std::expected<void, ZSMRError> FileKeyValueStorage::ensure_file() const {
  const std::filesystem::path file(path_);
  if (const auto parent = file.parent_path(); !parent.empty()) {
    if (auto created = files::create_private_directories(parent); !created) {
      return std::unexpected(
          ZSMRError::with_path(ZSMRErrorKind::DirectoryCreationError, parent.string(), created.error()));
    }
  }
  struct stat info{};
  if (::stat(path_.c_str(), &info) == 0) return {};

  // O_EXCL turns a file that appeared after the stat into EEXIST instead of opening it, so another
  // writer's content is not overwritten with "{}".
  files::Fd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    // Someone else created it in the meantime: the file exists, which is all this asks.
    if (errno == EEXIST) return {};
    return std::unexpected(ZSMRError::with_path(ZSMRErrorKind::FileCreationError, path_, files::last_error()));
  }
  // A file left empty by a failed first write would fail every later read, so
  // it goes again and the next use starts over.
  auto fail = [&](ZSMRErrorKind kind, std::error_code error) {
    ::unlink(path_.c_str());
    // The error is passed in by value, read from errno before unlink can change it.
    return std::unexpected(ZSMRError::with_path(kind, path_, error));
  };
  // The umask can take bits away from the mode given to open; fchmod sets exactly 0600.
  if (::fchmod(fd.get(), 0600) != 0) return fail(ZSMRErrorKind::FileCreationError, files::last_error());
  if (auto written = files::write_all(fd.get(), "{}"); !written)
    return fail(ZSMRErrorKind::FileWriteError, written.error());
  // Closed by hand because close can report a write error that came late, and the destructor has
  // no way to return it.
  if (auto closed = fd.close(); !closed) return fail(ZSMRErrorKind::FileWriteError, closed.error());
  return {};
}

// The result is the complete map or an error, never a partial map: one bad member fails the whole
// read.
std::expected<ConfigMap, ZSMRError> FileKeyValueStorage::read_storage() const {
  if (auto ensured = ensure_file(); !ensured) {
    return std::unexpected(
        custom_error::storage_error("Failed to ensure config file exists: " + ensured.error().display()));
  }
  files::Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return std::unexpected(custom_error::storage_error("Unable to open config file " + path_ + ": " +
                                                       custom_error::io_error_text(files::last_error())));
  }
  auto content = files::read_all(fd.get());
  if (!content) {
    return std::unexpected(
        custom_error::storage_error("Failed to read file: " + custom_error::io_error_text(content.error())));
  }
  std::string text(content->begin(), content->end());
  if (auto bad = utils::utf8_error(text)) {
    return std::unexpected(custom_error::storage_error("Failed to read file: stream did not contain valid UTF-8"));
  }
  // The parsed map owns its strings, so the raw text can be wiped right after, before success or
  // failure is looked at.
  auto map = parse_config_file(text);
  secure_wipe(text.data(), text.size());
  if (!map) {
    const auto inner = custom_error::storage_error("Failed to parse JSON: " + map.error());
    std::fprintf(stderr, "Failed to parse JSON: %s\n", inner.display().c_str());
    return std::unexpected(custom_error::storage_error("Failed to parse JSON: " + inner.display()));
  }
  // The parser's result carries a plain string as its error, so the map is moved out into an
  // expected with the other error type.
  return std::move(*map);
}

// Writes the given map as the whole new content; keys that are not in it are gone from the file
// afterwards.
std::expected<bool, ZSMRError> FileKeyValueStorage::save_storage(ConfigMap map) {
  // replace_file puts its temporary file in the target's folder, so that folder has to exist by
  // now.
  if (auto ensured = ensure_file(); !ensured) {
    return std::unexpected(
        custom_error::storage_error("Failed to ensure config file exists: " + ensured.error().display()));
  }
  auto text = render(map);
  if (!text) return std::unexpected(custom_error::storage_error("Failed to serialize config to JSON: " + text.error()));
  auto replaced = files::replace_file(path_, *text);
  // Wiped before the outcome is checked, so a failed write does not skip it.
  secure_wipe(text->data(), text->size());
  if (!replaced) {
    const auto& failure = replaced.error();
    // The stage tells whether the temporary file could not be created or a later step (mode,
    // write, flush, close, rename) failed.
    return std::unexpected(custom_error::storage_error((failure.stage == files::ReplaceStage::Open
                                                            ? "Failed to open config file for writing: "
                                                            : "Failed to write JSON to config file: ") +
                                                       custom_error::io_error_text(failure.error)));
  }
  return true;
}

// A key that is absent gives an empty optional, not an error; errors come only from the read.
std::expected<std::optional<std::string>, ZSMRError> FileKeyValueStorage::get(ConfigKeys key) const {
  auto map = read_storage();
  if (!map) return std::unexpected(custom_error::storage_error("Failed to Read storage: " + map.error().display()));
  auto found = map->find(key);
  if (found == map->end()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(found->second));
}

std::expected<ConfigMap, ZSMRError> FileKeyValueStorage::set(ConfigKeys key, std::string value) {
  return change(key, std::move(value));
}

std::expected<ConfigMap, ZSMRError> FileKeyValueStorage::delete_key(ConfigKeys key) {
  return change(key, std::nullopt);
}

// A value sets the key and nullopt removes it. Removing an absent key is no error: it is logged,
// and the unchanged map is still written back.
std::expected<ConfigMap, ZSMRError> FileKeyValueStorage::change(ConfigKeys key, std::optional<std::string> value) {
  auto map = read_storage();
  if (!map) return std::unexpected(custom_error::storage_error("Failed to read storage: " + map.error().display()));
  if (value) {
    (*map)[key] = std::move(*value);
  } else if (map->erase(key) != 0) {
    // Only the key's name goes to the log, not the value.
    target_logger(kTarget)->debug("Removed key {}", config_keys::variant_name(key));
  } else {
    target_logger(kTarget)->debug("No key {} was found in config", config_keys::variant_name(key));
  }
  // Saves a copy, since the updated map is still needed as the return value.
  if (auto saved = save_storage(*map); !saved) {
    return std::unexpected(custom_error::storage_error("Failed to save updated config: " + saved.error().display()));
  }
  return std::move(*map);
}

}  // namespace zevrin_secrets_manager_core::storage
