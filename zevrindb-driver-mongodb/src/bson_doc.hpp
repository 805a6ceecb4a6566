#pragma once

// Kept free of <expected>: the shell-syntax parser uses it and is also
// compiled by clang for its fuzz target.

#include <bson/bson.h>

#include <memory>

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

}  // namespace zevrindb::driver_mongodb
