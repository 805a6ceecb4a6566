#pragma once

// Properties of the AI client's text handling that every input must keep,
// shared by the libFuzzer targets and the unit test that replays their corpus.
// Each check returns an empty string, or what went wrong.

#include <cstddef>
#include <string>
#include <string_view>

#include "zevrindb/ai/reasoning_filter.hpp"
#include "zevrindb/core/net/url.hpp"

namespace zevrindb::fuzz {

// The first byte picks the model and where the text is cut; the rest is the
// reply. For a model without hints the releases never depend on the chunking,
// and a reply without "<" comes out unchanged; a reasoning model never
// releases more than it was given.
inline std::string check_reasoning_filter(std::string_view input) {
  if (input.empty()) return {};
  const auto control = static_cast<unsigned char>(input[0]);
  const std::string_view reply = input.substr(1);
  const std::size_t step = 1 + (control >> 1) % 17;
  const auto run = [&](std::string_view model, std::size_t piece) {
    auto filter = ai::ReasoningFilter::for_model(model);
    std::string out;
    for (std::size_t pos = 0; pos < reply.size(); pos += piece) out += filter.push(reply.substr(pos, piece));
    return out + filter.finish();
  };
  const std::string_view model = (control & 1) != 0 ? "deepseek-r1" : "gpt-6-luna";
  const std::string whole = run(model, reply.size() + 1);
  if (whole.size() > reply.size() + 11) return "released more than the reply and one opening tag";
  if ((control & 1) == 0) {
    if (run(model, step) != whole) return "chunking changed what a plain model released";
    if (reply.find('<') == std::string_view::npos && whole != reply) return "text without tags was changed";
  }
  return {};
}

// The URL reader: whatever it reads, the URL written again with its
// normalised host reads back to the same scheme, host and port, and a host is
// never empty and holds no character a request line could be split at.
inline std::string check_url_reader(std::string_view input) {
  const auto url = core::net::read_url(input);
  if (!url) return {};
  if (url->host) {
    if (url->host->empty()) return "empty host";
    for (char c : *url->host) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '?' || c == '#' || c == '@') {
        return "host holds a separator";
      }
    }
  }
  const auto again = core::net::read_url(url->href());
  if (!again) return "the written URL does not read back";
  if (again->scheme != url->scheme || again->host != url->host || again->port != url->port) {
    return "the written URL reads back differently";
  }
  return {};
}

}  // namespace zevrindb::fuzz
