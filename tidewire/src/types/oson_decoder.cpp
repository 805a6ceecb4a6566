/*
 * Reads an OSON image and builds an ordered JSON value from it. The header comes first, then the
 * field names, then a recursive walk of the node tree, in which a container calls back into the
 * node reader for its children and a scalar ends the recursion. Names have to be loaded before the
 * walk because object members carry numeric ids that index them. Past the fixed header, bytes are
 * reached through two bounds-checked helpers, and a failed read ends the whole decode instead of
 * giving a partial value. A node budget and marks on the current path keep shared or circular
 * references from running away.
 */
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "oson_format.hpp"
#include "tidewire/types/binary.hpp"
#include "tidewire/types/date.hpp"
#include "tidewire/types/number.hpp"
#include "tidewire/types/oson.hpp"
#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

using nlohmann::ordered_json;

Error end_of_data() { return Error::protocol("Unexpected end of OSON data"); }

// Serves one image and one call of run(): names are appended and the node budget is spent without
// either being reset.
class Decoder {
 public:
  explicit Decoder(ByteView image) : image_(image), on_path_(image.size(), 0) {
    // A container takes at least two bytes per child it points to, so an image
    // whose nodes each have one parent visits fewer nodes than it has bytes.
    // Containers shared between parents can multiply a small image into
    // billions of nodes; the budget allows ample sharing but not that.
    node_budget_ = 4 * image.size() + 64;
  }

  Result<ordered_json> run();

 private:
  // Big-endian, so the bytes 0x01 0x2C with width 2 give 300. The width is compared with what is
  // left after pos, because a sum of the two could wrap around and pass.
  Result<std::uint64_t> read_uint(std::size_t pos, std::size_t width) const {
    if (pos > image_.size() || width > image_.size() - pos) return fail(end_of_data());
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | image_[pos + i];
    return value;
  }

  // The length stays 64 bits wide until it is known to fit, so narrowing it to size_t can't cut a
  // huge value down to a plausible one.
  Result<ByteView> slice(std::size_t pos, std::uint64_t length) const {
    if (pos > image_.size() || length > image_.size() - pos) return fail(end_of_data());
    return image_.subspan(pos, static_cast<std::size_t>(length));
  }

  Status read_dictionary(std::size_t& pos, std::uint8_t version, std::uint16_t flags);
  Status read_names(std::size_t& pos, std::uint64_t count, std::size_t hash_width, std::size_t offset_width,
                    std::uint64_t segment_size, std::size_t length_width);
  Result<ordered_json> decode_node(std::size_t pos, std::size_t depth);
  Result<ordered_json> decode_scalar(std::size_t pos, std::uint8_t type);
  Result<ordered_json> decode_container(std::size_t pos, std::uint8_t type, std::size_t depth);

  ByteView image_;
  std::vector<std::uint8_t> on_path_;  // containers being decoded, by position
  // Counts down by one per visited node; at zero decode_node gives up.
  std::size_t node_budget_ = 0;
  // Child offsets and shared field-id references count from this position, not from the start of
  // the image.
  std::size_t tree_start_ = 0;
  // When set, child offsets count from the container that holds them.
  bool relative_ = false;
  std::size_t id_width_ = 1;
  // Ids start at 1, so id 1 is names_[0]; the short names come first and the long ones follow.
  std::vector<std::string> names_;
};

// Tries the narrowest form first: "42" becomes an integer, while "2.5" stops the integer parse at
// the dot and becomes a double. An integer beyond 64 bits also falls through to double, which may
// round it. Text that neither parse accepts in full is kept as a string, and a payload that can't
// be decoded becomes null, not an error.
ordered_json number_node(ByteView payload) {
  auto number = decode_oracle_number(payload);
  if (!number) return nullptr;
  const std::string& text = number->value;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  std::int64_t integer = 0;
  if (auto r = std::from_chars(first, last, integer); r.ec == std::errc() && r.ptr == last) return integer;
  double floating = 0;
  if (auto r = std::from_chars(first, last, floating); r.ec == std::errc() && r.ptr == last) return floating;
  return text;
}

// DATE and TIMESTAMP layouts rendered as ISO text; the zone bytes are dropped.
std::string date_time_text(ByteView b, bool with_fraction) {
  // Seven or eleven bytes always decode; only the zone could fail, and it is not passed.
  const OracleTimestamp t = decode_oracle_timestamp(b.first(with_fraction ? 11 : 7)).value();
  std::string text =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
  // Padded to six digits, since 1500 microseconds must read .001500 and not .1500.
  if (with_fraction) text += fmt::format(".{:06}", t.microsecond);
  return text;
}

// JSON has no notation for NaN or infinity, so both become null.
ordered_json finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

Result<ordered_json> Decoder::run() {
  // Four bytes cover the magic and the version; the flags need two more and are checked for
  // separately, so a bad version is reported even when the image ends there.
  if (image_.size() < 4) return fail(Error::protocol("OSON data too short"));
  if (image_[0] != oson::kMagic[0] || image_[1] != oson::kMagic[1] || image_[2] != oson::kMagic[2]) {
    return fail(Error::protocol("Invalid OSON magic bytes"));
  }
  const std::uint8_t version = image_[3];
  if (version != oson::kVersion && version != oson::kVersionLongNames) {
    return fail(Error::protocol(fmt::format("Unsupported OSON version: {}", version)));
  }
  if (image_.size() < 6) return fail(end_of_data());
  const auto flags = static_cast<std::uint16_t>((image_[4] << 8) | image_[5]);
  relative_ = (flags & oson::kRelativeOffsets) != 0;
  std::size_t pos = 6;
  const std::size_t tree_size_width = (flags & oson::kTreeSize4) != 0 ? 4 : 2;
  // A scalar root has no dictionary: the tree size follows the flags directly. The size is read
  // only to prove it is there; its value isn't used.
  if ((flags & oson::kScalarRoot) != 0) {
    if (auto size = read_uint(pos, tree_size_width); !size) return fail(std::move(size.error()));
    pos += tree_size_width;
    tree_start_ = pos;
    return decode_node(pos, 0);
  }
  if (auto s = read_dictionary(pos, version, flags); !s) return fail(std::move(s.error()));
  // read_dictionary has moved pos past the last name segment, which is where the tree begins.
  tree_start_ = pos;
  return decode_node(pos, 0);
}

// Reads the counts and segment sizes of both name lists, then the lists themselves, and leaves pos
// on the first byte of the tree. The order of the reads is the layout, so a field added or dropped
// here shifts everything after it.
Status Decoder::read_dictionary(std::size_t& pos, std::uint8_t version, std::uint16_t flags) {
  // The four-byte flag wins if both are set; with neither, ids take one byte.
  id_width_ = (flags & oson::kFieldIds4) != 0 ? 4 : (flags & oson::kFieldIds2) != 0 ? 2 : 1;
  const std::size_t short_offset_width = (flags & oson::kNameOffsets4) != 0 ? 4 : 2;
  const std::size_t tree_size_width = (flags & oson::kTreeSize4) != 0 ? 4 : 2;

  auto short_count = read_uint(pos, id_width_);
  if (!short_count) return fail(std::move(short_count.error()));
  pos += id_width_;
  auto short_segment = read_uint(pos, short_offset_width);
  if (!short_segment) return fail(std::move(short_segment.error()));
  pos += short_offset_width;

  std::uint64_t long_count = 0;
  std::uint64_t long_segment = 0;
  std::size_t long_offset_width = 4;
  if (version == oson::kVersionLongNames) {
    auto secondary = read_uint(pos, 2);
    if (!secondary) return fail(std::move(secondary.error()));
    // Long-name offsets are four bytes wide unless this flag narrows them.
    if ((*secondary & oson::kLongNameOffsets2) != 0) long_offset_width = 2;
    auto count = read_uint(pos + 2, 4);
    if (!count) return fail(std::move(count.error()));
    auto segment = read_uint(pos + 6, 4);
    if (!segment) return fail(std::move(segment.error()));
    long_count = *count;
    long_segment = *segment;
    // Two bytes of secondary flags, four of count and four of segment size.
    pos += 10;
  }
  // Tree segment size and tiny node count: not needed to find anything.
  if (auto skipped = slice(pos, tree_size_width + 2); !skipped) return fail(std::move(skipped.error()));
  pos += tree_size_width + 2;

  // The short list has to be read first: both calls append to names_, and field ids number the
  // short names before the long ones.
  if (auto s = read_names(pos, *short_count, 1, short_offset_width, *short_segment, 1); !s) return s;
  if (long_count > 0) {
    if (auto s = read_names(pos, long_count, 2, long_offset_width, long_segment, 2); !s) return s;
  }
  return {};
}

// A list is laid out as all hash ids, then all offsets, then the segment of length-prefixed names.
// With pos 20, three names, one-byte hashes and two-byte offsets, the offsets start at 23 and the
// segment at 29. The hash ids are stepped over, as names are looked up by id alone.
Status Decoder::read_names(std::size_t& pos, std::uint64_t count, std::size_t hash_width, std::size_t offset_width,
                           std::uint64_t segment_size, std::size_t length_width) {
  // The hash ids and offsets must fit in the image before anything is sized by the count.
  const std::size_t left = pos <= image_.size() ? image_.size() - pos : 0;
  // Dividing what is left avoids multiplying an unchecked count, which could overflow. It also
  // caps the reserve below by the image size.
  if (count > left / (hash_width + offset_width)) return fail(end_of_data());
  const std::size_t offsets_pos = pos + static_cast<std::size_t>(count) * hash_width;
  const std::size_t segment_pos = offsets_pos + static_cast<std::size_t>(count) * offset_width;
  auto segment = slice(segment_pos, segment_size);
  if (!segment) return fail(Error::protocol("OSON field-name segment runs past the end of the image"));

  names_.reserve(names_.size() + static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto offset = read_uint(offsets_pos + static_cast<std::size_t>(i) * offset_width, offset_width);
    if (!offset) return fail(std::move(offset.error()));
    const ByteView seg = *segment;
    // The length prefix must fit before seg[at] and seg[at + 1] are read. This also keeps the
    // subtraction in the next length check from going below zero.
    if (*offset > seg.size() || length_width > seg.size() - *offset) {
      return fail(Error::protocol("OSON field name lies outside its segment"));
    }
    const auto at = static_cast<std::size_t>(*offset);
    const std::size_t length = length_width == 1 ? seg[at] : (std::size_t{seg[at]} << 8) | seg[at + 1];
    if (length > seg.size() - at - length_width) {
      return fail(Error::protocol("OSON field name lies outside its segment"));
    }
    names_.push_back(utf8_lossy(seg.subspan(at + length_width, length)));
  }
  // Advances by the declared segment size, not by the end of the last name, since names may be
  // stored in any order or leave gaps.
  pos = segment_pos + static_cast<std::size_t>(segment_size);
  return {};
}

// Every visit costs budget, so a node shared by two parents is paid for twice. The top bit of the
// type byte picks the branch: a container gets the position of its type byte, which is its key in
// on_path_, while a scalar gets the position just after it.
Result<ordered_json> Decoder::decode_node(std::size_t pos, std::size_t depth) {
  if (node_budget_ == 0) return fail(Error::protocol("OSON image refers to more nodes than it holds"));
  --node_budget_;
  auto type = read_uint(pos, 1);
  if (!type) return fail(std::move(type.error()));
  const auto type_byte = static_cast<std::uint8_t>(*type);
  if ((type_byte & oson::kContainer) != 0) return decode_container(pos, type_byte, depth + 1);
  return decode_scalar(pos + 1, type_byte);
}

// Expects pos just past the type byte. Several ranges of type bytes hold the payload length
// themselves and are sorted out before the switch; the remaining types have a fixed size or a
// length prefix.
Result<ordered_json> Decoder::decode_scalar(std::size_t pos, std::uint8_t type) {
  // Reads a length of the given width and returns the bytes behind it: width 2 with 0x01 0x04
  // yields the next 260 bytes.
  auto with_length = [&](std::size_t width) -> Result<ByteView> {
    auto length = read_uint(pos, width);
    if (!length) return fail(std::move(length.error()));
    return slice(pos + width, *length);
  };
  auto text_of = [](Result<ByteView> bytes) -> Result<ordered_json> {
    if (!bytes) return fail(std::move(bytes.error()));
    return utf8_lossy(*bytes);
  };
  auto base64_of = [](Result<ByteView> bytes) -> Result<ordered_json> {
    if (!bytes) return fail(std::move(bytes.error()));
    return base64_encode(*bytes);
  };
  auto number_of = [](Result<ByteView> bytes) -> Result<ordered_json> {
    if (!bytes) return fail(std::move(bytes.error()));
    return number_node(*bytes);
  };
  auto date_of = [](Result<ByteView> bytes, bool with_fraction) -> Result<ordered_json> {
    if (!bytes) return fail(std::move(bytes.error()));
    return date_time_text(*bytes, with_fraction);
  };

  if (type == 0x00) return ordered_json("");
  // The type byte is the length here, so 0x05 means five bytes of text follow.
  if (type <= 0x1F) return text_of(slice(pos, type));
  // The low four bits hold the length less one: 0x21 takes two bytes and 0x62 takes three.
  if ((type >= 0x20 && type <= 0x2F) || (type >= 0x60 && type <= 0x6F)) return number_of(slice(pos, (type & 0x0F) + 1));
  // In this range the low four bits are the length itself, so 0x43 and 0x53 both take three bytes.
  if (type >= 0x40 && type <= 0x5F) return number_of(slice(pos, type & 0x0F));
  switch (type) {
    case oson::kNull:
      return ordered_json(nullptr);
    case oson::kTrue:
      return ordered_json(true);
    case oson::kFalse:
      return ordered_json(false);
    case oson::kString8:
      return text_of(with_length(1));
    case oson::kNumber8:
      return number_of(with_length(1));
    case oson::kDouble: {
      auto bytes = slice(pos, 8);
      if (!bytes) return fail(std::move(bytes.error()));
      return finite_or_null(decode_binary_double(*bytes));
    }
    case oson::kString16:
      return text_of(with_length(2));
    case oson::kString32:
      return text_of(with_length(4));
    case oson::kTimestamp:
      return date_of(slice(pos, 11), true);
    case oson::kBinary16:
      return base64_of(with_length(2));
    case oson::kBinary32:
      return base64_of(with_length(4));
    case oson::kDate:
      return date_of(slice(pos, 7), false);
    case oson::kIntervalYm:
    case oson::kIntervalDs:
      return fail(Error::protocol("Interval types not supported in JSON"));
    case oson::kExtended: {
      auto subtype = read_uint(pos, 1);
      if (!subtype) return fail(std::move(subtype.error()));
      if (*subtype != oson::kExtendedVector) {
        return fail(Error::protocol(fmt::format("Unsupported extended OSON type: 0x{:02x}", *subtype)));
      }
      // A vector inside JSON: its image is passed over.
      auto length = read_uint(pos + 1, 4);
      // The four-byte length follows the subtype. A vector cut short still fails, and a complete
      // one shows up as an empty array.
      if (!length) return fail(std::move(length.error()));
      if (auto skipped = slice(pos + 5, *length); !skipped) return fail(std::move(skipped.error()));
      return ordered_json::array();
    }
    case oson::kTimestampTz: {
      // Takes all 13 bytes so that a missing zone is an error, although only the first 11 are
      // rendered.
      auto bytes = slice(pos, 13);
      if (!bytes) return fail(std::move(bytes.error()));
      return date_time_text(*bytes, true);
    }
    case oson::kTimestamp7:
      return date_of(slice(pos, 7), false);
    case oson::kId:
      return base64_of(with_length(1));
    case oson::kFloat: {
      auto bytes = slice(pos, 4);
      if (!bytes) return fail(std::move(bytes.error()));
      return finite_or_null(decode_binary_float(*bytes));
    }
    default:
      return fail(Error::protocol(fmt::format("Unsupported OSON node type: 0x{:02x}", type)));
  }
}

// Finds the child count, the field ids and the child offsets, checks that the lists fit, then
// decodes the children in order. The caller must have read the type byte at pos, which is what
// makes indexing on_path_ with it valid.
Result<ordered_json> Decoder::decode_container(std::size_t pos, std::uint8_t type, std::size_t depth) {
  // The root container has depth 1, so exactly kOsonMaxDepth nested levels pass. The limit also
  // bounds the recursion on the call stack.
  if (depth > kOsonMaxDepth) {
    return fail(Error::protocol(fmt::format("OSON nesting deeper than {} levels", kOsonMaxDepth)));
  }
  // Only enclosing containers are marked, so siblings may share a node while a cycle is refused.
  if (on_path_[pos] != 0) return fail(Error::protocol("OSON node refers to itself or to an enclosing node"));

  const bool is_array = (type & oson::kArray) != 0;
  const std::size_t offset_width = (type & oson::kOffsets4) != 0 ? 4 : 2;
  std::size_t p = pos + 1;
  std::uint64_t count = 0;
  std::size_t ids_pos = 0;
  auto count_width = [](std::uint8_t bits) -> std::size_t {
    // Zero stands for the shared-ids pattern, which has no count of its own.
    return bits == 0 ? 1 : bits == oson::kCount2 ? 2 : bits == oson::kCount4 ? 4 : 0;
  };
  if ((type & oson::kCountMask) == oson::kSharedFieldIds) {
    // Another object node supplies the count and the field ids.
    auto shared = read_uint(p, offset_width);
    if (!shared) return fail(std::move(shared.error()));
    p += offset_width;
    // Counts from the tree start even when child offsets are relative.
    const std::size_t ref = tree_start_ + static_cast<std::size_t>(*shared);
    auto ref_type = read_uint(ref, 1);
    if (!ref_type) return fail(std::move(ref_type.error()));
    const std::size_t width = count_width(static_cast<std::uint8_t>(*ref_type & oson::kCountMask));
    if (width > 0) {
      auto n = read_uint(ref + 1, width);
      if (!n) return fail(std::move(n.error()));
      count = *n;
    }
    // The ids sit right behind the other node's type byte and count; this node's own offsets start
    // at p.
    ids_pos = ref + 1 + width;
  } else {
    const std::size_t width = count_width(type & oson::kCountMask);
    auto n = read_uint(p, width);
    if (!n) return fail(std::move(n.error()));
    count = *n;
    p += width;
    ids_pos = p;
    if (!is_array) {
      // Bounding the count first keeps the multiplication by the id width from overflowing.
      if (count > image_.size()) return fail(end_of_data());
      p += static_cast<std::size_t>(count) * id_width_;
    }
  }
  // The id and offset lists must lie inside the image before the count is trusted.
  if (count > image_.size() || !slice(p, count * offset_width)) return fail(end_of_data());
  if (!is_array && !slice(ids_pos, count * id_width_)) return fail(end_of_data());

  ordered_json result = is_array ? ordered_json::array() : ordered_json::object();
  // Looking a name up in an insertion-ordered object is linear; large objects
  // keep their own index so that decoding stays linear in the member count.
  constexpr std::uint64_t kIndexedObject = 16;
  std::unordered_map<std::string, std::size_t> member_index;
  // Set before the children are visited, so that a descendant pointing back here is caught.
  on_path_[pos] = 1;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Dereferenced without a check because the whole list was found to lie inside the image above;
    // the id read below relies on the same.
    const auto offset = static_cast<std::uint32_t>(*read_uint(p + i * offset_width, offset_width));
    const std::uint32_t relative = relative_ ? static_cast<std::uint32_t>(pos - tree_start_) : 0;
    // With the tree at 20 and a container at 50, a relative offset of 10 gives 20 + (10 + 30) =
    // 60. The sum wraps at 32 bits, so 0xFFFFFFFC acts as -4 and reaches 46, ahead of the
    // container.
    const std::size_t child = tree_start_ + static_cast<std::uint32_t>(offset + relative);
    auto value = decode_node(child, depth);
    if (!value) return fail(std::move(value.error()));
    if (is_array) {
      result.push_back(std::move(*value));
      continue;
    }
    const std::uint64_t id = *read_uint(ids_pos + i * id_width_, id_width_);
    // An id outside the dictionary doesn't fail the decode; id 0, for example, yields the name
    // "field_0".
    std::string name = id >= 1 && id <= names_.size() ? names_[id - 1] : fmt::format("field_{}", id);
    if (count <= kIndexedObject) {
      // A repeated name overwrites the value but keeps its first place; the indexed path below has
      // to behave the same.
      result[name] = std::move(*value);
      continue;
    }
    auto& members = result.get_ref<ordered_json::object_t&>();
    // members.size() is the slot a new name is about to take. For a, b, a the third call finds
    // slot 0 and adds nothing.
    const auto [slot, added] = member_index.try_emplace(name, members.size());
    if (added) {
      members.emplace_back(std::move(name), std::move(*value));
    } else {
      (members.begin() + static_cast<std::ptrdiff_t>(slot->second))->second =
          std::move(*value);  // keeps its first place
    }
  }
  // Unmarked so that another parent may refer to this node later. Error returns skip this, which
  // does no harm as they end the whole decode.
  on_path_[pos] = 0;
  return result;
}

}  // namespace

Result<ordered_json> OsonDecoder::decode(ByteView image) { return Decoder(image).run(); }

}  // namespace tidewire
