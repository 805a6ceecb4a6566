#include "storage_repo/documents.hpp"

#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "storage_repo/siphash.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::sdk::detail {

namespace json = core::json;

namespace {

template <typename T>
std::optional<std::string> compact_of(const T& document) {
  try {
    std::string text;
    text.reserve(128);
    json::append_compact(text, document);
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

template <typename T>
std::expected<std::string, std::string> pretty_of(const T& document) {
  try {
    return json::to_pretty(document);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

template <typename T>
Parsed<T> parse_of(core::StorageBytes bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto read = json::from_text<T>(text);
  if (read) return {std::move(*read), nullptr};
  auto kept = std::make_shared<Unreadable>(Unreadable{std::move(bytes), std::move(read.error().message)});
  return {T{}, std::move(kept)};
}

}  // namespace

std::optional<std::string> compact_text(const core::Profile& profile) { return compact_of(profile); }
std::optional<std::string> compact_text(const core::Workspace& workspace) { return compact_of(workspace); }
std::expected<std::string, std::string> pretty_text(const core::Profile& profile) { return pretty_of(profile); }
std::expected<std::string, std::string> pretty_text(const core::Workspace& workspace) { return pretty_of(workspace); }

std::uint64_t text_hash(std::string_view compact) {
  SipHasher13 hasher;
  hasher.write(compact);
  hasher.write(std::string_view("\xff", 1));
  return hasher.finish();
}

Parsed<core::Profile> parse_profile(core::StorageBytes bytes) { return parse_of<core::Profile>(std::move(bytes)); }
Parsed<core::Workspace> parse_workspace(core::StorageBytes bytes) {
  return parse_of<core::Workspace>(std::move(bytes));
}

std::string unreadable_copy_key(std::string_view storage_key) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{}.unreadable-{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z", storage_key, utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

std::uint64_t next_generation() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace zevrindb::sdk::detail

namespace zevrindb::sdk {

std::uint64_t content_hash(const core::Profile& profile) {
  return detail::text_hash(detail::compact_text(profile).value_or(std::string()));
}

std::uint64_t content_hash(const core::Workspace& workspace) {
  return detail::text_hash(detail::compact_text(workspace).value_or(std::string()));
}

}  // namespace zevrindb::sdk
