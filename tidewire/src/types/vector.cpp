/*
 * Converts vectors between their binary image and the OracleVector variant of dense and sparse
 * forms. An image has a fixed header with flags, element format and dimension count, an optional
 * norm, and then the values; a sparse image puts a count and the indices in front of them.
 * decode_vector checks the header, works out where the data starts from the flags and leaves the
 * elements to decode_vector_values. encode_vector checks the counts, then writes the header, any
 * indices and the values in that same order. BINARY packs eight dimensions into a byte, so byte
 * counts and dimension counts differ there.
 */
#include "tidewire/types/vector.hpp"

#include <fmt/format.h>

#include <limits>

#include "big_endian.hpp"
#include "tidewire/buffer/write_buffer.hpp"
#include "tidewire/types/binary.hpp"

namespace tidewire {
namespace {

constexpr std::uint8_t kMagic = 0xDB;
// One byte more than the header without a norm, so a bare nine-byte header is refused.
constexpr std::size_t kMinImage = 10;
// Magic, version, two flag bytes, format and four dimension bytes: 1 + 1 + 2 + 1 + 4.
constexpr std::size_t kBaseHeader = 9;
// The base header plus the eight norm bytes.
constexpr std::size_t kNormHeader = 17;
constexpr std::uint16_t kFlagNorm = 0x0002;
constexpr std::uint16_t kFlagNormAlt = 0x0010;
constexpr std::uint16_t kFlagSparse = 0x0020;
// The number of stored entries is a 16-bit field.
constexpr std::size_t kMaxSparseValues = 0xFFFF;

template <typename T, typename Decode>
Result<VectorData> read_values(ByteView bytes, std::uint64_t count, std::size_t width, const char* truncated,
                               Decode decode) {
  // Dividing the size instead of multiplying the count cannot overflow. It also runs before
  // reserve, so a large count in a short image fails without a large allocation. Bytes beyond the
  // last value are ignored.
  if (count > bytes.size() / width) return fail(Error::protocol(truncated));
  std::vector<T> values;
  values.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) values.push_back(decode(bytes.subspan(i * width, width)));
  return VectorData(std::move(values));
}

// Values a vector's data stands for: for BINARY, eight dimensions per byte.
std::uint64_t value_count(const VectorData& data) {
  return std::visit(
      [](const auto& values) -> std::uint64_t {
        using T = typename std::decay_t<decltype(values)>::value_type;
        // Three bytes of BINARY data stand for 24 dimensions.
        return std::is_same_v<T, std::uint8_t> ? values.size() * 8ULL : values.size();
      },
      data);
}

// Writes the values without count or format; write_header must have announced both. The signed
// eight-bit values go out as their raw byte and are cast back on decoding.
void write_values(WriteBuffer& out, const VectorData& data) {
  std::visit(
      [&out](const auto& values) {
        using T = typename std::decay_t<decltype(values)>::value_type;
        for (T v : values) {
          if constexpr (std::is_same_v<T, float>) {
            (void)out.write_bytes(encode_binary_float(v));
          } else if constexpr (std::is_same_v<T, double>) {
            (void)out.write_bytes(encode_binary_double(v));
          } else {
            (void)out.write_u8(static_cast<std::uint8_t>(v));
          }
        }
      },
      data);
}

// The norm bytes are written whatever the flags say, so flags must contain one of the two norm
// bits. Without it decode_vector would take the zeros for the first values.
void write_header(WriteBuffer& out, std::uint8_t version, std::uint16_t flags, VectorFormat format,
                  std::uint32_t dimensions) {
  (void)out.write_u8(kMagic);
  (void)out.write_u8(version);
  (void)out.write_u16_be(flags);
  (void)out.write_u8(static_cast<std::uint8_t>(format));
  (void)out.write_u32_be(dimensions);
  (void)out.write_zeros(8);  // norm, left for the server to compute
}

}  // namespace

// Depends on the order of the alternatives in VectorData: float, double, signed byte, then packed
// bits.
VectorFormat vector_format(const VectorData& data) noexcept {
  switch (data.index()) {
    case 0:
      return VectorFormat::Float32;
    case 1:
      return VectorFormat::Float64;
    case 2:
      return VectorFormat::Int8;
    default:
      return VectorFormat::Binary;
  }
}

// count is in dimensions, also for BINARY, where 1024 dimensions are read from 128 bytes. The
// caller passes only the value bytes, with header and indices already cut off.
Result<VectorData> decode_vector_values(ByteView bytes, std::uint32_t count, std::uint8_t format) {
  switch (static_cast<VectorFormat>(format)) {
    case VectorFormat::Float32:
      return read_values<float>(bytes, count, 4, "Vector FLOAT32 data truncated", decode_binary_float);
    case VectorFormat::Float64:
      return read_values<double>(bytes, count, 8, "Vector FLOAT64 data truncated", decode_binary_double);
    case VectorFormat::Int8:
      return read_values<std::int8_t>(bytes, count, 1, "Vector INT8 data truncated",
                                      [](ByteView b) { return static_cast<std::int8_t>(b[0]); });
    case VectorFormat::Binary:
      return read_values<std::uint8_t>(bytes, count / 8, 1, "Vector BINARY data truncated",
                                       [](ByteView b) { return b[0]; });
  }
  return fail(Error::protocol(fmt::format("Unsupported vector format: {}", format)));
}

Result<OracleVector> decode_vector(ByteView image) {
  if (image.size() < kMinImage) return fail(Error::protocol("Vector data too short"));
  if (image[0] != kMagic) {
    return fail(Error::protocol(fmt::format("Invalid vector magic byte: 0x{:02X}, expected 0xDB", image[0])));
  }
  const std::uint8_t version = image[1];
  if (version > 2) return fail(Error::protocol(fmt::format("Unsupported vector version: {}", version)));
  const std::uint8_t format = image[4];
  // Checked here so that a bad format is reported before any length error.
  if (format < 2 || format > 5) return fail(Error::protocol(fmt::format("Unsupported vector format: {}", format)));
  const auto flags = static_cast<std::uint16_t>((image[2] << 8) | image[3]);
  const std::uint32_t dimensions = read_be32(image.subspan(5, 4));
  // Either norm bit moves the data from byte 9 to byte 17. The norm itself is not read.
  const std::size_t header = (flags & (kFlagNorm | kFlagNormAlt)) != 0 ? kNormHeader : kBaseHeader;
  // An image that announces a norm but is too short to hold it.
  if (image.size() < header) return fail(Error::protocol("Vector data too short"));

  if ((flags & kFlagSparse) != 0) {
    if (image.size() < header + 2) return fail(Error::protocol("Sparse vector data too short"));
    const std::size_t stored = (std::size_t{image[header]} << 8) | image[header + 1];
    const ByteView rest = image.subspan(header + 2);
    // This check guards both the index loop and the subspan at 4 * stored. With two FLOAT32
    // entries, rest holds 8 bytes of indices and then 8 bytes of values.
    if (rest.size() / 4 < stored) return fail(Error::protocol("Sparse vector indices truncated"));
    SparseVector sparse;
    sparse.num_dimensions = dimensions;
    sparse.indices.reserve(stored);
    for (std::size_t i = 0; i < stored; ++i) sparse.indices.push_back(read_be32(rest.subspan(4 * i, 4)));
    // For a sparse image the number of values is the stored count; dimensions gives only the
    // logical size.
    auto values = decode_vector_values(rest.subspan(4 * stored), static_cast<std::uint32_t>(stored), format);
    if (!values) return fail(std::move(values.error()));
    sparse.values = std::move(*values);
    return OracleVector(std::move(sparse));
  }
  auto values = decode_vector_values(image.subspan(header), dimensions, format);
  if (!values) return fail(std::move(values.error()));
  // GCC 12 at -O2 takes the other alternative of the moved variant for one that is destroyed (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  return OracleVector(std::in_place_index<0>, std::move(*values));
#pragma GCC diagnostic pop
}

Result<Bytes> encode_vector(const OracleVector& vector) {
  WriteBuffer out = WriteBuffer::with_capacity(256);
  if (const auto* sparse = std::get_if<SparseVector>(&vector)) {
    if (sparse->indices.size() > kMaxSparseValues) {
      return fail(
          Error::protocol(fmt::format("Sparse vector has {} values; at most 65535 fit", sparse->indices.size())));
    }
    // The image carries one count for both lists, so they have to agree. BINARY values count as
    // eight per byte here too.
    if (value_count(sparse->values) != sparse->indices.size()) {
      return fail(Error::protocol(fmt::format("Sparse vector has {} indices but {} values", sparse->indices.size(),
                                              value_count(sparse->values))));
    }
    // 0x0032 joins the sparse bit 0x0020 with both norm bits.
    write_header(out, 2, 0x0032, vector_format(sparse->values), sparse->num_dimensions);
    (void)out.write_u16_be(static_cast<std::uint16_t>(sparse->indices.size()));
    for (std::uint32_t index : sparse->indices) (void)out.write_u32_be(index);
    write_values(out, sparse->values);
    return std::move(out).into_bytes();
  }
  const auto& dense = std::get<DenseVector>(vector);
  const std::uint64_t dimensions = value_count(dense);
  // Reached sooner than the byte size suggests for BINARY: 536870912 bytes are already 4294967296
  // dimensions, one too many.
  if (dimensions > std::numeric_limits<std::uint32_t>::max()) {
    return fail(Error::protocol(fmt::format("Vector has {} dimensions; at most 4294967295 fit", dimensions)));
  }
  const bool binary = vector_format(dense) == VectorFormat::Binary;
  // Dense BINARY uses version 1 and only the 0x0010 norm bit; the other dense formats use version
  // 0 and both bits. Three FLOAT32 values take 17 + 12 = 29 bytes.
  write_header(out, binary ? 1 : 0, binary ? 0x0010 : 0x0012, vector_format(dense),
               static_cast<std::uint32_t>(dimensions));
  write_values(out, dense);
  return std::move(out).into_bytes();
}

}  // namespace tidewire
