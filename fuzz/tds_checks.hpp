#pragma once

// Properties of the tds client's decoders of server bytes: the token stream of
// a response and a column's type info with its values. Any bytes decode to
// items or to the client's own error, never to a crash or another exception,
// and packet boundaries change nothing: the same bytes cut into packets of
// other sizes decode to the same items and the same verdict.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "interrupt.hpp"
#include "tds_kept_values.hpp"
#include "packet.hpp"
#include "response.hpp"
#include "transport.hpp"
#include "types.hpp"

namespace zevrindb::fuzz {

// Decoders read at most this much; what lies beyond is not looked at.
inline constexpr std::size_t kTdsInputLimit = 60000;

struct TdsOutcome {
  std::vector<std::string> items;
  std::string verdict;  // "ok", "error" (the client's own), or what else went wrong

  bool operator==(const TdsOutcome&) const = default;
};

struct DescribeTdsValue {
  std::string operator()(std::monostate) const { return "null"; }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(std::uint8_t v) const { return fmt::format("u8 {}", v); }
  std::string operator()(std::int16_t v) const { return fmt::format("i16 {}", v); }
  std::string operator()(std::int32_t v) const { return fmt::format("i32 {}", v); }
  std::string operator()(std::int64_t v) const { return fmt::format("i64 {}", v); }
  std::string operator()(float v) const { return fmt::format("f32 {}", v); }
  std::string operator()(double v) const { return fmt::format("f64 {}", v); }
  std::string operator()(const tds::Bytes& v) const { return fmt::format("bytes {:02x}", fmt::join(v, "")); }
  std::string operator()(const std::string& v) const { return "text " + v; }
  // Decimals, money, dates, times and GUIDs print through their own text forms.
  template <typename T>
  std::string operator()(const T& v) const {
    return "value " + v.to_string();
  }
};

inline std::string describe_value(const tds::Value& value) { return std::visit(DescribeTdsValue{}, value); }

inline std::string describe_column(const tds::Column& c) {
  return fmt::format("column '{}' type {:#04x} length {} precision {} scale {} nullable {} udt '{}'", c.name,
                     static_cast<unsigned>(c.type), c.declared_length, c.precision, c.scale, c.nullable,
                     c.udt_type_name);
}

// Serves `payload` as one reply message cut into packets of `chunk` bytes and
// hands `read` a reader over it, as the client reads a server's answer.
template <typename Read>
TdsOutcome decode_in_packets(std::string_view payload, std::size_t chunk, Read read) {
  TdsOutcome out;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {{}, "no socket pair"};
  std::string wire;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(chunk, payload.size() - at);
    const bool last = at + n == payload.size();
    const std::size_t length = n + 8;
    wire += static_cast<char>(tds::detail::kReply);
    wire += static_cast<char>(last ? 0x01 : 0x00);
    wire += static_cast<char>(length >> 8);
    wire += static_cast<char>(length & 0xFF);
    wire.append(4, '\0');
    wire.append(payload.substr(at, n));
    at += n;
  } while (at < payload.size());
  for (std::size_t sent = 0; sent < wire.size();) {
    const ssize_t n = ::send(fds[1], wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);  // the reader sees the end of the stream after the message
  {
    tds::detail::Transport transport(fds[0], std::make_shared<tds::Interrupter::State>());
    tds::detail::PacketChannel channel(transport);
    tds::detail::MessageReader reader(channel);
    try {
      reader.begin(tds::detail::kReply);
      read(reader, out.items);
      out.verdict = "ok";
    } catch (const tds::detail::Failure& failure) {
      out.verdict = failure.error.display().empty() ? "an error without text" : "error";
    } catch (const std::exception& e) {
      out.verdict = std::string("threw ") + e.what();
    }
  }
  return out;
}

// "" when decoding `payload` keeps the properties whatever the packet size,
// else what broke.
template <typename Read>
std::string check_split_invariance(std::string_view payload, Read read) {
  payload = payload.substr(0, kTdsInputLimit);
  const TdsOutcome whole = decode_in_packets(payload, 32000, read);
  if (whole.verdict != "ok" && whole.verdict != "error") return "decoding " + whole.verdict;
  // Small packets only for small inputs, so that the socket pair holds all of
  // them.
  struct Split {
    std::size_t chunk;
    std::size_t up_to;
  };
  for (const Split s : {Split{1, 512}, Split{7, 8192}, Split{509, kTdsInputLimit}}) {
    if (payload.size() > s.up_to || payload.size() <= s.chunk) continue;
    const std::size_t chunk = s.chunk;
    const TdsOutcome split = decode_in_packets(payload, chunk, read);
    if (!(split == whole)) {
      return fmt::format("packets of {} bytes decode differently: {} items ({}) against {} items ({})", chunk,
                         split.items.size(), split.verdict, whole.items.size(), whole.verdict);
    }
  }
  return "";
}

inline void describe_row(const tds::Row& row, std::vector<std::string>& items) {
  if (row.size() != row.columns().size()) throw std::logic_error("a row's values do not match its columns");
  for (std::size_t i = 0; i < row.size(); ++i) items.push_back(describe_value(row.value(i)));
}

inline void describe_end(const tds::detail::ResponseDecoder& decoder, const tds::detail::SessionState& session,
                         std::vector<std::string>& items) {
  items.push_back(fmt::format("affected {} database '{}' packet size {} ack {}", decoder.rows_affected(),
                              session.info.database, session.info.packet_size, decoder.login_acknowledged()));
}

// The token stream of one response, read to its final DONE as the client
// reads it: with each row returned, with every row decoded over the last, and
// with each row's values given to a sink, which must all read the same.
inline std::string check_tds_response(std::string_view payload) {
  const auto returned = [](tds::detail::MessageReader& reader, std::vector<std::string>& items) {
    tds::detail::SessionState session;
    tds::detail::ResponseDecoder decoder(reader, session);
    while (auto item = decoder.next()) {
      if (const auto* columns = std::get_if<std::shared_ptr<const std::vector<tds::Column>>>(&*item)) {
        for (const tds::Column& c : **columns) items.push_back(describe_column(c));
        continue;
      }
      describe_row(std::get<tds::Row>(*item), items);
    }
    describe_end(decoder, session, items);
  };
  const auto in_place = [](tds::detail::MessageReader& reader, std::vector<std::string>& items) {
    tds::detail::SessionState session;
    tds::detail::ResponseDecoder decoder(reader, session);
    tds::Row row;
    for (;;) {
      const tds::StreamStep step = decoder.next_into(row);
      if (step == tds::StreamStep::End) break;
      if (step == tds::StreamStep::Columns) {
        if (row.size() != 0) throw std::logic_error("a new column set kept the last row's values");
        for (const tds::Column& c : row.columns()) items.push_back(describe_column(c));
        continue;
      }
      describe_row(row, items);
    }
    describe_end(decoder, session, items);
  };
  const auto sunk = [](tds::detail::MessageReader& reader, std::vector<std::string>& items) {
    tds::detail::SessionState session;
    tds::detail::ResponseDecoder decoder(reader, session);
    tds_test::KeptValues kept;
    for (;;) {
      kept.values.clear();
      const tds::StreamStep step = decoder.next_to(kept);
      if (step == tds::StreamStep::End) break;
      if (step == tds::StreamStep::Columns) {
        if (!kept.values.empty()) throw std::logic_error("a column set came with values");
        for (const tds::Column& c : *decoder.columns()) items.push_back(describe_column(c));
        continue;
      }
      if (kept.values.size() != decoder.columns()->size()) {
        throw std::logic_error("a row's values do not match its columns");
      }
      for (const tds::Value& v : kept.values) items.push_back(describe_value(v));
    }
    describe_end(decoder, session, items);
  };
  if (std::string broke = check_split_invariance(payload, returned); !broke.empty()) return broke;
  if (std::string broke = check_split_invariance(payload, in_place); !broke.empty()) return "in place: " + broke;
  if (std::string broke = check_split_invariance(payload, sunk); !broke.empty()) return "to a sink: " + broke;
  payload = payload.substr(0, kTdsInputLimit);
  const TdsOutcome a = decode_in_packets(payload, 32000, returned);
  const TdsOutcome b = decode_in_packets(payload, 32000, in_place);
  if (!(a == b)) {
    return fmt::format("rows decoded in place read differently: {} items ({}) against {} items ({})", b.items.size(),
                       b.verdict, a.items.size(), a.verdict);
  }
  const TdsOutcome c = decode_in_packets(payload, 32000, sunk);
  if (!(a == c)) {
    return fmt::format("rows given to a sink read differently: {} items ({}) against {} items ({})", c.items.size(),
                       c.verdict, a.items.size(), a.verdict);
  }
  return "";
}

// One TYPE_INFO (with the table name that text, ntext and image carry), then
// values of that type up to the end of the message.
inline std::string check_tds_type_info(std::string_view payload) {
  return check_split_invariance(payload, [](tds::detail::MessageReader& reader, std::vector<std::string>& items) {
    tds::Column column;
    tds::detail::ColumnDecoder decoder;
    tds::detail::read_type_info(reader, column, decoder);
    items.push_back(describe_column(column));
    for (int i = 0; i < 256 && !reader.at_end(); ++i)
      items.push_back(describe_value(tds::detail::read_value(reader, decoder)));
  });
}

}  // namespace zevrindb::fuzz
