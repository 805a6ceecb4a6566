#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

// The request and response as routes and layers see them. The Beast types stay
// inside the connection loop, so route code compiles without Beast.
namespace zevrindb::server {

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete, Patch, Options, Other };

Method parse_method(std::string_view text) noexcept;
std::string_view method_name(Method method) noexcept;  // "GET"; "" for Other

// Who may call a route, as the authentication gate checks it. "The window's
// approval" is the desktop program's UI-approval token; a server without
// the desktop window never asks for it, except where it stands in for a
// session.
enum class Access : std::uint8_t {
  Open,                // anyone, never the window's approval: health, the sign-in callback, the MCP sidecar
  Public,              // no session; the desktop program first wants the window's approval
  Session,             // a session on an unlocked application
  SessionWhileLocked,  // a session, also while the application is locked
  UiApproval,          // the desktop program first wants the window's approval, then a session
  AiConfig,            // a session, then the window's approval: AI configuration writes and key reads
  Mcp,                 // the window's approval in place of a session: MCP policy and pairing answers
};

std::string_view access_name(Access access) noexcept;  // "Open", "Session", ...

// Header fields in arrival order. Names are kept in lower case and compared
// that way; a name may repeat.
class Headers {
 public:
  struct Entry {
    std::string name;
    std::string value;
  };

  void add(std::string_view name, std::string value);
  // Replaces every field of that name with one.
  void set(std::string_view name, std::string value);
  void erase(std::string_view name);

  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  bool contains(std::string_view name) const { return count(name) > 0; }

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

struct SocketAddress {
  std::string ip;  // textual address without brackets
  std::uint16_t port = 0;

  // "127.0.0.1:8080", "[::1]:8080".
  std::string to_string() const;
};

// Typed values that layers attach for later layers and handlers (the session
// token of the request, a response marker). One value per type.
class Extensions {
 public:
  template <typename T>
  void insert(T value) {
    remove<T>();
    items_.emplace_back(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
  }
  template <typename T>
  const T* get() const {
    for (const auto& [type, item] : items_) {
      if (type == std::type_index(typeid(T))) return static_cast<const T*>(item.get());
    }
    return nullptr;
  }
  template <typename T>
  void remove() {
    std::erase_if(items_, [](const auto& item) { return item.first == std::type_index(typeid(T)); });
  }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> items_;
};

enum class BodyError : std::uint8_t {
  TooLarge,    // more bytes than the caller's limit
  ReadFailed,  // the client went away or sent a malformed body
};

// Where the bytes of a request body come from; read at most once.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual boost::asio::awaitable<std::expected<std::string, BodyError>> read(std::size_t limit) = 0;
  // How many bytes the body has, as far as is known after `read`: a body
  // refused as too large is counted (or its announced length taken), not held.
  virtual std::uint64_t size() const = 0;
};

class Request {
 public:
  Request() = default;
  Request(Method method, std::string target);

  Method method = Method::Get;
  std::string method_text = "GET";
  std::string target = "/";  // as received: path and query, not decoded
  // The authority of an absolute-form target ("http://host:port/path"), as
  // received; empty when that target has none, unset for other forms.
  std::optional<std::string> target_authority;
  unsigned version = 11;  // 10 or 11
  Headers headers;
  SocketAddress peer;
  Extensions extensions;
  // The pattern of the route the path matched ("/api/schemas/{schema}/tables");
  // empty when the fallback answers. Set by the router.
  std::string_view matched_route;
  // Who may call the matched route; none for a path outside the route table.
  // Set by the router.
  std::optional<Access> route_access;

  // The path of the target, "/" when empty; never decoded.
  std::string_view path() const;
  // The text after the first "?", present (possibly empty) only when there is one.
  std::optional<std::string_view> query() const;
  // "HTTP/1.1".
  std::string_view version_text() const noexcept;

  // Reads the whole body once, refusing more than `limit` bytes; afterwards
  // `body()` holds it. A second call answers from what was read.
  boost::asio::awaitable<std::expected<void, BodyError>> read_body(std::size_t limit);
  const std::string& body() const noexcept { return body_; }
  bool body_read() const noexcept { return body_read_; }
  // The body's size in bytes, also when `read_body` refused it as too large.
  std::uint64_t body_size() const noexcept;

  // A body that is already in memory (tests, in-process callers).
  void set_body(std::string body);
  void set_body_source(std::shared_ptr<BodySource> source);

 private:
  std::shared_ptr<BodySource> body_source_;
  std::string body_;
  bool body_read_ = false;
  std::optional<BodyError> body_error_;
};

// An answer's body kept in an open file rather than in memory (a large
// export spooled to an unlinked temporary file): sent from its start, `size`
// bytes. The descriptor is closed, and the file gone, with its last holder.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  int fd() const noexcept { return fd_; }
  std::uint64_t size() const noexcept { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  // When set, the body sent instead of `body`.
  std::shared_ptr<const FileBody> file;
  Extensions extensions;

  static Response empty(unsigned status);
  // "text/plain; charset=utf-8".
  static Response text(unsigned status, std::string body);
  // `json` is serialized JSON text; content type "application/json".
  static Response json(unsigned status, std::string json);
};

}  // namespace zevrindb::server
