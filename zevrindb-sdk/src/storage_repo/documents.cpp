/*
 * Turns cached profiles and workspaces into stored text and back, and computes the hashes by which
 * the cache compares them. Reading does not fail outright: a document that does not parse yields a
 * default or salvaged value, together with its original bytes so they can be copied aside before a
 * save replaces them. Writing a profile puts back the records that a salvage had set aside.
 * Hashing runs over the compact form, while storage gets the pretty form.
 */
#include "storage_repo/documents.hpp"

#include <ctime>
#include <exception>

#include <fmt/format.h>

#include "storage_repo/siphash.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/core/json/writer.hpp"

namespace zevrindb::sdk::detail {

namespace json = core::json;

namespace {

// Compact text in pieces of about kPiece bytes, each hashed and let go once
// written, so that a large document needs no buffer of its size.
class DigestWriter final : public json::Writer {
 public:
  // The spare 256 bytes take the token that crosses the limit: at 32767 bytes a further 100 make
  // 32867, still below the reserved 33024. A longer string just makes the buffer grow.
  DigestWriter() { buffer_.reserve(kPiece + 256); }

  void begin_object() override {
    text_.begin_object();
    drain_when_full();
  }
  void key(std::string_view name) override {
    text_.key(name);
    drain_when_full();
  }
  void end_object() override {
    text_.end_object();
    drain_when_full();
  }
  void begin_array() override {
    text_.begin_array();
    drain_when_full();
  }
  void end_array() override {
    text_.end_array();
    drain_when_full();
  }
  void null() override {
    text_.null();
    drain_when_full();
  }
  void boolean(bool value) override {
    text_.boolean(value);
    drain_when_full();
  }
  void integer(std::int64_t value) override {
    text_.integer(value);
    drain_when_full();
  }
  void unsigned_integer(std::uint64_t value) override {
    text_.unsigned_integer(value);
    drain_when_full();
  }
  void floating(double value) override {
    text_.floating(value);
    drain_when_full();
  }
  void number_text(std::string_view text) override {
    text_.number_text(text);
    drain_when_full();
  }
  void string(std::string_view text) override {
    text_.string(text);
    drain_when_full();
  }

  // Ends the hash with the same 0xff byte as text_hash, so both agree on the same text. The byte
  // goes straight to the hasher and is not counted in the size. Call it once, after the whole
  // document has been written.
  CompactDigest finish() {
    drain();
    hasher_.write(std::string_view("\xff", 1));
    return {size_, hasher_.finish()};
  }

 private:
  // Small enough to stay in the core's cache between writing and hashing.
  static constexpr std::size_t kPiece = 32 * 1024;

  void drain_when_full() {
    if (buffer_.size() >= kPiece) drain();
  }
  void drain() {
    hasher_.write(buffer_);
    size_ += buffer_.size();
    buffer_.clear();
  }

  // Must be declared before text_, which is constructed on this buffer and writes into it.
  std::string buffer_;
  json::TextWriter text_{buffer_};
  SipHasher13 hasher_;
  std::uint64_t size_ = 0;
};

template <typename T>
std::optional<CompactDigest> digest_of(const T& document) {
  try {
    DigestWriter writer;
    using json::write_json;
    // Unqualified, so that argument-dependent lookup can also find a write_json beside the
    // document's own type.
    write_json(writer, document);
    return writer.finish();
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
  if (read) return {std::move(*read), nullptr, nullptr};
  // The bytes are moved only now, after the reader has finished with the view into them.
  auto kept = std::make_shared<Unreadable>(Unreadable{std::move(bytes), std::move(read.error().message)});
  return {T{}, std::move(kept), nullptr};
}

// The profile's lists of records, each read on its own when the whole
// document does not read.
template <typename Record>
bool record_reads(const json::JsonValue& record) {
  return json::from_value<Record>(record).has_value();
}

// Pairs a member of the profile with the word used for it in the notice and the check that one
// record of it must pass.
struct RecordList {
  std::string_view member;
  std::string_view label;
  bool (*reads)(const json::JsonValue&);
};

constexpr RecordList kRecordLists[] = {
    {"saved_connections", "saved connection", &record_reads<core::SavedConnection>},
    {"vault_descriptors", "vault", &record_reads<core::VaultDescriptor>},
    {"mcp_paired_clients", "paired MCP client", &record_reads<core::PairedMcpClient>},
};

// Drops the records that do not read and reads the rest; none when the
// document still does not read without them.
std::optional<Parsed<core::Profile>> salvage_profile(std::string_view text, const std::string& whole_error) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto notice = std::make_shared<LoadNotice>();
  std::vector<std::string> dropped;
  for (const RecordList& list : kRecordLists) {
    json::JsonValue* records = value->as_object().find(list.member);
    // A list that is missing or is no array is left as it is; if that is the fault, the final read
    // below fails and the salvage is given up.
    if (records == nullptr || !records->is_array()) continue;
    json::JsonArray good;
    std::size_t bad = 0;
    for (json::JsonValue& record : records->as_array()) {
      if (list.reads(record)) {
        good.push_back(std::move(record));
      } else {
        // Remembers the member name with the record, so that pretty_text can put it back into the
        // right list.
        notice->kept.emplace_back(std::string(list.member), std::move(record));
        ++bad;
      }
    }
    if (bad == 0) continue;
    records->as_array() = std::move(good);
    dropped.push_back(fmt::format("{} {}{}", bad, list.label, bad == 1 ? "" : "s"));
  }
  // Each record read on its own, so the fault lies elsewhere in the document and dropping records
  // cannot help. Past this point dropped has at least one element, which front() relies on.
  if (notice->kept.empty()) return std::nullopt;
  auto profile = json::from_value<core::Profile>(*value);
  if (!profile) return std::nullopt;
  std::string what = dropped.front();
  // Joins with commas and a final "and": three parts give "2 saved connections, 1 vault and 1
  // paired MCP client", two parts just "2 saved connections and 1 vault".
  for (std::size_t i = 1; i < dropped.size(); ++i) what += (i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
  notice->text = fmt::format(
      "Some stored settings could not be read and are left out: {} ({}). Their text stays in the settings file "
      "and a copy of the file is kept beside it; everything else was loaded.",
      what, whole_error);
  return Parsed<core::Profile>{std::move(*profile), nullptr, std::move(notice)};
}

Parsed<core::Profile> unreadable_profile(core::StorageBytes bytes, std::string error) {
  auto notice = std::make_shared<LoadNotice>();
  notice->text = fmt::format(
      "The stored settings could not be read ({}); default settings are shown. The file is kept as a copy "
      "beside it before anything is saved.",
      error);
  auto kept = std::make_shared<Unreadable>(Unreadable{std::move(bytes), std::move(error)});
  return {core::Profile{}, std::move(kept), std::move(notice)};
}

}  // namespace

std::expected<std::string, std::string> pretty_text(const core::Profile& profile, const LoadNotice* notice) {
  // Without records set aside the profile is written directly. Otherwise it goes through a JSON
  // value, because the kept records do not fit the typed lists.
  if (notice == nullptr || notice->kept.empty()) return pretty_of(profile);
  try {
    auto value = json::from_text<json::JsonValue>(json::to_compact(profile));
    if (!value || !value->is_object()) return std::unexpected(std::string("profile is not an object"));
    for (const auto& [member, record] : notice->kept) {
      json::JsonValue* records = value->as_object().find(member);
      // The written profile may lack the list altogether; it is then created so that the records
      // still have a place.
      if (records == nullptr) records = &value->as_object().append_new(member, json::JsonArray{});
      // Copied, not moved, since the notice is needed again at the next save. The records land at
      // the end: a stored list A, bad, C is written back as A, C, bad.
      records->as_array().push_back(record);
    }
    return json::to_pretty(*value);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}
std::expected<std::string, std::string> pretty_text(const core::Workspace& workspace) { return pretty_of(workspace); }

std::optional<CompactDigest> compact_digest(const core::Profile& profile) { return digest_of(profile); }
std::optional<CompactDigest> compact_digest(const core::Workspace& workspace) { return digest_of(workspace); }

std::uint64_t text_hash(std::string_view compact) {
  SipHasher13 hasher;
  hasher.write(compact);
  hasher.write(std::string_view("\xff", 1));
  return hasher.finish();
}

Parsed<core::Profile> parse_profile(core::StorageBytes bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The positional form of the reader is not a stored profile: "[]" would
  // read as the default and the settings it stood for would be replaced unseen.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') {
    return unreadable_profile(std::move(bytes), "the settings file does not hold a JSON object");
  }
  auto read = json::from_text<core::Profile>(text);
  if (read) return {std::move(*read), nullptr, nullptr};
  // Salvage works on a view into bytes, so it has to finish before they are moved. Even a salvaged
  // profile carries the original bytes, which makes the first flush keep a copy of the file.
  if (auto salvaged = salvage_profile(text, read.error().message)) {
    salvaged->unreadable = std::make_shared<Unreadable>(Unreadable{std::move(bytes), read.error().message});
    return std::move(*salvaged);
  }
  return unreadable_profile(std::move(bytes), std::move(read.error().message));
}
Parsed<core::Workspace> parse_workspace(core::StorageBytes bytes) {
  return parse_of<core::Workspace>(std::move(bytes));
}

std::string unreadable_copy_key(std::string_view storage_key) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The part below a second: 1735787045678 ms since the epoch leaves 678, and the stamp reads
  // 20250102T030405.678Z. The zero padding gives the fixed width that is_document_key expects.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  return fmt::format("{}.unreadable-{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z", storage_key, utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

std::uint64_t next_generation() noexcept {
  // The first value handed out is 1, so 0 stays the mark of a slot that was given no generation.
  // Relaxed order is enough, as only uniqueness matters and no other data is published through the
  // counter.
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace zevrindb::sdk::detail

namespace zevrindb::sdk {

std::uint64_t content_hash(const core::Profile& profile) {
  const auto digest = detail::compact_digest(profile);
  // A document that cannot be written gets the hash of empty text, so callers see no error here
  // and all such documents compare equal.
  return digest ? digest->hash : detail::text_hash({});
}

std::uint64_t content_hash(const core::Workspace& workspace) {
  const auto digest = detail::compact_digest(workspace);
  return digest ? digest->hash : detail::text_hash({});
}

}  // namespace zevrindb::sdk
