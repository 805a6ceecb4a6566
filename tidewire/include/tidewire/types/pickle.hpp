#pragma once

#include <cstdint>

#include "tidewire/buffer/write_buffer.hpp"
#include "tidewire/bytes.hpp"
#include "tidewire/dbobject.hpp"
#include "tidewire/error.hpp"
#include "tidewire/row.hpp"

namespace tidewire {

// Collection images (Oracle's pickled object layout) to and from `DbObject`
// collections. Images of other objects are not decoded here.
Result<DbObject> decode_collection(const DbObjectType& type, ByteView image);
Result<Bytes> encode_collection(const DbObject& collection, const DbObjectType& type);

// One element: its length prefix and data in the form of `element_type`
// (an Oracle data type number; 25 is taken as 1).
Status encode_value(WriteBuffer& out, const Value& value, std::uint8_t element_type);
// Up to 245 in one byte, else FE and four bytes.
Status write_length(WriteBuffer& out, std::uint32_t length);

}  // namespace tidewire
