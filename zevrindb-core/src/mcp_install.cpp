#include "zevrindb/core/mcp_install.hpp"

#include <memory>

#include <fmt/format.h>
#include <zip.h>

#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::core::mcp_install {
namespace {

constexpr std::string_view kServerName = "zevrindb";
constexpr std::string_view kBinaryEntry = "server/zevrindb-mcp";
// DOS date of 1980-01-01 (day 1, month 1, year 0), time 00:00:00.
constexpr zip_uint16_t kDosDate = 0x0021;
constexpr zip_uint16_t kDosTime = 0;
constexpr std::string_view kBlank = " \t\n\v\f\r";

ZevrinDbError archive_error(std::string_view step, zip_error_t* error) {
  return ZevrinDbError::internal(fmt::format("MCP bundle: {}: {}", step, zip_error_strerror(error)));
}

ZevrinDbError archive_error(std::string_view step, zip_t* archive) {
  return archive_error(step, zip_get_error(archive));
}

std::optional<ZevrinDbError> add_entry(zip_t* archive, std::string_view name, std::span<const std::uint8_t> data,
                                       std::uint32_t mode) {
  // The archive reads the bytes only at zip_close, while the caller still holds them.
  zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
  if (source == nullptr) return archive_error("add " + std::string(name), archive);
  const zip_int64_t index = zip_file_add(archive, std::string(name).c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(source);
    return archive_error("add " + std::string(name), archive);
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, (0100000u | mode) << 16) != 0) {
    return archive_error("set attributes of " + std::string(name), archive);
  }
  return std::nullopt;
}

}  // namespace

json::JsonValue mcpb_manifest(std::string_view version) {
  using json::JsonArray;
  using json::JsonObject;
  return JsonObject{
      {"manifest_version", "0.3"},
      {"name", "zevrindb-mcp"},
      {"display_name", "ZevrinDB MCP"},
      {"version", version},
      {"description",
       "Read-only MCP access to your local ZevrinDB desktop. Installing grants nothing \xE2\x80\x94 access is "
       "granted when you approve the pairing request inside ZevrinDB."},
      {"author", JsonObject{{"name", "Zevrin, Inc."}}},
      {"server", JsonObject{{"type", "binary"},
                            {"entry_point", kBinaryEntry},
                            {"mcp_config", JsonObject{{"command", "${__dirname}/server/zevrindb-mcp"},
                                                      {"args", JsonArray{}},
                                                      {"env", JsonObject{}}}}}},
      {"compatibility", JsonObject{{"platforms", JsonArray{"darwin"}}}},
  };
}

std::expected<std::vector<std::uint8_t>, ZevrinDbError> build_mcpb(std::string_view version,
                                                                   std::span<const std::uint8_t> binary) {
  const std::string manifest = json::to_pretty(mcpb_manifest(version));

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* raw = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (raw == nullptr) return std::unexpected(archive_error("create", &error));
  zip_t* archive = zip_open_from_source(raw, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    auto failure = archive_error("open", &error);
    zip_source_free(raw);
    zip_error_fini(&error);
    return std::unexpected(std::move(failure));
  }
  // Keep the buffer past zip_close, which would otherwise free it.
  zip_source_keep(raw);
  const auto free_source = [](zip_source_t* s) { zip_source_free(s); };
  const std::unique_ptr<zip_source_t, decltype(free_source)> buffer(raw, free_source);
  const auto manifest_bytes = std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size());
  std::optional<ZevrinDbError> failure = add_entry(archive, "manifest.json", manifest_bytes, 0644);
  if (!failure) failure = add_entry(archive, kBinaryEntry, binary, 0755);
  if (failure) {
    zip_discard(archive);
    return std::unexpected(std::move(*failure));
  }
  if (zip_close(archive) != 0) {
    failure = archive_error("finish", archive);
    zip_discard(archive);
    return std::unexpected(std::move(*failure));
  }

  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer.get(), &stat) != 0 || zip_source_open(buffer.get()) != 0) {
    return std::unexpected(archive_error("read back", zip_source_error(buffer.get())));
  }
  std::vector<std::uint8_t> bytes(stat.size);
  const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
  zip_source_close(buffer.get());
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
    return std::unexpected(archive_error("read back", zip_source_error(buffer.get())));
  }
  return bytes;
}

std::vector<std::string> claude_code_add_args(std::string_view sidecar_path,
                                              const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> args = {"mcp", "add", "-s", "user"};
  for (const auto& [name, value] : env) {
    args.emplace_back("-e");
    args.push_back(name + "=" + value);
  }
  for (std::string piece : {std::string(kServerName), std::string("--"), std::string(sidecar_path)}) {
    args.push_back(std::move(piece));
  }
  return args;
}

std::optional<std::string> parse_claude_code_command(std::string_view output) {
  constexpr std::string_view kLabel = "Command:";
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t start = line.find_first_not_of(kBlank);
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    if (!line.starts_with(kLabel)) continue;
    std::string_view command = line.substr(kLabel.size());
    const std::size_t first = command.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return std::string();
    command = command.substr(first, command.find_last_not_of(kBlank) - first + 1);
    return std::string(command);
  }
  return std::nullopt;
}

std::string mcp_setup_instructions(std::string_view sidecar_path,
                                   const std::vector<std::pair<std::string, std::string>>& env) {
  std::string environment;
  for (const auto& [name, value] : env) {
    environment += environment.empty() ? "Environment: " : ", ";
    environment += name + "=" + value;
  }
  if (!environment.empty()) environment += "\n";
  return fmt::format(
      "Please configure the ZevrinDB MCP server in this client.\n\nName: {}\nTransport: stdio\nCommand: {}\n{}\n"
      "Determine the correct MCP configuration format and file location for this client. Add the server and "
      "enable it for this client.",
      kServerName, sidecar_path, environment);
}

}  // namespace zevrindb::core::mcp_install
