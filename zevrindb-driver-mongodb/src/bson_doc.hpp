#pragma once

// Kept free of <expected>: the shell-syntax parser uses it and is also
// compiled by clang for its fuzz target.

#include <bson/bson.h>

#include <cstdint>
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

// A copy of the document or array under `iter` (an array keeps its "0", "1", ... keys).
inline UniqueBson copy_of_embedded(const bson_iter_t& iter) {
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

}  // namespace zevrindb::driver_mongodb
