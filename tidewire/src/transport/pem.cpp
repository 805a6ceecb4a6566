/*
 * Extracts PEM blocks from a text and decodes their base64 bodies. parse_pem() goes from a begin
 * line to the end line with the same label and hands what lies between to decode_base64(), keeping
 * the block only if that succeeds.
 */
#include "transport/pem.hpp"

#include <openssl/evp.h>

namespace tidewire::detail {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

bool decode_base64(std::string_view body, Bytes& out) {
  std::string compact;
  compact.reserve(body.size());
  for (char c : body) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact.push_back(c);
  }
  if (compact.empty() || compact.size() % 4 != 0) return false;
  out.assign(compact.size() / 4 * 3, 0);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                static_cast<int>(compact.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the padding as data.
  std::size_t length = static_cast<std::size_t>(n);
  // Four characters count as three bytes, so "TWE=" reports 3 and one is taken off for its "=",
  // leaving 2.
  if (compact.ends_with("=="))
    length -= 2;
  else if (compact.ends_with("="))
    length -= 1;
  out.resize(length);
  return true;
}

}  // namespace

std::vector<PemBlock> parse_pem(std::string_view text) {
  std::vector<PemBlock> blocks;
  std::size_t pos = 0;
  while ((pos = text.find(kBegin, pos)) != std::string_view::npos) {
    const std::size_t label_start = pos + kBegin.size();
    const std::size_t label_end = text.find(kDashes, label_start);
    if (label_end == std::string_view::npos) break;
    const std::string_view label = text.substr(label_start, label_end - label_start);
    const std::string end_line = std::string(kEnd) + std::string(label) + std::string(kDashes);
    const std::size_t body_start = label_end + kDashes.size();
    const std::size_t end = text.find(end_line, body_start);
    if (end == std::string_view::npos) break;
    PemBlock block{std::string(label), {}};
    // A line break in the label means the dashes were found on a later line, so this was no proper
    // begin line.
    if (label.find('\n') == std::string_view::npos &&
        decode_base64(text.substr(body_start, end - body_start), block.der)) {
      blocks.push_back(std::move(block));
    }
    // Moves past the block even if it did not decode, so the search goes on with the next one.
    pos = end + end_line.size();
  }
  return blocks;
}

}  // namespace tidewire::detail
