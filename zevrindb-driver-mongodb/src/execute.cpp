#include "execute.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "zevrindb/driver_mongodb/convert.hpp"
#include "zevrindb/driver_mongodb/cursor.hpp"

namespace zevrindb::driver_mongodb {

using core::DbResult;
using core::ZevrinDbError;
using core::json::JsonArray;
using core::json::JsonObject;
using core::json::JsonValue;

namespace {

constexpr std::size_t kCut = 120;

// The first 120 characters of a UTF-8 name.
std::string cut(std::string_view text) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < kCut && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

UniqueBson document_at(const bson_iter_t& iter) {
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  if (BSON_ITER_HOLDS_ARRAY(&iter)) {
    bson_iter_array(&iter, &length, &data);
  } else {
    bson_iter_document(&iter, &length, &data);
  }
  bson_t view;
  bson_init_static(&view, data, length);
  return BsonDoc::copy_of(view);
}

// Reads a call's arguments front to back; messages number them from 1.
class ArgReader {
 public:
  ArgReader(std::string label, const bson_t& arguments) : label_(std::move(label)) {
    bson_iter_init(&iter_, &arguments);
    has_next_ = bson_iter_next(&iter_);
  }

  // Nothing when no argument is left.
  std::expected<UniqueBson, std::string> optional_document(std::string_view name) {
    if (!has_next_) return nullptr;
    if (!BSON_ITER_HOLDS_DOCUMENT(&iter_)) return std::unexpected(message(name, "must be a document"));
    UniqueBson doc = document_at(iter_);
    advance();
    return doc;
  }

  std::expected<UniqueBson, std::string> document(std::string_view name) {
    if (!has_next_) return std::unexpected(message(name, "is required"));
    return optional_document(name);
  }

  // Nothing when no argument is left; otherwise an array of documents.
  std::expected<std::optional<std::vector<UniqueBson>>, std::string> optional_documents(std::string_view name) {
    if (!has_next_) return std::nullopt;
    if (!BSON_ITER_HOLDS_ARRAY(&iter_)) return std::unexpected(message(name, "must be an array of documents"));
    std::vector<UniqueBson> docs;
    bson_iter_t item;
    bson_iter_recurse(&iter_, &item);
    while (bson_iter_next(&item)) {
      if (!BSON_ITER_HOLDS_DOCUMENT(&item)) return std::unexpected(message(name, "must contain only documents"));
      docs.push_back(document_at(item));
    }
    advance();
    return docs;
  }

  std::expected<std::string, std::string> string(std::string_view name) {
    if (!has_next_) return std::unexpected(message(name, "is required"));
    if (!BSON_ITER_HOLDS_UTF8(&iter_)) return std::unexpected(message(name, "must be a string"));
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(&iter_, &length);
    std::string out(text, length);
    advance();
    return out;
  }

  std::expected<std::uint64_t, std::string> non_negative_integer(std::string_view name) {
    if (!has_next_) return std::unexpected(message(name, "is required"));
    if (!(BSON_ITER_HOLDS_INT32(&iter_) || BSON_ITER_HOLDS_INT64(&iter_)) || bson_iter_as_int64(&iter_) < 0)
      return std::unexpected(message(name, "must be a non-negative integer"));
    const auto value = static_cast<std::uint64_t>(bson_iter_as_int64(&iter_));
    advance();
    return value;
  }

  std::expected<void, std::string> finish() const {
    if (has_next_) return std::unexpected(fmt::format("{}: too many arguments (options arguments are not supported)", label_));
    return {};
  }

 private:
  std::string message(std::string_view name, std::string_view problem) const {
    return fmt::format("{}: argument {} ({}) {}", label_, consumed_ + 1, name, problem);
  }
  void advance() {
    ++consumed_;
    has_next_ = bson_iter_next(&iter_);
  }

  std::string label_;
  bson_iter_t iter_{};
  bool has_next_ = false;
  std::size_t consumed_ = 0;
};

constexpr std::string_view kSupportedMethods =
    "find, findOne, aggregate, count, countDocuments, distinct, insertOne, insertMany, updateOne, updateMany, "
    "deleteOne, deleteMany, drop, createIndex, dropIndex";

std::expected<ShellOp, std::string> plan_find(UniqueBson filter, UniqueBson projection,
                                              const std::vector<mql::ChainCall>& chain, std::uint32_t max_rows) {
  UniqueBson sort;
  std::optional<std::uint64_t> skip;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> terminal;
  for (const mql::ChainCall& call : chain) {
    if (terminal) return std::unexpected(fmt::format("find: .{}() cannot follow .{}()", cut(call.name), *terminal));
    ArgReader args("find()." + call.name, *call.arguments->get());
    const auto once = [&](bool seen) -> std::expected<void, std::string> {
      if (seen) return std::unexpected(fmt::format("find: .{}() can only be used once", call.name));
      return {};
    };
    if (call.name == "sort") {
      if (auto ok = once(sort != nullptr); !ok) return std::unexpected(ok.error());
      auto doc = args.document("sort");
      if (!doc) return std::unexpected(doc.error());
      sort = std::move(*doc);
    } else if (call.name == "skip" || call.name == "limit") {
      auto& slot = call.name == "skip" ? skip : limit;
      if (auto ok = once(slot.has_value()); !ok) return std::unexpected(ok.error());
      auto number = args.non_negative_integer(call.name);
      if (!number) return std::unexpected(number.error());
      slot = *number;
    } else if (call.name == "count" || call.name == "pretty" || call.name == "toArray") {
      terminal = call.name;
    } else {
      return std::unexpected(fmt::format(
          "Unsupported chained method '.{}()'. Supported after find: sort, limit, skip, count, pretty, toArray",
          cut(call.name)));
    }
    if (auto done = args.finish(); !done) return std::unexpected(done.error());
  }
  ShellOp op;
  op.filter = std::move(filter);
  op.skip = skip;
  if (terminal && *terminal == "count") {
    op.kind = ShellOp::Kind::Count;
    if (limit && *limit != 0) op.limit = limit;
    return op;
  }
  op.kind = ShellOp::Kind::Find;
  op.projection = std::move(projection);
  op.sort = std::move(sort);
  op.limit = (limit && *limit != 0 && *limit < max_rows) ? *limit : std::uint64_t{max_rows};
  return op;
}

UniqueBson or_empty(UniqueBson doc) { return doc ? std::move(doc) : std::make_unique<BsonDoc>(); }

}  // namespace

std::expected<ShellOp, std::string> plan_shell_command(const mql::MqlCommand& command, std::uint32_t max_rows) {
  using Kind = ShellOp::Kind;
  const std::string& method = command.method;
  ArgReader args(method, *command.arguments->get());
  ShellOp op;
  // Each branch reads its arguments; `fail` carries the first refusal out.
  std::optional<std::string> fail;
  const auto take = [&](auto result) {
    using Value = typename decltype(result)::value_type;
    if (!result) {
      if (!fail) fail = result.error();
      return Value{};
    }
    return std::move(*result);
  };
  bool is_find = false;
  UniqueBson find_filter;
  UniqueBson find_projection;
  if (method == "find") {
    is_find = true;
    find_filter = or_empty(take(args.optional_document("filter")));
    if (!fail) find_projection = take(args.optional_document("projection"));
  } else if (method == "findOne") {
    op.kind = Kind::FindOne;
    op.filter = or_empty(take(args.optional_document("filter")));
    if (!fail) op.projection = take(args.optional_document("projection"));
  } else if (method == "aggregate") {
    op.kind = Kind::Aggregate;
    auto pipeline = take(args.optional_documents("pipeline"));
    if (pipeline) op.documents = std::move(*pipeline);
  } else if (method == "count" || method == "countDocuments") {
    op.kind = Kind::Count;
    op.filter = or_empty(take(args.optional_document("filter")));
  } else if (method == "distinct") {
    op.kind = Kind::Distinct;
    op.name = take(args.string("field"));
    if (!fail) op.filter = or_empty(take(args.optional_document("filter")));
  } else if (method == "insertOne") {
    op.kind = Kind::InsertOne;
    op.document = take(args.document("document"));
  } else if (method == "insertMany") {
    op.kind = Kind::InsertMany;
    auto docs = take(args.optional_documents("documents"));
    if (!fail && !docs) fail = fmt::format("{}: argument 1 (documents) is required", method);
    if (docs) op.documents = std::move(*docs);
  } else if (method == "updateOne" || method == "updateMany") {
    op.kind = method == "updateOne" ? Kind::UpdateOne : Kind::UpdateMany;
    op.filter = take(args.document("filter"));
    if (!fail) op.document = take(args.document("update"));
  } else if (method == "deleteOne" || method == "deleteMany") {
    op.kind = method == "deleteOne" ? Kind::DeleteOne : Kind::DeleteMany;
    op.filter = take(args.document("filter"));
  } else if (method == "drop") {
    op.kind = Kind::Drop;
  } else if (method == "createIndex") {
    op.kind = Kind::CreateIndex;
    op.document = take(args.document("keys"));
  } else if (method == "dropIndex") {
    op.kind = Kind::DropIndex;
    op.name = take(args.string("name"));
  } else {
    return std::unexpected(
        fmt::format("Unsupported MongoDB shell method: '{}'. Supported: {}", cut(method), kSupportedMethods));
  }
  if (fail) return std::unexpected(*fail);
  if (auto done = args.finish(); !done) return std::unexpected(done.error());
  if (is_find) return plan_find(std::move(find_filter), std::move(find_projection), command.chain, max_rows);
  if (!command.chain.empty())
    return std::unexpected(
        fmt::format("{}: .{}() can only be chained after find()", method, cut(command.chain.front().name)));
  return op;
}

core::ZevrinDbError mql_err(const mql::MqlSyntaxError& error) {
  return ZevrinDbError::query(fmt::format("MongoDB syntax error at position {}: {}", error.position, error.message));
}

}  // namespace zevrindb::driver_mongodb
