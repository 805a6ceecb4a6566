#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "tidewire/bytes.hpp"
#include "tidewire/error.hpp"

namespace tidewire {

// Value formats of a VECTOR image.
enum class VectorFormat : std::uint8_t { Float32 = 2, Float64 = 3, Int8 = 4, Binary = 5 };

// The values of a vector; a `Binary` byte holds eight dimensions.
using VectorData =
    std::variant<std::vector<float>, std::vector<double>, std::vector<std::int8_t>, std::vector<std::uint8_t>>;

VectorFormat vector_format(const VectorData& data) noexcept;

struct SparseVector {
  std::uint32_t num_dimensions = 0;
  std::vector<std::uint32_t> indices;
  VectorData values;  // one value per index

  bool operator==(const SparseVector&) const = default;
};

// Dense (a value per dimension) or sparse.
using DenseVector = VectorData;
using OracleVector = std::variant<DenseVector, SparseVector>;

Result<OracleVector> decode_vector(ByteView image);
// `count` values of `format` from the front of `bytes` (for BINARY, count / 8 bytes).
Result<VectorData> decode_vector_values(ByteView bytes, std::uint32_t count, std::uint8_t format);
// Fails (`Protocol`) only for what the image cannot hold: more than 65535 sparse
// values, index and value counts that disagree, or more than 2^32 - 1 dimensions.
Result<Bytes> encode_vector(const OracleVector& vector);

}  // namespace tidewire
