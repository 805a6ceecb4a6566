/*
 * Reads column descriptions and column values out of a MessageReader and turns them into typed
 * values. read_type_info runs first for a column and leaves in its ColumnDecoder the width,
 * precision, scale, code page and chunking flag that later reads depend on. The four functions at
 * the end wrap their destination in a small policy struct and share decode_value, which picks the
 * framing by type and passes the bytes on to the fixed-width or text decoding. Lengths taken from
 * the stream are checked before the bytes are interpreted, and a bad one ends in fail_malformed.
 * Values carry no column marker, so they must be read in column order, each one consumed whole.
 */
#include "types.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "text.hpp"

namespace tds::detail {
namespace {

// The two highest 64-bit lengths are markers, not sizes, so read_plp tests for them before it
// compares a length with kMaxValueBytes.
constexpr std::uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFULL;
constexpr std::uint64_t kPlpUnknownLength = 0xFFFFFFFFFFFFFFFEULL;
constexpr std::uint64_t kNanosPerDay = 86'400'000'000'000ULL;
// Upper bound of 1 MiB on the room set aside before the first chunk: a value announcing 500 MiB
// still starts with 1 MiB.
constexpr std::uint64_t kPlpReserve = 1ULL << 20;

bool is_char_type(TypeId t) { return t == TypeId::BigVarChar || t == TypeId::BigChar || t == TypeId::Text; }
// Xml counts as Unicode here, so its bytes get the same even-length check and UTF-16 conversion as
// nvarchar text.
bool is_unicode_type(TypeId t) {
  return t == TypeId::NVarChar || t == TypeId::NChar || t == TypeId::NText || t == TypeId::Xml;
}

// Width of a time of day counted in units of 10^-scale seconds. A day at scale 2 has 8,640,000
// units, which fit 3 bytes; at scale 4 it has 864,000,000, which fit 4; at scale 7 it has
// 864,000,000,000, which need 5.
std::size_t time_bytes(std::uint8_t scale) { return scale <= 2 ? 3 : scale <= 4 ? 4 : 5; }

// Indexed by 9 - scale to turn time units into nanoseconds: at scale 7 a unit is kPow10[2] = 100
// ns.
constexpr std::uint64_t kPow10[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// 1900-01-01 counted from 0001-01-01, the base of datetime and smalldatetime.
constexpr std::int32_t kDays0001To1900 = 693595;

// A little-endian integer of a width known here, which compiles to one load.
template <std::size_t N>
std::uint64_t le_at(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < N; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Consumes exactly five bytes. The code page matters for the single-byte character types alone;
// Unicode columns carry a collation too, which must still be read to reach the next field.
void read_collation(MessageReader& in, ColumnDecoder& d) {
  const auto c = in.bytes(5);
  std::array<std::uint8_t, 5> copy{};
  std::memcpy(copy.data(), c.data(), 5);
  d.codepage = codepage_of_collation(copy);
}

// Where a decoded value goes: appended to a row being built, or over the value
// a reused row held in that column (whose text or bytes keep their room).
struct AppendValue {
  static constexpr bool kInlineFixed = false;
  std::vector<Value>& values;
  // T alone selects the variant alternative, so the casts at the callers decide the stored type:
  // without them an Int2 would be stored as the 64-bit unsigned result of le_at.
  template <class T>
  void put(T v) {
    values.emplace_back(std::in_place_type<T>, std::move(v));
  }
  // A default-made Value holds its first alternative, monostate, which stands for null.
  void null() { values.emplace_back(); }
  template <class Fill>
  void text(Fill fill) {
    // The string is made inside the vector and filled there, so no finished text has to be moved
    // in.
    fill(*std::get_if<std::string>(&values.emplace_back(std::in_place_type<std::string>)));
  }
  void bytes(std::span<const std::uint8_t> b) { values.emplace_back(std::in_place_type<Bytes>, b.begin(), b.end()); }
};

// Used for a fresh Value as well as for a slot kept from the previous row.
struct OverwriteValue {
  static constexpr bool kInlineFixed = false;
  Value& slot;
  // A column's values mostly keep one type from row to row: then the slot is
  // assigned without destroying and remaking it.
  template <class T>
  void put(T v) {
    if (auto* same = std::get_if<T>(&slot)) {
      *same = std::move(v);
    } else {
      slot.emplace<T>(std::move(v));
    }
  }
  void null() { slot.emplace<std::monostate>(); }
  template <class Fill>
  void text(Fill fill) {
    auto* t = std::get_if<std::string>(&slot);
    // The string handed over may still hold the previous row's text, so the fill has to replace
    // the contents, not append to them.
    fill(t != nullptr ? *t : slot.emplace<std::string>());
  }
  void bytes(std::span<const std::uint8_t> b) {
    auto* held = std::get_if<Bytes>(&slot);
    (held != nullptr ? *held : slot.emplace<Bytes>()).assign(b.begin(), b.end());
  }
};

// Straight to a caller's sink, which copies what it keeps; texts are decoded
// into one buffer whose room every text of the response reuses.
struct SinkValue {
  // One call per value is the sink's own: the decoding around it is inlined.
  static constexpr bool kInlineFixed = true;
  // Both references are borrowed for the length of one sink_value call.
  ValueSink& sink;
  std::string& text_room;
  template <class T>
  void put(const T& v) {
    sink.put(v);
  }
  // Preferred over the template for Bytes, so chunked binary values reach the sink through the
  // same call as binary values read as a span.
  void put(const Bytes& v) { sink.bytes(v); }
  void null() { sink.null(); }
  template <class Fill>
  void text(Fill fill) {
    // After the sink returns, the buffer's contents mean nothing: the next text overwrites them or
    // the swap below drops them.
    fill(text_room);
    sink.text(text_room);
    // The decoder outlives the response on an idle client: a long text's room is not kept for the next.
    if (text_room.capacity() > kKeptTextRoom) [[unlikely]]
      std::string().swap(text_room);
  }
  void bytes(std::span<const std::uint8_t> b) { sink.bytes(b); }
  static constexpr std::size_t kKeptTextRoom = std::size_t{64} << 10;
};

// Being noreturn, it lets the callers go on as if the length were proven, with no return after the
// call.
[[noreturn]] void impossible_length(TypeId type, std::size_t n) {
  fail_malformed("a value of type {:#04x} has an impossible length of {} bytes", static_cast<int>(type), n);
}

// Values whose bytes are already in hand, shared by plain columns and sql_variant.
template <class Out>
[[gnu::always_inline]] inline void decode_fixed_inline(TypeId type, std::span<const std::uint8_t> b, std::uint8_t scale,
                                                       std::uint8_t precision, Out& out) {
  const std::size_t n = b.size();
  const std::uint8_t* p = b.data();
  // Each case settles n before it reads through p, because le_at and memcpy take their widths on
  // faith. For the types ending in N the width picks the form: an IntN of 2 bytes becomes an
  // int16_t, one of 8 an int64_t.
  switch (type) {
    case TypeId::Bit:
    case TypeId::BitN:
      if (n != 1) impossible_length(type, n);
      return out.put(p[0] != 0);
    case TypeId::Int1:
      if (n != 1) impossible_length(type, n);
      return out.put(p[0]);
    case TypeId::Int2:
      if (n != 2) impossible_length(type, n);
      return out.put(static_cast<std::int16_t>(le_at<2>(p)));
    case TypeId::Int4:
      if (n != 4) impossible_length(type, n);
      return out.put(static_cast<std::int32_t>(le_at<4>(p)));
    case TypeId::Int8:
      if (n != 8) impossible_length(type, n);
      return out.put(static_cast<std::int64_t>(le_at<8>(p)));
    case TypeId::IntN:
      switch (n) {
        case 1:
          return out.put(p[0]);
        case 2:
          return out.put(static_cast<std::int16_t>(le_at<2>(p)));
        case 4:
          return out.put(static_cast<std::int32_t>(le_at<4>(p)));
        case 8:
          return out.put(static_cast<std::int64_t>(le_at<8>(p)));
        default:
          impossible_length(type, n);
      }
    case TypeId::Flt4:
    case TypeId::Flt8:
    case TypeId::FltN: {
      // FltN may be 4 or 8 bytes wide, while Flt4 and Flt8 accept just their own width; the two
      // type tests refuse a Flt8 of 4 bytes and a Flt4 of 8.
      if (n == 4 && type != TypeId::Flt8) {
        const auto v32 = static_cast<std::uint32_t>(le_at<4>(p));
        float f;
        std::memcpy(&f, &v32, 4);
        return out.put(f);
      }
      if (n != 8 || type == TypeId::Flt4) impossible_length(type, n);
      const std::uint64_t bits = le_at<8>(p);
      double d;
      std::memcpy(&d, &bits, 8);
      return out.put(d);
    }
    case TypeId::Money:
    case TypeId::Money4:
    case TypeId::MoneyN: {
      // The integer counts ten-thousandths, so 12345 stands for 1.2345. The sign is kept by going
      // through int32_t before widening.
      if (n == 4 && type != TypeId::Money) return out.put(Money{static_cast<std::int32_t>(le_at<4>(p))});
      if (n != 8 || type == TypeId::Money4) impossible_length(type, n);
      // High half first, then the low half.
      const auto high = static_cast<std::int32_t>(le_at<4>(p));
      const auto low = static_cast<std::uint32_t>(le_at<4>(p + 4));
      // The high half is sign-extended and the low half must stay unsigned, or its top bit would
      // spread over the high half. High -1 with low 0xFFFFFFFF gives -1, which is -0.0001.
      return out.put(
          Money{static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::int64_t>(high)) << 32) | low)});
    }
    case TypeId::DateTim4:
    case TypeId::DateTime:
    case TypeId::DateTimeN: {
      if (n == 4 && type != TypeId::DateTime) {
        // The 4-byte form holds unsigned days since 1900-01-01 and then minutes, at most 1439.
        const auto days = static_cast<std::uint16_t>(le_at<2>(p));
        const auto minutes = static_cast<std::uint16_t>(le_at<2>(p + 2));
        if (minutes >= 1440) fail_malformed("a smalldatetime holds {} minutes past midnight", minutes);
        return out.put(DateTime{Date{kDays0001To1900 + days}, Time{minutes * 60'000'000'000ULL}});
      }
      if (n != 8 || type == TypeId::DateTim4) impossible_length(type, n);
      const auto days = static_cast<std::int32_t>(le_at<4>(p));
      const auto ticks = static_cast<std::uint32_t>(le_at<4>(p + 4));
      // A day has 300 * 86400 = 25,920,000 ticks. The day limits are 1753-01-01 (693595 - 53690 =
      // 639905) and 9999-12-31 (693595 + 2958463 = 3652058).
      if (ticks >= 300u * 86400u || days < -53690 || days > 2958463) {
        fail_malformed("a datetime value is out of range");
      }
      // Ticks are 1/300 s; round to whole milliseconds as the server's own text form does.
      const std::uint64_t ms = (static_cast<std::uint64_t>(ticks) * 10 + 1) / 3;
      return out.put(DateTime{Date{kDays0001To1900 + days}, Time{ms * 1'000'000ULL}});
    }
    case TypeId::Guid: {
      if (n != 16) impossible_length(type, n);
      Guid g;
      std::memcpy(g.bytes.data(), p, 16);
      return out.put(g);
    }
    case TypeId::DecimalN:
    case TypeId::NumericN: {
      // One sign byte and 1 to 16 magnitude bytes; the upper limit also keeps the copy below
      // within the two words.
      if (n < 2 || n > 17) fail_malformed("a decimal value has an impossible length of {} bytes", n);
      Decimal d;
      // A sign byte of 0 means negative; other values mean positive.
      d.negative = p[0] == 0;
      d.precision = precision;
      d.scale = scale;
      // Up to 16 little-endian magnitude bytes after the sign, read in two halves.
      std::uint64_t words[2] = {0, 0};
      // The bytes not sent stay zero: with n = 5 four bytes land in the low word and the high word
      // remains 0.
      std::memcpy(words, p + 1, n - 1);
      if constexpr (std::endian::native == std::endian::big) {
        words[0] = std::byteswap(words[0]);
        words[1] = std::byteswap(words[1]);
      }
      d.magnitude = (static_cast<unsigned __int128>(words[1]) << 64) | words[0];
      return out.put(d);
    }
    case TypeId::DateN: {
      if (n != 3) impossible_length(type, n);
      const auto days = static_cast<std::int32_t>(le_at<3>(p));
      // Three unsigned bytes reach 16,777,215, so just the upper end needs a test; 3652058 is
      // 9999-12-31.
      if (days > 3652058) fail_malformed("a date value is out of range");
      return out.put(Date{days});
    }
    case TypeId::TimeN:
    case TypeId::DateTime2N:
    case TypeId::DateTimeOffsetN: {
      if (scale > 7) fail_malformed("a time scale of {} is out of range", scale);
      const std::size_t tb = time_bytes(scale);
      // The time comes first, then 3 bytes of date, then 2 of offset. A DateTimeOffsetN at scale 7
      // takes 5 + 3 + 2 = 10 bytes.
      const std::size_t expected = tb + (type == TypeId::TimeN ? 0 : 3) + (type == TypeId::DateTimeOffsetN ? 2 : 0);
      if (n != expected) impossible_length(type, n);
      const std::uint64_t units = tb == 3 ? le_at<3>(p) : tb == 4 ? le_at<4>(p) : le_at<5>(p);
      // No overflow is possible: the largest product is at scale 0, below 2^24 * 10^9, or about
      // 1.7 * 10^16.
      const std::uint64_t ns = units * kPow10[9 - scale];
      if (ns >= kNanosPerDay) fail_malformed("a time value lies beyond midnight");
      if (type == TypeId::TimeN) return out.put(Time{ns});
      const auto days = static_cast<std::int32_t>(le_at<3>(p + tb));
      if (days > 3652058) fail_malformed("a date value is out of range");
      const DateTime dt{Date{days}, Time{ns}};
      if (type == TypeId::DateTime2N) return out.put(dt);
      // Signed minutes. The date and time before it are in UTC and are stored that way;
      // DateTimeOffset::local applies the offset later.
      const auto offset = static_cast<std::int16_t>(le_at<2>(p + tb + 3));
      if (offset < -1440 || offset > 1440) fail_malformed("a time zone offset of {} minutes is out of range", offset);
      return out.put(DateTimeOffset{dt, offset});
    }
    default:
      fail_malformed("a value of type {:#04x} cannot be decoded", static_cast<int>(type));
  }
}

// An ordinary function around the inlined body, so that the variant paths and the policies with
// kInlineFixed false share one copy per Out type.
template <class Out>
void decode_fixed(TypeId type, std::span<const std::uint8_t> b, std::uint8_t scale, std::uint8_t precision, Out& out) {
  decode_fixed_inline(type, b, scale, precision, out);
}

// A column's fixed-width value, inlined where its policy asks for it.
template <class Out>
[[gnu::always_inline]] inline void column_fixed(TypeId type, std::span<const std::uint8_t> b, std::uint8_t scale,
                                                std::uint8_t precision, Out& out) {
  if constexpr (Out::kInlineFixed) {
    decode_fixed_inline(type, b, scale, precision, out);
  } else {
    decode_fixed(type, b, scale, precision, out);
  }
}

// Reads a value sent in chunks: a 64-bit total, then chunks that each follow their own 32-bit
// length, up to a length of 0. Ten bytes may arrive as 6, 4, 0. A null has neither chunks nor the
// closing 0.
std::vector<std::uint8_t> read_plp(MessageReader& in, bool& is_null) {
  const std::uint64_t total = in.u64();
  is_null = total == kPlpNull;
  std::vector<std::uint8_t> out;
  if (is_null) return out;
  if (total != kPlpUnknownLength && total > kMaxValueBytes) {
    fail_malformed("a value announces {} bytes, more than this client accepts", total);
  }
  // The announced length is the server's word only: room grows with the chunks that really arrive.
  if (total != kPlpUnknownLength) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, kPlpReserve)));
  for (;;) {
    // The closing 0 must be consumed even once the announced total is reached, because the next
    // value starts right behind it.
    const std::uint32_t chunk = in.u32();
    if (chunk == 0) break;
    // Tested before the chunk is read or stored. With a total of 10 and 8 bytes held, a chunk of 3
    // is refused. The sum is 64 bits wide and cannot wrap.
    if (out.size() + chunk > kMaxValueBytes || (total != kPlpUnknownLength && out.size() + chunk > total)) {
      fail_malformed("the chunks of a value overrun its announced length");
    }
    const auto b = in.bytes(chunk);
    out.insert(out.end(), b.begin(), b.end());
  }
  // Catches the opposite case, an end marker that arrives too early.
  if (total != kPlpUnknownLength && out.size() != total) {
    fail_malformed("a value ended after {} of its announced {} bytes", out.size(), total);
  }
  return out;
}

// Routes bytes by type: UTF-16, code page text, or unchanged for the binary types that reach the
// last line. The lambdas borrow b and run inside out.text, so the bytes have to live just until
// this call returns.
template <class Out>
void text_value(TypeId type, std::span<const std::uint8_t> b, std::uint32_t codepage, Out& out) {
  if (is_unicode_type(type)) {
    if (b.size() % 2 != 0) fail_malformed("UTF-16 text with an odd number of bytes");
    return out.text([b](std::string& t) { utf16le_to_utf8(b, t); });
  }
  if (is_char_type(type)) return out.text([b, codepage](std::string& t) { codepage_to_utf8(codepage, b, t); });
  out.bytes(b);
}

// Reads a value that brings its own type: a 32-bit total, the base type, the number of property
// bytes, the properties, then the data. The data has no length of its own; it is what the total
// leaves.
template <class Out>
void read_variant(MessageReader& in, Out& out) {
  const std::uint32_t total = in.u32();
  if (total == 0) return out.null();
  // At least 2 bytes are needed for the base type and property count read below.
  if (total < 2 || total > 8016 + 16) fail_malformed("a sql_variant value has an impossible length of {}", total);
  const auto all = in.bytes(total);
  const auto base = static_cast<TypeId>(all[0]);
  const std::size_t props = all[1];
  // Keeps both subspans within the value. A total of 9 with 7 properties passes and leaves empty
  // data, which is an empty text and not a null.
  if (2 + props > total) fail_malformed("the properties of a sql_variant overrun the value");
  const auto p = all.subspan(2, props);
  const auto data = all.subspan(2 + props);
  switch (base) {
    case TypeId::BigVarChar:
    case TypeId::BigChar:
    case TypeId::NVarChar:
    case TypeId::NChar: {
      // The first five property bytes are the collation; the other two are not used.
      if (props != 7) fail_malformed("a character sql_variant has {} property bytes", props);
      std::array<std::uint8_t, 5> coll{};
      std::memcpy(coll.data(), p.data(), 5);
      return text_value(base, data, codepage_of_collation(coll), out);
    }
    case TypeId::BigVarBinary:
    case TypeId::BigBinary:
      return out.bytes(data);
    case TypeId::DecimalN:
    case TypeId::NumericN:
      if (props != 2) fail_malformed("a decimal sql_variant has {} property bytes", props);
      // The properties hold precision first and scale second, while decode_fixed takes scale
      // first, hence p[1] before p[0].
      return decode_fixed(base, data, p[1], p[0], out);
    case TypeId::TimeN:
    case TypeId::DateTime2N:
    case TypeId::DateTimeOffsetN:
      if (props != 1) fail_malformed("a time sql_variant has {} property bytes", props);
      return decode_fixed(base, data, p[0], 0, out);
    default:
      // The remaining base types need no scale or precision. Types that decode_fixed does not know
      // are refused there.
      return decode_fixed(base, data, 0, 0, out);
  }
}

// One column's value from the stream into `out`.
template <class Out>
[[gnu::always_inline]] inline void decode_value(MessageReader& in, const ColumnDecoder& d, Out& out) {
  // Each path either calls out exactly once or fails, which is what keeps an appended row at one
  // element per column.
  switch (d.type) {
    case TypeId::Null:
      return out.null();
    case TypeId::Int1:
    case TypeId::Bit:
    case TypeId::Int2:
    case TypeId::Int4:
    case TypeId::DateTim4:
    case TypeId::Flt4:
    case TypeId::Money4:
    case TypeId::Money:
    case TypeId::DateTime:
    case TypeId::Flt8:
    case TypeId::Int8:
      // These types have no length in front of the value and so no way to be null; the width is
      // the one read_type_info set.
      return column_fixed(d.type, in.bytes(d.length), d.scale, d.precision, out);
    case TypeId::Guid:
    case TypeId::IntN:
    case TypeId::BitN:
    case TypeId::FltN:
    case TypeId::MoneyN:
    case TypeId::DateTimeN:
    case TypeId::DecimalN:
    case TypeId::NumericN:
    case TypeId::DateN:
    case TypeId::TimeN:
    case TypeId::DateTime2N:
    case TypeId::DateTimeOffsetN: {
      const std::uint8_t n = in.u8();
      // A length of 0 is the null of these types. Otherwise the value's own length, not the
      // declared one, selects the form, and the type's case checks it.
      if (n == 0) return out.null();
      return column_fixed(d.type, in.bytes(n), d.scale, d.precision, out);
    }
    case TypeId::Variant:
      return read_variant(in, out);
    case TypeId::Text:
    case TypeId::NText:
    case TypeId::Image: {
      const std::uint8_t ptr = in.u8();
      if (ptr == 0) return out.null();
      // Has to be passed over to reach the length: a 16-byte pointer means 24 bytes skipped.
      in.skip(ptr + 8u);  // text pointer and timestamp
      const std::uint32_t n = in.u32();
      if (n > kMaxValueBytes) fail_malformed("a value announces {} bytes, more than this client accepts", n);
      return text_value(d.type, in.bytes(n), d.codepage, out);
    }
    default:
      break;
  }
  // Decided by the descriptor and not by the type alone, since varchar, nvarchar and varbinary
  // come in a chunked and a plain form.
  if (d.plp) {
    bool is_null = false;
    std::vector<std::uint8_t> data = read_plp(in, is_null);
    if (is_null) return out.null();
    // Binary data can take over the vector without a copy, whereas text still has to be converted.
    if (d.type == TypeId::Udt || d.type == TypeId::BigVarBinary) return out.put(Bytes(std::move(data)));
    return text_value(d.type, data, d.codepage, out);
  }
  const std::uint16_t n = in.u16();
  // The null marker must be tested before the declared length, which it would exceed. A length of
  // 0 is an empty value, not a null.
  if (n == 0xFFFF) return out.null();
  if (n > d.length) fail_malformed("a value of {} bytes exceeds its column's declared {}", n, d.length);
  return text_value(d.type, in.bytes(n), d.codepage, out);
}

}  // namespace

// Expects a newly made ColumnDecoder: fields that a type does not use keep their defaults, and plp
// is set to true here but never back to false. Names without a use are still read, since the next
// descriptor begins after them.
void read_type_info(MessageReader& in, Column& column, ColumnDecoder& d) {
  d.type = static_cast<TypeId>(in.u8());
  column.type = d.type;
  switch (d.type) {
    case TypeId::Null:
      d.length = 0;
      break;
    case TypeId::Int1:
    case TypeId::Bit:
      d.length = 1;
      break;
    case TypeId::Int2:
      d.length = 2;
      break;
    case TypeId::Int4:
    case TypeId::DateTim4:
    case TypeId::Flt4:
    case TypeId::Money4:
      d.length = 4;
      break;
    case TypeId::Money:
    case TypeId::DateTime:
    case TypeId::Flt8:
    case TypeId::Int8:
      d.length = 8;
      break;
    case TypeId::Guid:
    case TypeId::IntN:
    case TypeId::BitN:
    case TypeId::FltN:
    case TypeId::MoneyN:
    case TypeId::DateTimeN: {
      d.length = in.u8();
      // Restricts the declared width to those decode_fixed_inline can handle: 16 for Guid, 1 for
      // BitN, 1, 2, 4 or 8 for IntN, and 4 or 8 for the rest.
      const bool ok = d.type == TypeId::Guid   ? d.length == 16
                      : d.type == TypeId::IntN ? (d.length == 1 || d.length == 2 || d.length == 4 || d.length == 8)
                      : d.type == TypeId::BitN ? d.length == 1
                                               : (d.length == 4 || d.length == 8);
      if (!ok)
        fail_malformed("column type {:#04x} declares an impossible length of {}", static_cast<int>(d.type), d.length);
      break;
    }
    case TypeId::DecimalN:
    case TypeId::NumericN:
      d.length = in.u8();
      d.precision = in.u8();
      d.scale = in.u8();
      if (d.length < 2 || d.length > 17 || d.precision < 1 || d.precision > 38 || d.scale > d.precision) {
        fail_malformed("a decimal column declares length {}, precision {}, scale {}", d.length, d.precision, d.scale);
      }
      break;
    case TypeId::DateN:
      d.length = 3;
      break;
    case TypeId::TimeN:
    case TypeId::DateTime2N:
    case TypeId::DateTimeOffsetN:
      // The descriptor holds a scale and no length, so length stays 0 and the width comes with
      // each value. The limit of 7 keeps the index into kPow10 in range.
      d.scale = in.u8();
      if (d.scale > 7) fail_malformed("a time column declares scale {}", d.scale);
      break;
    case TypeId::BigVarBinary:
    case TypeId::BigBinary:
    case TypeId::BigVarChar:
    case TypeId::BigChar:
    case TypeId::NVarChar:
    case TypeId::NChar:
      d.length = in.u16();
      // The collation directly follows the length and must be read before the MAX test ends the
      // case; binary types have none.
      if (d.type == TypeId::BigVarChar || d.type == TypeId::BigChar || d.type == TypeId::NVarChar ||
          d.type == TypeId::NChar) {
        read_collation(in, d);
      }
      // 0xFFFF marks a MAX column, whose values come in chunks. Fixed-length types cannot have it.
      if (d.length == 0xFFFF) {
        if (d.type == TypeId::BigBinary || d.type == TypeId::BigChar || d.type == TypeId::NChar) {
          fail_malformed("a fixed-length column declares the MAX length");
        }
        d.plp = true;
      } else if (d.length > 8000) {
        fail_malformed("a column declares {} bytes, more than 8000", d.length);
      }
      break;
    case TypeId::Text:
    case TypeId::NText:
    case TypeId::Image: {
      d.length = in.u32();
      if (d.type != TypeId::Image) read_collation(in, d);
      // The table name comes as a count of parts and then the parts, which are read and dropped.
      const std::uint8_t parts = in.u8();
      for (std::uint8_t i = 0; i < parts; ++i) in.us_varchar();
      break;
    }
    case TypeId::Variant:
      d.length = in.u32();
      break;
    case TypeId::Xml:
      // A non-zero flag announces three names, the last with a 16-bit length, which are not kept.
      if (in.u8() != 0) {
        in.b_varchar();
        in.b_varchar();
        in.us_varchar();
      }
      d.plp = true;
      d.length = 0xFFFF;
      break;
    case TypeId::Udt:
      d.length = in.u16();
      in.b_varchar();
      in.b_varchar();
      // The third of four names is the one the public column keeps.
      column.udt_type_name = in.b_varchar();
      in.us_varchar();
      d.plp = true;
      break;
    default:
      fail_malformed("unknown column data type {:#04x}", static_cast<int>(d.type));
  }
  // Copied after the switch, so the public column shows the final figures, including the widths
  // set here and not sent.
  column.declared_length = d.length;
  column.precision = d.precision;
  column.scale = d.scale;
}

// Starts from a null Value, so the policy's emplace branches do the work.
Value read_value(MessageReader& in, const ColumnDecoder& d) {
  Value v;
  OverwriteValue out{v};
  decode_value(in, d, out);
  return v;
}

void read_value_into(MessageReader& in, const ColumnDecoder& d, Value& slot) {
  OverwriteValue out{slot};
  decode_value(in, d, out);
}

// Adds one element per call, so calling it in column order makes indexes match columns.
void append_value(MessageReader& in, const ColumnDecoder& d, std::vector<Value>& values) {
  AppendValue out{values};
  decode_value(in, d, out);
}

// The caller keeps text_room between calls so that its room can serve again; the sink must copy a
// text it wants to keep.
void sink_value(MessageReader& in, const ColumnDecoder& d, ValueSink& sink, std::string& text_room) {
  SinkValue out{sink, text_room};
  decode_value(in, d, out);
}

}  // namespace tds::detail
