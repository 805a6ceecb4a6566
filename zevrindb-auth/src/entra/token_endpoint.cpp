#include "entra/token_endpoint.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>

#include "zevrindb/aws/http.hpp"
#include "zevrindb/core/blocking_pool.hpp"

namespace zevrindb::auth::entra_detail {

WipingBuffer::~WipingBuffer() {
  if (data_) OPENSSL_cleanse(data_.get(), capacity_);
}

void WipingBuffer::append(std::string_view bytes) {
  if (bytes.size() > capacity_ - size_) {
    const std::size_t wanted = std::max({size_ + bytes.size(), capacity_ * 2, std::size_t{256}});
    auto grown = std::make_unique<char[]>(wanted);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    if (data_) OPENSSL_cleanse(data_.get(), capacity_);
    data_ = std::move(grown);
    capacity_ = wanted;
  }
  if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

namespace {

constexpr std::string_view kUnexpectedAnswer = "Microsoft sign-in service returned an unexpected response";

struct Exchange {
  std::expected<aws::HttpResponse, aws::AwsError> answer;
  WipingBuffer body;
};

}  // namespace

boost::asio::awaitable<std::expected<TokenResponse, TokenRefusal>> request_token(
    std::shared_ptr<aws::HttpTransport> http, std::string url, std::shared_ptr<WipingBuffer> form) {
  auto send = [http = std::move(http), url = std::move(url), form = std::move(form)]() {
    aws::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    // Sized once, so the form is never copied by a reallocation; wiped below.
    request.body.reserve(form->view().size());
    request.body.assign(form->view());
    auto exchange = std::make_shared<Exchange>();
    exchange->answer = http->send(request, [&body = exchange->body](std::string_view bytes) { body.append(bytes); });
    OPENSSL_cleanse(request.body.data(), request.body.size());
    return exchange;
  };
  const std::shared_ptr<Exchange> exchange = co_await core::run_blocking(std::move(send));
  if (!exchange->answer) {
    const aws::AwsError& failure = exchange->answer.error();
    // A success status whose body broke off is an unusable answer, not a lost service.
    if (failure.kind == aws::AwsErrorKind::Body)
      co_return std::unexpected(TokenRefusal{std::string(kUnexpectedAnswer)});
    co_return std::unexpected(TokenRefusal{"could not reach the Microsoft sign-in service: " + failure.message});
  }
  const long status = exchange->answer->status;
  if (status < 200 || status > 299) {
    co_return std::unexpected(TokenRefusal{sanitize_entra_error(parse_token_error(exchange->body.view())), true});
  }
  auto token = parse_token_response(exchange->body.view());
  if (!token) co_return std::unexpected(TokenRefusal{std::string(kUnexpectedAnswer)});
  co_return std::move(*token);
}

}  // namespace zevrindb::auth::entra_detail
