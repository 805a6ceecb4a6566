#pragma once

// Running one simple command ({name: 1}) on a popped client.

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zevrindb::driver_mongodb {

// A heap document (bson_t's alignment attribute keeps it out of smart-pointer templates).
class BsonDoc {
 public:
  BsonDoc() { bson_init(&doc_); }
  static std::unique_ptr<BsonDoc> copy_of(const bson_t& doc) {
    auto out = std::make_unique<BsonDoc>();
    bson_destroy(&out->doc_);
    bson_copy_to(&doc, &out->doc_);
    return out;
  }
  ~BsonDoc() { bson_destroy(&doc_); }
  BsonDoc(const BsonDoc&) = delete;
  BsonDoc& operator=(const BsonDoc&) = delete;
  bson_t* get() noexcept { return &doc_; }
  const bson_t* get() const noexcept { return &doc_; }

 private:
  bson_t doc_;
};
using UniqueBson = std::unique_ptr<BsonDoc>;

// The reply, or libmongoc's error text.
std::expected<UniqueBson, std::string> run_command(mongoc_client_t* client, const std::string& database,
                                                   std::string_view name);

}  // namespace zevrindb::driver_mongodb
