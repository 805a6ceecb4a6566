#include "execute.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "describe_statement.hpp"
#include "zevrindb/driver_mongodb/convert.hpp"
#include "zevrindb/driver_mongodb/cursor.hpp"

namespace zevrindb::driver_mongodb {

using core::DbResult;
using core::ZevrinDbError;
using core::json::JsonArray;
using core::json::JsonObject;
using core::json::JsonValue;

namespace {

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
    UniqueBson doc = copy_of_embedded(iter_);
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
      docs.push_back(copy_of_embedded(item));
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
    if (has_next_)
      return std::unexpected(fmt::format("{}: too many arguments (options arguments are not supported)", label_));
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
    if (terminal)
      return std::unexpected(fmt::format("find: .{}() cannot follow .{}()", mql::first_chars(call.name), *terminal));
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
          mql::first_chars(call.name)));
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
    return std::unexpected(fmt::format("Unsupported MongoDB shell method: '{}'. Supported: {}",
                                       mql::first_chars(method), kSupportedMethods));
  }
  if (fail) return std::unexpected(*fail);
  if (auto done = args.finish(); !done) return std::unexpected(done.error());
  if (is_find) return plan_find(std::move(find_filter), std::move(find_projection), command.chain, max_rows);
  if (!command.chain.empty())
    return std::unexpected(fmt::format("{}: .{}() can only be chained after find()", method,
                                       mql::first_chars(command.chain.front().name)));
  return op;
}

core::ZevrinDbError mql_err(const mql::MqlSyntaxError& error) {
  return ZevrinDbError::query(fmt::format("MongoDB syntax error at position {}: {}", error.position, error.message));
}

namespace {

using Docs = std::vector<JsonValue>;

ZevrinDbError mongo_error(const bson_error_t& error) {
  return ZevrinDbError::query(fmt::format("MongoDB error: {}", error.message));
}

struct DatabaseDeleter {
  void operator()(mongoc_database_t* db) const { mongoc_database_destroy(db); }
};
struct CollectionDeleter {
  void operator()(mongoc_collection_t* coll) const { mongoc_collection_destroy(coll); }
};
struct CursorDeleter {
  void operator()(mongoc_cursor_t* cursor) const { mongoc_cursor_destroy(cursor); }
};
using DatabasePtr = std::unique_ptr<mongoc_database_t, DatabaseDeleter>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

// A reply document that libmongoc always initialises, freed on every path.
struct Reply {
  bson_t doc;
  Reply() { bson_init(&doc); }
  ~Reply() { bson_destroy(&doc); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  // For calls that initialise `doc` themselves.
  bson_t* fresh() {
    bson_destroy(&doc);
    return &doc;
  }
};

std::uint64_t reply_count(const bson_t& reply, const char* key) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, &reply, key) || !BSON_ITER_HOLDS_NUMBER(&iter)) return 0;
  const std::int64_t n = bson_iter_as_int64(&iter);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

DbResult<Docs> drain_docs(mongoc_cursor_t* cursor, CursorBudget& budget) {
  CursorPtr owned(cursor);
  return collect_cursor_docs(*owned, budget);
}

DbResult<Docs> one_reply(const bson_t& reply) {
  auto json = bson_doc_to_json(reply);
  if (!json) return std::unexpected(std::move(json.error()));
  return Docs{std::move(*json)};
}

void append_array_of(bson_t* dst, const char* key, const std::vector<UniqueBson>& docs) {
  bson_t array;
  bson_append_array_begin(dst, key, -1, &array);
  for (std::uint32_t i = 0; i < docs.size(); ++i) {
    char buffer[16];
    const char* index = nullptr;
    const auto length = static_cast<int>(bson_uint32_to_string(i, &index, buffer, sizeof buffer));
    bson_append_document(&array, index, length, docs[i]->get());
  }
  bson_append_array_end(dst, &array);
}

// The document with an `_id` first: libmongoc adds one when it is missing but
// never reports it, so it is made here, as the shell does.
UniqueBson with_id(const bson_t& doc) {
  if (bson_has_field(&doc, "_id")) return BsonDoc::copy_of(doc);
  auto out = std::make_unique<BsonDoc>();
  bson_oid_t oid;
  bson_oid_init(&oid, nullptr);
  BSON_APPEND_OID(out->get(), "_id", &oid);
  bson_concat(out->get(), &doc);
  return out;
}

JsonValue write_ack(std::initializer_list<std::pair<const char*, std::uint64_t>> counts) {
  JsonObject out{{"acknowledged", true}};
  for (const auto& [key, n] : counts) out.set(key, JsonValue(n));
  return JsonValue(std::move(out));
}

DbResult<Docs> run_op(mongoc_client_t* client, const std::string& database, const std::string& collection,
                      const ShellOp& op, CursorBudget& budget) {
  using Kind = ShellOp::Kind;
  DatabasePtr db(mongoc_client_get_database(client, database.c_str()));
  CollectionPtr coll(mongoc_database_get_collection(db.get(), collection.c_str()));
  bson_error_t error{};
  Reply reply;
  switch (op.kind) {
    case Kind::Find: {
      BsonDoc opts;
      BSON_APPEND_INT64(opts.get(), "limit", static_cast<std::int64_t>(*op.limit));
      if (op.skip) BSON_APPEND_INT64(opts.get(), "skip", static_cast<std::int64_t>(*op.skip));
      if (op.projection) BSON_APPEND_DOCUMENT(opts.get(), "projection", op.projection->get());
      if (op.sort) BSON_APPEND_DOCUMENT(opts.get(), "sort", op.sort->get());
      return drain_docs(mongoc_collection_find_with_opts(coll.get(), op.filter->get(), opts.get(), nullptr), budget);
    }
    case Kind::FindOne: {
      BsonDoc opts;
      BSON_APPEND_INT64(opts.get(), "limit", 1);
      BSON_APPEND_BOOL(opts.get(), "singleBatch", true);
      if (op.projection) BSON_APPEND_DOCUMENT(opts.get(), "projection", op.projection->get());
      CursorBudget one{std::nullopt, 1};
      return drain_docs(mongoc_collection_find_with_opts(coll.get(), op.filter->get(), opts.get(), nullptr), one);
    }
    case Kind::Aggregate: {
      BsonDoc pipeline;
      append_array_of(pipeline.get(), "pipeline", op.documents);
      return drain_docs(mongoc_collection_aggregate(coll.get(), MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr),
                        budget);
    }
    case Kind::Count: {
      BsonDoc opts;
      if (op.skip) BSON_APPEND_INT64(opts.get(), "skip", static_cast<std::int64_t>(*op.skip));
      if (op.limit) BSON_APPEND_INT64(opts.get(), "limit", static_cast<std::int64_t>(*op.limit));
      const std::int64_t n =
          mongoc_collection_count_documents(coll.get(), op.filter->get(), opts.get(), nullptr, nullptr, &error);
      if (n < 0) return std::unexpected(mongo_error(error));
      return Docs{JsonValue(JsonObject{{"count", JsonValue(static_cast<std::uint64_t>(n))}})};
    }
    case Kind::Distinct: {
      BsonDoc command;
      BSON_APPEND_UTF8(command.get(), "distinct", collection.c_str());
      bson_append_utf8(command.get(), "key", -1, op.name.data(), static_cast<int>(op.name.size()));
      BSON_APPEND_DOCUMENT(command.get(), "query", op.filter->get());
      if (!mongoc_collection_read_command_with_opts(coll.get(), command.get(), nullptr, nullptr, reply.fresh(), &error))
        return std::unexpected(mongo_error(error));
      JsonArray values;
      bson_iter_t iter;
      bson_iter_t item;
      if (bson_iter_init_find(&iter, &reply.doc, "values") && BSON_ITER_HOLDS_ARRAY(&iter) &&
          bson_iter_recurse(&iter, &item)) {
        while (bson_iter_next(&item)) values.push_back(bson_val_to_json(item));
      }
      return Docs{JsonValue(JsonObject{{"values", JsonValue(std::move(values))}})};
    }
    case Kind::InsertOne: {
      const UniqueBson doc = with_id(*op.document->get());
      if (!mongoc_collection_insert_one(coll.get(), doc->get(), nullptr, reply.fresh(), &error))
        return std::unexpected(mongo_error(error));
      bson_iter_t id;
      bson_iter_init_find(&id, doc->get(), "_id");
      return Docs{JsonValue(JsonObject{{"acknowledged", true}, {"insertedId", JsonValue(display_text(id))}})};
    }
    case Kind::InsertMany: {
      std::vector<UniqueBson> docs;
#pragma GCC diagnostic push
      // bson_t's alignment attribute means nothing to a vector of pointers to it.
#pragma GCC diagnostic ignored "-Wignored-attributes"
      std::vector<const bson_t*> pointers;
#pragma GCC diagnostic pop
      for (const UniqueBson& doc : op.documents) {
        docs.push_back(with_id(*doc->get()));
        pointers.push_back(docs.back()->get());
      }
      if (!mongoc_collection_insert_many(coll.get(), pointers.data(), pointers.size(), nullptr, reply.fresh(), &error))
        return std::unexpected(mongo_error(error));
      return Docs{write_ack({{"insertedCount", reply_count(reply.doc, "insertedCount")}})};
    }
    case Kind::UpdateOne:
    case Kind::UpdateMany: {
      const auto update = op.kind == Kind::UpdateOne ? mongoc_collection_update_one : mongoc_collection_update_many;
      if (!update(coll.get(), op.filter->get(), op.document->get(), nullptr, reply.fresh(), &error))
        return std::unexpected(mongo_error(error));
      return Docs{write_ack({{"matchedCount", reply_count(reply.doc, "matchedCount")},
                             {"modifiedCount", reply_count(reply.doc, "modifiedCount")}})};
    }
    case Kind::DeleteOne:
    case Kind::DeleteMany: {
      const auto remove = op.kind == Kind::DeleteOne ? mongoc_collection_delete_one : mongoc_collection_delete_many;
      if (!remove(coll.get(), op.filter->get(), nullptr, reply.fresh(), &error))
        return std::unexpected(mongo_error(error));
      return Docs{write_ack({{"deletedCount", reply_count(reply.doc, "deletedCount")}})};
    }
    case Kind::Drop:
      if (!mongoc_collection_drop_with_opts(coll.get(), nullptr, &error)) return std::unexpected(mongo_error(error));
      return Docs{JsonValue(JsonObject{{"ok", JsonValue(1)}})};
    case Kind::CreateIndex:
    case Kind::DropIndex: {
      BsonDoc command;
      if (op.kind == Kind::CreateIndex) {
        BSON_APPEND_UTF8(command.get(), "createIndexes", collection.c_str());
        bson_t indexes;
        bson_t index;
        BSON_APPEND_ARRAY_BEGIN(command.get(), "indexes", &indexes);
        BSON_APPEND_DOCUMENT_BEGIN(&indexes, "0", &index);
        BSON_APPEND_DOCUMENT(&index, "key", op.document->get());
        BSON_APPEND_UTF8(&index, "name", "idx");
        bson_append_document_end(&indexes, &index);
        bson_append_array_end(command.get(), &indexes);
      } else {
        BSON_APPEND_UTF8(command.get(), "dropIndexes", collection.c_str());
        bson_append_utf8(command.get(), "index", -1, op.name.data(), static_cast<int>(op.name.size()));
      }
      if (!mongoc_database_write_command_with_opts(db.get(), command.get(), nullptr, reply.fresh(), &error))
        return std::unexpected(mongo_error(error));
      return one_reply(reply.doc);
    }
  }
  return Docs{};
}

DbResult<Docs> run_shell_command(mongoc_client_t* client, const std::string& database, std::string_view text,
                                 std::uint32_t max_rows, CursorBudget& budget) {
  auto parsed = mql::parse_command(text);
  if (!parsed.ok()) return std::unexpected(mql_err(parsed.error()));
  auto op = plan_shell_command(parsed.value(), max_rows);
  if (!op) return std::unexpected(ZevrinDbError::query(std::move(op.error())));
  return run_op(client, database, parsed.value().collection, *op, budget);
}

constexpr std::array<std::string_view, 19> kAdminCommands = {"ping",
                                                             "hello",
                                                             "fsync",
                                                             "killOp",
                                                             "getLog",
                                                             "hostInfo",
                                                             "isMaster",
                                                             "ismaster",
                                                             "shutdown",
                                                             "currentOp",
                                                             "buildInfo",
                                                             "serverStatus",
                                                             "getParameter",
                                                             "setParameter",
                                                             "listDatabases",
                                                             "replSetInitiate",
                                                             "replSetReconfig",
                                                             "replSetGetStatus",
                                                             "replSetGetConfig"};

bool is_admin_command(std::string_view name) {
  return std::find(kAdminCommands.begin(), kAdminCommands.end(), name) != kAdminCommands.end();
}

bool returns_cursor(const bson_t& command) {
  bson_iter_t first;
  if (!bson_iter_init(&first, &command) || !bson_iter_next(&first)) return false;
  const std::string_view name = bson_iter_key(&first);
  if (name == "find" || name == "listIndexes" || name == "listCollections") return true;
  if (name != "aggregate" || !bson_has_field(&command, "cursor")) return false;
  bson_iter_t explain;
  if (!bson_iter_init_find(&explain, &command, "explain")) return true;
  return !BSON_ITER_HOLDS_BOOL(&explain) || !bson_iter_bool(&explain);
}

DbResult<Docs> run_json_command(mongoc_client_t* client, const std::string& current, std::string_view text,
                                std::uint32_t max_rows, CursorBudget& budget) {
  auto command = parse_command_document(text);
  if (!command) return std::unexpected(std::move(command.error()));
  const bson_t* cmd = (*command)->get();
  std::string database = current;
  bson_iter_t first;
  if (bson_iter_init(&first, cmd) && bson_iter_next(&first)) {
    const std::string_view name = bson_iter_key(&first);
    const bool aggregate_one = name == "aggregate" &&
                               (BSON_ITER_HOLDS_INT32(&first) || BSON_ITER_HOLDS_INT64(&first)) &&
                               bson_iter_as_int64(&first) == 1;
    if (is_admin_command(name) || aggregate_one) database = "admin";
  }
  DatabasePtr db(mongoc_client_get_database(client, database.c_str()));
  bson_error_t error{};
  Reply reply;
  if (returns_cursor(*cmd)) {
    if (!mongoc_database_command_with_opts(db.get(), cmd, nullptr, nullptr, reply.fresh(), &error))
      return std::unexpected(mongo_error(error));
    // The cursor takes the reply over.
    bson_t* owned = bson_copy(&reply.doc);
    return drain_docs(mongoc_cursor_new_from_command_reply_with_opts(client, owned, nullptr), budget);
  }
  if (!mongoc_database_command_with_opts(db.get(), cmd, nullptr, nullptr, reply.fresh(), &error))
    return std::unexpected(ZevrinDbError::query(fmt::format("Command failed: {}", error.message)));
  auto json = bson_doc_to_json(reply.doc);
  if (!json) return std::unexpected(std::move(json.error()));
  if (json->kind() == JsonValue::Kind::Object) {
    const JsonValue* cursor = json->as_object().find("cursor");
    if (cursor && cursor->kind() == JsonValue::Kind::Object) {
      const JsonValue* batch = cursor->as_object().find("firstBatch");
      if (batch && batch->kind() == JsonValue::Kind::Array) {
        const JsonArray& items = batch->as_array();
        return Docs(items.begin(),
                    items.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(items.size(), max_rows)));
      }
    }
  }
  return Docs{std::move(*json)};
}

}  // namespace

DbResult<UniqueBson> parse_command_document(std::string_view text) {
  auto parsed = mql::parse_value(text);
  if (!parsed.ok()) return std::unexpected(mql_err(parsed.error()));
  UniqueBson command = command_document_of(parsed.value());
  if (!command) return std::unexpected(ZevrinDbError::query("A MongoDB command must be a document { ... }"));
  return command;
}

DbResult<core::ExecutionResult> execute_statement(mongoc_client_t* client, const std::string& database,
                                                  std::string_view text, std::uint32_t max_rows,
                                                  std::optional<std::uint64_t> max_result_bytes) {
  const auto start = std::chrono::steady_clock::now();
  CursorBudget budget{max_result_bytes, max_rows};
  const auto rest = mql::skip_leading_trivia(text);
  if (!rest.ok()) return std::unexpected(mql_err(rest.error()));
  DbResult<Docs> docs = std::unexpected(ZevrinDbError::query(
      "MongoDB commands must start with 'db.' (shell syntax) or '{' (JSON command document). Example: "
      "db.users.find({ active: true })"));
  if (!rest.value().empty() && rest.value().front() == '{') {
    docs = run_json_command(client, database, text, max_rows, budget);
  } else if (starts_with_db(rest.value())) {
    docs = run_shell_command(client, database, text, max_rows, budget);
  }
  if (!docs) return std::unexpected(std::move(docs.error()));
  core::DocumentResult result;
  result.truncated = docs->size() >= max_rows || budget.truncated;
  result.documents = std::move(*docs);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  result.execution_time_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return core::ExecutionResult{std::move(result)};
}

}  // namespace zevrindb::driver_mongodb
