/*
 * Encodes a JSON value as an OSON image in three passes: gather and number the distinct member
 * names, write the value tree using those numbers, then assemble header, dictionary and tree. The
 * header comes last in time though first in the image, because its flags and field widths depend
 * on the finished sizes. The numbering must match the order in which the names are written out,
 * since a reader derives ids from position alone. Nesting that is too deep, names that are too
 * long and unsupported value kinds end the encoding with an error.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "oson_format.hpp"
#include "tidewire/types/number.hpp"
#include "tidewire/types/oson.hpp"

namespace tidewire {
namespace {

using nlohmann::ordered_json;

// The first size that two bytes can't express; 65535 still fits.
constexpr std::size_t kTwoByteLimit = 65536;

Error too_deep() {
  return Error::data_conversion(
      fmt::format("JSON nested deeper than {} levels cannot be encoded as OSON", kOsonMaxDepth));
}

// Appends big-endian integers to a plain byte vector; the tree is patched in
// place (offset slots), which a write buffer does not allow.
void put(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Overwrites four bytes that must already exist; it doesn't grow the vector.
void patch_u32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The field-name dictionary: names of up to 255 bytes in the short list, longer
// ones in the long list (version 3); ids run through both in that order.
struct Dictionary {
  std::vector<std::string> short_names;
  std::vector<std::string> long_names;
  // Doubles as the set of names already seen while they are collected; the values are final once
  // build_dictionary returns.
  std::unordered_map<std::string, std::uint32_t> ids;
  std::size_t id_width = 1;

  std::size_t size() const { return short_names.size() + long_names.size(); }
};

// Walks the value depth first and adds each distinct name to seen once. The root has depth 0, so
// kOsonMaxDepth levels of containers pass, the same number the decoder accepts.
Status collect_names(const ordered_json& value, std::size_t depth, std::vector<std::string>& seen,
                     std::unordered_map<std::string, std::uint32_t>& index) {
  if (!value.is_structured()) return {};
  if (depth >= kOsonMaxDepth) return fail(too_deep());
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (name.size() > oson::kMaxLongName) {
        return fail(Error::data_conversion(
            fmt::format("JSON member name of {} bytes is too long for OSON (at most 65535)", name.size())));
      }
      // The 0 is a placeholder until sorting has settled the ids; emplace reports whether the name
      // is new.
      if (index.emplace(name, 0).second) seen.push_back(name);
      if (auto s = collect_names(member, depth + 1, seen, index); !s) return s;
    }
  } else {
    for (const auto& element : value) {
      if (auto s = collect_names(element, depth + 1, seen, index); !s) return s;
    }
  }
  return {};
}

Result<Dictionary> build_dictionary(const ordered_json& root) {
  Dictionary dict;
  std::vector<std::string> seen;
  if (auto s = collect_names(root, 0, seen, dict.ids); !s) return fail(std::move(s.error()));
  for (auto& name : seen) (name.size() <= oson::kMaxShortName ? dict.short_names : dict.long_names).push_back(name);
  // Sorted by hash id, then by length; equal keys keep their first-seen order.
  auto by_hash = [](std::uint32_t mask) {
    return [mask](const std::string& a, const std::string& b) {
      const auto ha = oson::name_hash(a) & mask;
      const auto hb = oson::name_hash(b) & mask;
      return ha != hb ? ha < hb : a.size() < b.size();
    };
  };
  // The masks must equal those given to name_segment, or the hash ids would be written out of
  // order.
  std::stable_sort(dict.short_names.begin(), dict.short_names.end(), by_hash(0xFF));
  std::stable_sort(dict.long_names.begin(), dict.long_names.end(), by_hash(0xFFFF));
  // Ids start at 1 and run on into the long names: two short names and one long one get 1, 2 and
  // 3.
  std::uint32_t next = 1;
  for (const auto& name : dict.short_names) dict.ids[name] = next++;
  for (const auto& name : dict.long_names) dict.ids[name] = next++;
  // More than 255 names need wider field ids.
  dict.id_width = dict.size() <= 0xFF ? 1 : dict.size() <= 0xFFFF ? 2 : 4;
  return dict;
}

// Keeps a reference to the dictionary, which must outlive the writer and hold every member name of
// the value being written.
class TreeWriter {
 public:
  explicit TreeWriter(const Dictionary& dict) : dict_(dict) {}

  Status write(const ordered_json& value, std::size_t depth);
  Bytes take() && { return std::move(tree_); }

 private:
  Status write_number(const ordered_json& value);
  void write_text(const std::string& text);
  Status write_children(const ordered_json& container, std::size_t slots_at, std::size_t depth);

  const Dictionary& dict_;
  Bytes tree_;
};

// Appends one node and, for a container, everything below it. A failure leaves a partly written
// tree, which the caller has to drop.
Status TreeWriter::write(const ordered_json& value, std::size_t depth) {
  if (tree_.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(Error::data_conversion("JSON value too large for an OSON image"));
  }
  switch (value.type()) {
    case ordered_json::value_t::null:
      tree_.push_back(oson::kNull);
      return {};
    case ordered_json::value_t::boolean:
      tree_.push_back(value.get<bool>() ? oson::kTrue : oson::kFalse);
      return {};
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float:
      return write_number(value);
    case ordered_json::value_t::string:
      write_text(value.get_ref<const std::string&>());
      return {};
    case ordered_json::value_t::binary:
      return fail(Error::data_conversion("JSON binary values cannot be encoded as OSON"));
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
    case ordered_json::value_t::discarded:
      break;
  }
  if (!value.is_structured()) return fail(Error::data_conversion("Discarded JSON value cannot be encoded as OSON"));
  if (depth >= kOsonMaxDepth) return fail(too_deep());

  const std::size_t count = value.size();
  // Both bases set kContainer and kOffsets4, and 0xE0 adds kArray. Their count bits are zero,
  // meaning a one-byte count, so the wider cases only have to or in a flag.
  const std::uint8_t base = value.is_array() ? 0xE0 : 0xA4;
  if (count < 0x100) {
    tree_.push_back(base);
    put(tree_, count, 1);
  } else if (count < 0x10000) {
    tree_.push_back(base | oson::kCount2);
    put(tree_, count, 2);
  } else {
    tree_.push_back(base | oson::kCount4);
    put(tree_, count, 4);
  }
  if (value.is_object()) {
    // Ids go out in member order, the order in which write_children fills the slots, so the id and
    // offset at the same index belong together.
    for (const auto& [name, member] : value.items()) put(tree_, dict_.ids.at(name), dict_.id_width);
  }
  const std::size_t slots_at = tree_.size();
  // The slots are reserved before any child is written, because a child's position is known only
  // once its earlier siblings are complete.
  tree_.resize(tree_.size() + 4 * count);
  return write_children(value, slots_at, depth);
}

// For a root object with one member and one-byte ids, the type, count and id fill bytes 0 to 2,
// the slot bytes 3 to 6, and the child starts at 7, so the slot receives 7. Slots are tracked by
// index because writing a child may reallocate the tree.
Status TreeWriter::write_children(const ordered_json& container, std::size_t slots_at, std::size_t depth) {
  std::size_t slot = slots_at;
  for (const auto& child : container) {
    // Offsets count from the start of the tree. If the size no longer fits 32 bits, the write()
    // below fails at once, so a truncated offset can't reach an image.
    patch_u32(tree_, slot, static_cast<std::uint32_t>(tree_.size()));
    slot += 4;
    if (auto s = write(child, depth + 1); !s) return s;
  }
  return {};
}

Status TreeWriter::write_number(const ordered_json& value) {
  // Doubles go through the JSON writer's text, which may carry an exponent.
  auto number = encode_oracle_number(value.dump());
  if (!number) return fail(std::move(number.error()));
  tree_.push_back(oson::kNumber8);
  tree_.push_back(static_cast<std::uint8_t>(number->size()));
  tree_.insert(tree_.end(), number->begin(), number->end());
  return {};
}

// Picks the narrowest length prefix by byte count: 255 bytes still use kString8, 256 need
// kString16.
void TreeWriter::write_text(const std::string& text) {
  if (text.size() < 0x100) {
    tree_.push_back(oson::kString8);
    put(tree_, text.size(), 1);
  } else if (text.size() < 0x10000) {
    tree_.push_back(oson::kString16);
    put(tree_, text.size(), 2);
  } else {
    tree_.push_back(oson::kString32);
    put(tree_, text.size(), 4);
  }
  tree_.insert(tree_.end(), text.begin(), text.end());
}

// Offsets are kept as plain numbers since their width in the image depends on the final segment
// size.
struct NameSegment {
  Bytes hashes;
  std::vector<std::size_t> offsets;
  Bytes segment;
};

// For the names "a" and "bcd" with one-byte lengths, the offsets are 0 and 2 and the segment is 6
// bytes long.
NameSegment name_segment(const std::vector<std::string>& names, std::size_t length_width, std::uint32_t hash_mask,
                         std::size_t hash_width) {
  NameSegment out;
  for (const auto& name : names) {
    put(out.hashes, oson::name_hash(name) & hash_mask, hash_width);
    out.offsets.push_back(out.segment.size());
    put(out.segment, name.size(), length_width);
    out.segment.insert(out.segment.end(), name.begin(), name.end());
  }
  return out;
}

}  // namespace

Result<Bytes> OsonEncoder::encode(const ordered_json& value) {
  auto dict = build_dictionary(value);
  if (!dict) return fail(std::move(dict.error()));
  TreeWriter writer(*dict);
  if (auto s = writer.write(value, 0); !s) return fail(std::move(s.error()));
  const Bytes tree = std::move(writer).take();
  // write() checks the size only on entering a node, so the last node may still push the tree past
  // the limit.
  if (tree.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(Error::data_conversion("JSON value too large for an OSON image"));
  }
  const bool wide_tree = tree.size() >= kTwoByteLimit;
  const std::size_t tree_size_width = wide_tree ? 4 : 2;

  Bytes image;
  image.reserve(tree.size() + 64);
  image.insert(image.end(), std::begin(oson::kMagic), std::end(oson::kMagic));
  const bool long_names = !dict->long_names.empty();
  image.push_back(long_names ? oson::kVersionLongNames : oson::kVersion);

  // A scalar has no member names, so the dictionary fields are left out and the tree follows its
  // size directly.
  if (!value.is_structured()) {
    put(image, oson::kScalarRoot | oson::kInlineLeaf | (wide_tree ? oson::kTreeSize4 : 0), 2);
    put(image, tree.size(), tree_size_width);
    image.insert(image.end(), tree.begin(), tree.end());
    return image;
  }

  const NameSegment short_names = name_segment(dict->short_names, 1, 0xFF, 1);
  const NameSegment long_segment = name_segment(dict->long_names, 2, 0xFFFF, 2);
  // The same width serves the segment size in the header and each offset into it, so it is chosen
  // from the segment size.
  const bool wide_names = short_names.segment.size() >= kTwoByteLimit;
  const std::size_t name_offset_width = wide_names ? 4 : 2;
  const std::size_t long_offset_width = long_segment.segment.size() >= kTwoByteLimit ? 4 : 2;
  std::uint16_t flags = oson::kContainerRootAlt | oson::kContainerRoot | oson::kInlineLeaf;
  if (wide_names) flags |= oson::kNameOffsets4;
  if (wide_tree) flags |= oson::kTreeSize4;
  // A one-byte id width has no flag; it is what a reader assumes when neither bit is set.
  if (dict->id_width == 2) flags |= oson::kFieldIds2;
  if (dict->id_width == 4) flags |= oson::kFieldIds4;

  put(image, flags, 2);
  // From here on the order of the writes must mirror read_dictionary in the decoder.
  put(image, dict->short_names.size(), dict->id_width);
  put(image, short_names.segment.size(), name_offset_width);
  if (long_names) {
    // This flag marks the narrow case, the reverse of kNameOffsets4, which marks the wide one.
    put(image, long_offset_width == 2 ? oson::kLongNameOffsets2 : 0, 2);
    put(image, dict->long_names.size(), 4);
    put(image, long_segment.segment.size(), 4);
  }
  put(image, tree.size(), tree_size_width);
  put(image, 0, 2);  // tiny node count
  image.insert(image.end(), short_names.hashes.begin(), short_names.hashes.end());
  for (std::size_t offset : short_names.offsets) put(image, offset, name_offset_width);
  image.insert(image.end(), short_names.segment.begin(), short_names.segment.end());
  if (long_names) {
    image.insert(image.end(), long_segment.hashes.begin(), long_segment.hashes.end());
    for (std::size_t offset : long_segment.offsets) put(image, offset, long_offset_width);
    image.insert(image.end(), long_segment.segment.begin(), long_segment.segment.end());
  }
  // Offsets inside the tree count from its own start, so it can be appended unchanged whatever the
  // dictionary's size.
  image.insert(image.end(), tree.begin(), tree.end());
  return image;
}

}  // namespace tidewire
