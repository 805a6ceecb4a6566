#pragma once

// The token endpoint as both grants reach it: a form POST whose request and
// answer bodies never leave an unwiped copy behind, and the reading of the
// answer into a token or the text the user sees.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/auth/entra.hpp"

namespace zevrindb::auth::entra_detail {

// Grows by moving into a larger block and wiping the one it leaves, and wipes
// its last block when it goes away: a std::string would leave each outgrown
// block, holding a token or a password, to the allocator as it was.
class WipingBuffer {
 public:
  WipingBuffer() = default;
  WipingBuffer(const WipingBuffer&) = delete;
  WipingBuffer& operator=(const WipingBuffer&) = delete;
  ~WipingBuffer();

  void append(std::string_view bytes);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  std::string_view view() const noexcept { return {data_.get(), size_}; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Appends "name=value" in application/x-www-form-urlencoded form (space as
// "+", all but alphanumerics and "*-._" percent-encoded), after a "&" unless
// `out` is empty.
template <typename Out>
void append_form_pair(Out& out, std::string_view name, std::string_view value) {
  constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [&out, &kHex](std::string_view text) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out.push_back(c);
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
      }
    }
  };
  if (!out.empty()) out.push_back('&');
  encode(name);
  out.push_back('=');
  encode(value);
}

// Why no token came back.
struct TokenRefusal {
  std::string message;    // for the user, after "Authentication failed: "
  bool answered = false;  // the endpoint answered with an error status
};

// POSTs `form` to `url` on the blocking pool. The work owns what it touches,
// so a caller that stops waiting leaves nothing dangling.
boost::asio::awaitable<std::expected<TokenResponse, TokenRefusal>> request_token(
    std::shared_ptr<aws::HttpTransport> http, std::string url, std::shared_ptr<WipingBuffer> form);

}  // namespace zevrindb::auth::entra_detail
