#include "zevrindb/server/http.hpp"

#include "lib/text.hpp"
#include "zevrindb/server/websocket.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace zevrindb::server {
namespace {

bool same_name(std::string_view stored_lower, std::string_view name) {
  return stored_lower.size() == name.size() &&
         std::equal(stored_lower.begin(), stored_lower.end(), name.begin(),
                    [](char a, char b) { return a == static_cast<char>(std::tolower(static_cast<unsigned char>(b))); });
}

constexpr std::pair<std::string_view, Method> kMethods[] = {
    {"GET", Method::Get},       {"HEAD", Method::Head},   {"POST", Method::Post},       {"PUT", Method::Put},
    {"DELETE", Method::Delete}, {"PATCH", Method::Patch}, {"OPTIONS", Method::Options},
};

}  // namespace

Method parse_method(std::string_view text) noexcept {
  for (const auto& [name, method] : kMethods) {
    if (name == text) return method;
  }
  return Method::Other;
}

std::string_view method_name(Method method) noexcept {
  for (const auto& [name, m] : kMethods) {
    if (m == method) return name;
  }
  return "";
}

std::string_view access_name(Access access) noexcept {
  switch (access) {
    case Access::Open:
      return "Open";
    case Access::Public:
      return "Public";
    case Access::Session:
      return "Session";
    case Access::SessionWhileLocked:
      return "SessionWhileLocked";
    case Access::UiApproval:
      return "UiApproval";
    case Access::AiConfig:
      return "AiConfig";
    case Access::Mcp:
      return "Mcp";
  }
  return "";
}

void Headers::add(std::string_view name, std::string value) {
  entries_.push_back({ascii_lower(name), std::move(value)});
}

void Headers::set(std::string_view name, std::string value) {
  erase(name);
  add(name, std::move(value));
}

void Headers::erase(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return same_name(e.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& e : entries_) {
    if (same_name(e.name, name)) return std::string_view(e.value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_) {
    if (same_name(e.name, name)) out.emplace_back(e.value);
  }
  return out;
}

std::size_t Headers::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return same_name(e.name, name); }));
}

std::string SocketAddress::to_string() const {
  const bool v6 = ip.find(':') != std::string::npos;
  return (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

Request::Request(Method m, std::string t) : method(m), method_text(method_name(m)), target(std::move(t)) {}

std::string_view Request::path() const {
  std::string_view t = target;
  const auto q = t.find('?');
  const auto p = t.substr(0, q);
  return p.empty() ? std::string_view("/") : p;
}

std::optional<std::string_view> Request::query() const {
  std::string_view t = target;
  const auto q = t.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  return t.substr(q + 1);
}

std::string_view Request::version_text() const noexcept { return version == 10 ? "HTTP/1.0" : "HTTP/1.1"; }

boost::asio::awaitable<std::expected<void, BodyError>> Request::read_body(std::size_t limit) {
  if (!body_read_ && !body_error_) {
    if (body_source_) {
      auto bytes = co_await body_source_->read(limit);
      if (bytes) {
        body_ = std::move(*bytes);
        body_read_ = true;
      } else {
        body_error_ = bytes.error();
      }
    } else {
      body_read_ = true;  // no body at all
    }
  }
  if (body_error_) co_return std::unexpected(*body_error_);
  if (body_.size() > limit) co_return std::unexpected(BodyError::TooLarge);
  co_return std::expected<void, BodyError>{};
}

std::uint64_t Request::body_size() const noexcept {
  if (body_read_ || !body_source_) return body_.size();
  return body_source_->size();
}

void Request::set_body(std::string body) {
  body_ = std::move(body);
  body_read_ = true;
  body_error_.reset();
  body_source_.reset();
}

void Request::set_body_source(std::shared_ptr<BodySource> source) {
  body_source_ = std::move(source);
  body_.clear();
  body_read_ = false;
  body_error_.reset();
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

Response Response::empty(unsigned status) {
  Response r;
  r.status = status;
  return r;
}

namespace {

Response with_body(unsigned status, std::string content_type, std::string body) {
  Response r = Response::empty(status);
  r.headers.set("content-type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

}  // namespace

Response Response::text(unsigned status, std::string body) {
  return with_body(status, "text/plain; charset=utf-8", std::move(body));
}

Response Response::json(unsigned status, std::string json) {
  return with_body(status, "application/json", std::move(json));
}

Response websocket_upgrade(WebSocketTask task) {
  Response response = Response::empty(101);
  response.extensions.insert(WebSocketUpgrade{std::move(task)});
  return response;
}

}  // namespace zevrindb::server
