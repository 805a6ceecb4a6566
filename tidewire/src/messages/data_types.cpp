#include "messages/data_types.hpp"

#include <cstdint>

#include "tidewire/buffer/write_buffer.hpp"
#include "tidewire/packet.hpp"

namespace tidewire {
namespace {

constexpr std::uint8_t kDataTypesMessageType = 2;
constexpr std::uint16_t kClientCharset = 873;
constexpr std::uint8_t kEncodingFlags = 3;  // multi-byte and conversion-length encodings

struct DataTypeRow {
  std::uint16_t type;
  std::uint16_t conversion;
  std::uint16_t representation;
};

// Row order matters: the server reads the table as sent.
constexpr std::uint16_t kTypes[] = {
    1,   2,   8,   12,  23,  24,  25,  26,  27,  28,  29,  30,  31,  32,  33,  10,  11,  40,  41,  117, 120, 290, 291,
    292, 293, 294, 298, 299, 300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 315, 316, 317, 318,
    319, 320, 321, 322, 323, 327, 328, 329, 331, 333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345, 346,
    348, 349, 354, 355, 359, 363, 380, 381, 382, 383, 384, 385, 386, 387, 388, 389, 390, 391, 393, 394, 395, 396, 397,
    398, 399, 400, 401, 404, 405, 406, 407, 413, 414, 415, 416, 417, 418, 419, 420, 421, 422, 423, 424, 425, 426, 427,
    429, 430, 431, 432, 433, 449, 450, 454, 455, 456, 457, 458, 459, 460, 461, 462, 463, 466, 467, 468, 469, 470, 471,
    472, 473, 474, 475, 476, 477, 478, 479, 480, 481, 482, 483, 484, 485, 486, 490, 491, 492, 493, 494, 495, 496, 498,
    499, 500, 501, 502, 509, 510, 513, 514, 516, 517, 518, 519, 520, 521, 522, 523, 524, 525, 526, 527, 528, 529, 530,
    531, 532, 533, 534, 535, 536, 537, 538, 539, 540, 541, 542, 543, 560, 565, 572, 573, 574, 575, 576, 578, 563, 564,
    579, 580, 581, 582, 583, 584, 585, 3,   4,   5,   6,   7,   9,   15,  39,  68,  91,  94,  95,  96,  97,  100, 101,
    102, 104, 106, 108, 109, 110, 111, 112, 113, 114, 115, 116, 119, 198, 146, 152, 153, 154, 155, 156, 172, 178, 179,
    180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 195, 196, 197, 208, 231, 232, 233, 241, 252, 590, 591, 592,
    613, 614, 615, 616, 611, 612, 593, 594, 595, 596, 597, 598, 599, 600, 601, 602, 603, 604, 605, 622, 623, 624, 625,
    626, 627, 628, 629, 630, 631, 632, 637, 638, 636, 639, 663, 640, 652, 646, 647, 127, 660, 661, 665,
};
static_assert(std::size(kTypes) == 319);

// Types converted to another type or sent in another representation; every
// other type is itself, representation 1.
constexpr DataTypeRow kExceptions[] = {
    {2, 2, 10},    {12, 12, 10},  {27, 27, 10},  {3, 2, 10},    {4, 2, 10},    {5, 1, 1},     {6, 2, 10},
    {7, 2, 10},    {9, 1, 1},     {15, 1, 1},    {68, 2, 10},   {91, 2, 10},   {94, 1, 1},    {95, 23, 1},
    {97, 96, 1},   {104, 11, 1},  {108, 109, 1}, {110, 111, 1}, {116, 102, 1}, {152, 2, 10},  {153, 2, 10},
    {154, 2, 10},  {155, 1, 1},   {156, 12, 10}, {172, 2, 10},  {184, 12, 10}, {195, 112, 1}, {196, 113, 1},
    {197, 114, 1}, {232, 231, 1}, {241, 109, 1},
};

DataTypeRow row_for(std::uint16_t type) {
  for (const auto& e : kExceptions) {
    if (e.type == type) return e;
  }
  return {type, type, 1};
}

}  // namespace

Result<Bytes> DataTypesMessage::build_request(const Capabilities& caps, bool large_sdu) {
  WriteBuffer buf = WriteBuffer::with_capacity(4096);
  Status s = buf.write_zeros(kPacketHeaderSize);
  if (s) s = buf.write_u16_be(0);
  if (s) s = buf.write_u8(kDataTypesMessageType);
  // Both character-set slots name AL32UTF8, little-endian, whatever was negotiated.
  const std::uint8_t charset_le[4] = {kClientCharset & 0xFF, kClientCharset >> 8, kClientCharset & 0xFF,
                                      kClientCharset >> 8};
  if (s) s = buf.write_bytes(charset_le);
  if (s) s = buf.write_u8(kEncodingFlags);
  if (s) s = buf.write_bytes_with_length(ByteView(caps.compile_caps));
  if (s) s = buf.write_bytes_with_length(ByteView(caps.runtime_caps));
  for (std::uint16_t type : kTypes) {
    const DataTypeRow row = row_for(type);
    for (std::uint16_t v : {row.type, row.conversion, row.representation, std::uint16_t{0}}) {
      if (s) s = buf.write_u16_be(v);
    }
  }
  if (s) s = buf.write_u16_be(0);
  if (!s) return fail(std::move(s.error()));
  Bytes packet = std::move(buf).into_bytes();
  if (auto framed = write_header_over(packet, PacketType::Data, large_sdu); !framed) {
    return fail(std::move(framed.error()));
  }
  return packet;
}

}  // namespace tidewire
