/*
 * Runs HTTP requests through libcurl for coroutine callers and decodes body text to UTF-8.
 * AiHttpClient::send() and MetadataHttpClient::get() check the URL, fill a TransferPlan and pass
 * it to run_transfer(), which hands a configured Transfer to one driver thread. libcurl's
 * callbacks on that thread fill the Transfer under its mutex, and the coroutine waits on a signal
 * for headers, body pieces or the end. The response comes back once the headers are in, and its
 * HttpBody then streams the rest, with a pause when the reader falls behind. Dropping an HttpBody
 * cancels a transfer that is still running.
 */
#include "zevrindb/ai/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/net/blocked_address.hpp"
#include "zevrindb/core/net/url.hpp"
#include "zevrindb/core/signal.hpp"
#include "zevrindb/curl_share/share_pool.hpp"

namespace zevrindb::ai {

namespace asio = boost::asio;

namespace {

constexpr std::size_t kPauseAt = 1 << 20;  // buffered body bytes before the transfer waits for the reader

// Folds ASCII letters without consulting the locale, so header names compare the same in each
// environment. Other bytes stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// CR and LF are cut from the end as well, because libcurl passes header lines with their line
// ending. A bare line ending thus becomes empty, which is how on_header() sees the end of the
// headers.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<asio::ip::address> literal_address(std::string_view host) {
  // URLs write IPv6 literals in brackets, which make_address does not accept, so "[::1]" is read
  // as "::1". A host name gives nullopt.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return address;
}

}  // namespace

// One request's state, shared by the reader and the driver thread.
struct Transfer {
  // Guards the fields from here down to buffer, which the driver thread and the reading coroutine
  // both touch.
  std::mutex mutex;
  // Good for one wake-up: wake_locked() raises it and puts a new one in its place for the next
  // wait.
  core::Signal changed;
  // Set by a reader about to wait, so that wake_locked() does nothing when nobody is listening.
  bool waiting = false;
  bool headers_done = false;
  bool done = false;
  bool paused = false;
  bool abandoned = false;
  // Has meaning once done is true.
  CURLcode result = CURLE_OK;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string buffer;

  // Owned by the driver thread once submitted.
  CURL* easy = nullptr;
  // libcurl keeps just the pointer to this list and to the resolve list, so both must live as long
  // as the easy handle may use them.
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  std::string url;
  // CURLOPT_POSTFIELDS does not copy the data, so the request body is kept here for the length of
  // the transfer.
  std::string body;
  std::array<char, CURL_ERROR_SIZE> error_text{};

  // The caller must hold the mutex. The old signal is raised first and then replaced, so a waiter
  // holding a copy of it is woken while the next wait starts with an unraised one.
  void wake_locked() {
    if (!waiting) return;
    changed.raise();
    changed = core::Signal();
    waiting = false;
  }

  // The easy handle goes first, since it refers to the two lists. The driver keeps a reference
  // while the handle is in the multi handle, so this does not run before the handle has been taken
  // out.
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (resolve_list != nullptr) curl_slist_free_all(resolve_list);
  }
};

namespace {

// The one thread running every AI transfer through a curl multi handle.
class CurlDriver {
 public:
  // Starts the driver on first use, and static initialisation makes that thread-safe. If libcurl
  // gives no multi handle, the null result is kept and later calls return null too. The client
  // constructors test for this.
  static CurlDriver* instance() {
    static CurlDriver* driver = [] {
      auto* made = new CurlDriver();  // never destroyed: a transfer may outlive static teardown
      if (made->multi_ == nullptr) {
        delete made;
        return static_cast<CurlDriver*>(nullptr);
      }
      std::thread(&CurlDriver::run, made).detach();
      return made;
    }();
    return driver;
  }

  // A multi handle may not be used from two threads at once, so other threads queue a command and
  // the driver thread runs it. Commands run in the order queued, so the removal of a transfer
  // cannot overtake its addition.
  void submit(std::function<void(CURLM*)> command) {
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(std::move(command));
    }
    // Ends the wait in curl_multi_poll at once. Without it a command could sit in the queue for up
    // to a second. This libcurl call may be made from another thread.
    curl_multi_wakeup(multi_);
  }

  void add(const std::shared_ptr<Transfer>& transfer) {
    submit([this, transfer](CURLM* multi) {
      if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
        // The transfer did not start, so it is marked done with an error here. Otherwise its
        // reader would wait for ever.
        finish(*transfer, CURLE_FAILED_INIT);
        return;
      }
      running_.emplace(transfer->easy, transfer);
    });
  }

  void remove(const std::shared_ptr<Transfer>& transfer) {
    // Does nothing when the transfer has already ended and left the map. The captured pointer
    // keeps the Transfer alive until the command has run.
    submit([this, transfer](CURLM* multi) {
      if (running_.erase(transfer->easy) > 0) curl_multi_remove_handle(multi, transfer->easy);
    });
  }

  void resume(const std::shared_ptr<Transfer>& transfer) {
    submit([this, transfer](CURLM*) {
      // The transfer may have ended between the request to resume and this command, so the map is
      // asked first.
      if (running_.contains(transfer->easy)) curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
    });
  }

 private:
  CurlDriver() {
    curl_share::global_init();
    multi_ = curl_multi_init();
  }

  static void finish(Transfer& transfer, CURLcode code) {
    std::lock_guard lock(transfer.mutex);
    transfer.result = code;
    transfer.done = true;
    transfer.wake_locked();
  }

  // Loop of the detached driver thread: run the queued commands, let libcurl do its work, deal
  // with ended transfers, then sleep until there is socket activity or a wake-up. on_header() and
  // on_body() are called from inside this loop.
  void run() {
    for (;;) {
      std::deque<std::function<void(CURLM*)>> commands;
      {
        std::lock_guard lock(mutex_);
        // The queue is swapped out so that the commands run without the lock, and submit() is not
        // held up meanwhile.
        commands.swap(commands_);
      }
      for (auto& command : commands) command(multi_);
      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        const auto found = running_.find(message->easy_handle);
        if (found == running_.end()) continue;
        std::shared_ptr<Transfer> transfer = found->second;
        running_.erase(found);
        curl_multi_remove_handle(multi_, message->easy_handle);
        finish(*transfer, message->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void(CURLM*)>> commands_;
  // Touched on the driver thread alone, from run() and the queued commands, so it needs no lock.
  // Its shared_ptr keeps a Transfer alive while libcurl holds raw pointers to it.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
};

// libcurl calls this once per header line, including the status line and the blank line that ends
// the block. Returning the full line length tells it to go on.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  std::lock_guard lock(transfer.mutex);
  if (line.starts_with("HTTP/")) {
    transfer.headers.clear();  // an interim 1xx reply came first
    return line.size();
  }
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    // A blank line after a 1xx reply does not count, since the real reply is still to come. A 100
    // followed by a 200 therefore wakes the reader once, with the 200 and its headers.
    if (status >= 200) {
      transfer.status = status;
      transfer.headers_done = true;
      transfer.wake_locked();
    }
    return line.size();
  }
  const std::size_t colon = line.find(':');
  // Splits at the first colon, so a value may hold colons itself. "Content-Type: text/plain" is
  // stored as "content-type" and "text/plain". A line without a colon is dropped.
  if (colon != std::string_view::npos) {
    transfer.headers.emplace_back(lowered(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::lock_guard lock(transfer.mutex);
  if (transfer.abandoned) return 0;  // ends the transfer with a write error
  // The limit is tested before the append, so the buffer can pass 1 MiB by one piece. libcurl
  // keeps the refused data and delivers it again after the resume that HttpBody::next() asks for.
  if (transfer.buffer.size() >= kPauseAt) {
    transfer.paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  transfer.buffer.append(data, size * count);
  transfer.wake_locked();
  return size * count;
}

// Checked for every address libcurl is about to connect to, whatever it was
// told: a pinned answer cannot be swapped for a blocked one.
curl_socket_t on_open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // Stays empty for a family other than IPv4 and IPv6, and the test below then refuses the
  // connection.
  std::optional<asio::ip::address> target;
  if (address->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
    target = asio::ip::address_v4(bytes);
  } else if (address->family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
    target = asio::ip::address_v6(bytes);
  }
  // CURL_SOCKET_BAD makes libcurl give up on this address, so no packet is sent to it.
  if (!target || core::net::in_blocked_address_class(*target)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype, address->protocol);
}

TransportError curl_failure(CURLcode code) {
  TransportError error;
  // A time-out while connecting arrives with this same code, so it sets timeout and not connect.
  error.timeout = code == CURLE_OPERATION_TIMEDOUT;
  error.connect = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                  code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_SSL_CONNECT_ERROR ||
                  code == CURLE_PEER_FAILED_VERIFICATION;
  // libcurl's fixed text for the code: its detailed buffer may quote the URL.
  error.description = curl_easy_strerror(code);
  return error;
}

// For failures found before libcurl has sent anything, which is why connect is true by default.
TransportError setup_failure(std::string description, bool connect = true) {
  return TransportError{.timeout = false, .connect = connect, .description = std::move(description)};
}

// Waits until `ready` holds for the transfer (checked under its lock).
template <typename Ready>
asio::awaitable<void> wait_for(Transfer& transfer, Ready ready) {
  // The signal is copied and waiting is set under the same lock that covers a change. A change
  // therefore comes either before ready() is tested or after the waiter is registered, and is not
  // missed. After a wake-up the condition is tested again, since the signal says just that
  // something changed.
  for (;;) {
    core::Signal signal;
    {
      std::lock_guard lock(transfer.mutex);
      if (ready()) co_return;
      signal = transfer.changed;
      transfer.waiting = true;
    }
    co_await signal.wait();
  }
}

}  // namespace

// Replaces the value when the name is already there in another case, so a header is not sent
// twice. The spelling and place of the first entry are kept.
void HeaderMap::set(std::string_view name, std::string_view value) {
  for (auto& [key, held] : entries_) {
    if (iequals(key, name)) {
      held.assign(value);
      return;
    }
  }
  entries_.emplace_back(std::string(name), core::SecretString(value));
}

// The pointer refers into the map, so use it before the map is changed or destroyed.
const core::SecretString* HeaderMap::find(std::string_view name) const {
  for (const auto& [key, held] : entries_) {
    if (iequals(key, name)) return &held;
  }
  return nullptr;
}

// Compares exactly, so the name must be passed in lower case. With repeated headers the first one
// wins. The view points into this response.
std::optional<std::string_view> HttpResponse::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

HttpBody::HttpBody(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

// Cancels the transfer held so far before taking over the other one, which would otherwise run on
// with no reader.
HttpBody& HttpBody::operator=(HttpBody&& other) noexcept {
  if (this != &other) {
    abandon();
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

HttpBody::~HttpBody() { abandon(); }

// The flag stops the transfer at its next body data even if the removal is still queued. Calling
// this twice, or on a moved-from body, does nothing because transfer_ is then null.
void HttpBody::abandon() noexcept {
  if (!transfer_) return;
  bool running = false;
  {
    std::lock_guard lock(transfer_->mutex);
    transfer_->abandoned = true;
    running = !transfer_->done;
  }
  if (running) CurlDriver::instance()->remove(transfer_);
  transfer_.reset();
}

// Gives the next piece of the body, an empty optional at a clean end, or an error. Bytes already
// received are delivered before an error is reported. It must not be called on a moved-from body.
asio::awaitable<std::expected<std::optional<std::string>, TransportError>> HttpBody::next() {
  Transfer& transfer = *transfer_;
  co_await wait_for(transfer, [&] { return !transfer.buffer.empty() || transfer.done; });
  bool resume = false;
  std::string piece;
  {
    std::lock_guard lock(transfer.mutex);
    if (!transfer.buffer.empty()) {
      piece.swap(transfer.buffer);
      // Reads and clears the flag in one step under the lock, so one pause leads to one resume.
      resume = std::exchange(transfer.paused, false);
    } else if (transfer.result != CURLE_OK) {
      co_return std::unexpected(curl_failure(transfer.result));
    } else {
      co_return std::nullopt;
    }
  }
  if (resume) CurlDriver::instance()->resume(transfer_);
  co_return piece;
}

// Joins the pieces until the end. If the transfer fails midway, the part received so far is
// dropped and the error is returned.
asio::awaitable<std::expected<std::string, TransportError>> HttpBody::read_all() {
  std::string whole;
  for (;;) {
    auto piece = co_await next();
    if (!piece) co_return std::unexpected(std::move(piece.error()));
    if (!*piece) co_return whole;
    whole += **piece;
  }
}

namespace {

struct TransferPlan {
  std::string url;
  // Scheme list in libcurl's comma-separated form.
  const char* protocols;
  std::uint64_t timeout_secs;
  std::string pinned;    // a CURLOPT_RESOLVE entry, or empty
  bool check_addresses;  // refuse blocked address classes at the socket
  std::optional<std::string> ca_file;
};

// Sets up one request, starts it and returns when the final headers are in, with the body still
// arriving. headers is a reference and must outlive the awaited call.
asio::awaitable<std::expected<HttpResponse, TransportError>> run_transfer(TransferPlan plan, const HeaderMap& headers,
                                                                          std::optional<std::string> body) {
  auto transfer = std::make_shared<Transfer>();
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr) co_return std::unexpected(setup_failure("HTTP client could not be set up"));
  CURL* h = transfer->easy;
  transfer->url = std::move(plan.url);
  // Capped at one year, 31,536,000 seconds, before the multiplication so that a huge setting
  // cannot overflow. 30 seconds become 30000.
  const long timeout_ms = static_cast<long>(std::min<std::uint64_t>(plan.timeout_secs, 86'400ULL * 365) * 1000);
  curl_easy_setopt(h, CURLOPT_URL, transfer->url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plan.protocols);
  // A redirect would lead to a URL that was not checked, so a 3xx reply is returned to the caller
  // as it is.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // a proxy would reach addresses the rule never saw
  // Keeps libcurl from using signals for time-outs, which would not be sound in a process with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (plan.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, plan.ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // Covers the whole transfer, body included, so a long streamed answer has to finish within it as
  // well.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_USERAGENT, "zevrindb-ai/1");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer->error_text.data());
  if (plan.check_addresses) curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer.get());
  if (!plan.pinned.empty()) {
    transfer->resolve_list = curl_slist_append(nullptr, plan.pinned.c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, transfer->resolve_list);
  }
  if (body) {
    transfer->body = std::move(*body);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The size is given explicitly, so a body may contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, transfer->body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  // An entry with nothing after the colon removes a header, here the "Expect: 100-continue" that
  // libcurl can add to larger POSTs and that costs a wait.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  for (const auto& [name, value] : headers.entries()) {
    // libcurl sends a header with an empty value when it is written "Name;". Written as "Name:" it
    // would be left out.
    const std::string line = value.empty() ? name + ";" : name + ": " + std::string(value.expose_secret());
    list = curl_slist_append(list, line.c_str());
  }
  transfer->header_list = list;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  // From here on the easy handle belongs to the driver thread, so its options must be set above
  // this line.
  CurlDriver::instance()->add(transfer);
  // Made before the first wait, so that an error return or a destroyed coroutine cancels the
  // transfer through the destructor.
  HttpBody reader(transfer);
  co_await wait_for(*transfer, [&] { return transfer->headers_done || transfer->done; });
  HttpResponse response{.status = 0, .headers = {}, .body = std::move(reader)};
  {
    std::lock_guard lock(transfer->mutex);
    if (!transfer->headers_done) {
      // A transfer that ended without an error but also without final headers is reported as an
      // empty reply.
      co_return std::unexpected(curl_failure(transfer->result == CURLE_OK ? CURLE_GOT_NOTHING : transfer->result));
    }
    response.status = static_cast<std::uint16_t>(transfer->status);
    response.headers = transfer->headers;
  }
  co_return response;
}

}  // namespace

// A missing driver is remembered and not thrown, so building a client succeeds and the failure
// appears as an error from send().
AiHttpClient::AiHttpClient(HttpClientOptions options) : options_(std::move(options)) {
  if (CurlDriver::instance() == nullptr) broken_ = "HTTP client could not be set up";
}

asio::awaitable<std::expected<HttpResponse, TransportError>> AiHttpClient::send(std::string url,
                                                                                const HeaderMap& headers,
                                                                                std::optional<std::string> body) const {
  if (broken_) co_return std::unexpected(setup_failure(*broken_));
  // libcurl reads a time-out of zero as no limit at all, so zero is answered here as a time-out
  // that has already passed.
  if (options_.timeout_secs == 0)
    co_return std::unexpected(TransportError{.timeout = true, .connect = true, .description = "time-out"});
  const auto parsed = core::net::read_url(url);
  if (!parsed || !parsed->host || (parsed->scheme != "http" && parsed->scheme != "https")) {
    co_return std::unexpected(setup_failure("unsupported URL"));
  }
  const std::string& host = *parsed->host;
  const std::uint16_t port = parsed->port_or_default();

  // Look the name up once through the address rule and pin the answer, so
  // libcurl never asks the resolver again.
  std::string pinned;
  // An address written in the URL needs no lookup and no pin, so it is tested directly against the
  // same rule as the resolved ones.
  if (const auto literal = literal_address(host)) {
    if (core::net::in_blocked_address_class(*literal)) co_return std::unexpected(setup_failure("address not allowed"));
  } else {
    const SsrfSafeResolver resolver(options_.lookup);
    auto resolved = co_await resolver.resolve(host);
    if (!resolved) co_return std::unexpected(setup_failure(resolved.error().message));
    // Builds a CURLOPT_RESOLVE entry. Host h on port 443 with an IPv4 address A and an IPv6
    // address B gives "h:443:A,[B]". The port must be the one libcurl will use, hence the default
    // for a URL that names none.
    pinned = host + ":" + std::to_string(port) + ":";
    for (std::size_t i = 0; i < resolved->size(); ++i) {
      const auto& address = (*resolved)[i];
      if (i > 0) pinned += ",";
      pinned += address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    }
  }

  // The parsed URL is sent and not the caller's text, so the host that was checked is the host
  // libcurl sees.
  TransferPlan plan{.url = parsed->href(),
                    .protocols = "http,https",
                    .timeout_secs = options_.timeout_secs,
                    .pinned = std::move(pinned),
                    .check_addresses = true,
                    .ca_file = options_.ca_file};
  co_return co_await run_transfer(std::move(plan), headers, std::move(body));
}

std::shared_ptr<const AiHttpClient> build_ai_http_client(std::uint64_t timeout_secs, HostLookup lookup) {
  HttpClientOptions options{.timeout_secs = timeout_secs, .lookup = std::move(lookup), .ca_file = std::nullopt};
  // Names a CA file to verify servers against. With no value libcurl keeps its default
  // certificates.
  options.ca_file = base::non_empty("ZEVRINDB_AI_CA_FILE");
  return std::make_shared<const AiHttpClient>(std::move(options));
}

MetadataHttpClient::MetadataHttpClient(std::uint64_t timeout_secs) : timeout_secs_(timeout_secs) {
  if (CurlDriver::instance() == nullptr) broken_ = "HTTP client could not be set up";
}

// Accepts http alone and sends no body. The caller has to make sure that the URL is meant to reach
// a local address.
asio::awaitable<std::expected<HttpResponse, TransportError>> MetadataHttpClient::get(std::string url,
                                                                                     const HeaderMap& headers) const {
  if (broken_) co_return std::unexpected(setup_failure(*broken_));
  const auto parsed = core::net::read_url(url);
  if (!parsed || !parsed->host || parsed->scheme != "http") co_return std::unexpected(setup_failure("unsupported URL"));
  // No address check at the socket: the metadata server is link-local.
  TransferPlan plan{.url = parsed->href(),
                    .protocols = "http",
                    .timeout_secs = timeout_secs_,
                    .pinned = {},
                    .check_addresses = false,
                    .ca_file = std::nullopt};
  co_return co_await run_transfer(std::move(plan), headers, std::nullopt);
}

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate, which the callers see to. U+00E9 takes
// the two-byte branch and gives C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

namespace {

// The length of the well-formed UTF-8 character at `p` (a byte at or above
// 0x80 first); 0 when it is not one.
std::size_t sequence_length(const unsigned char* p, std::size_t available) {
  const unsigned b = p[0];
  // The lead byte sets the length by its top bits: 110 for two bytes, 1110 for three, 11110 for
  // four. Continuation bytes and other values give 0.
  const std::size_t len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || len > available) return 0;
  char32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  // Smallest code point that needs this length. It refuses overlong forms: C0 80 decodes to 0,
  // which is below 0x80, so the result is 0.
  const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

// Copies valid text in runs and puts U+FFFD in place of each byte that starts no valid character.
// A cut-off pair E2 82 therefore gives two replacement characters.
void append_utf8_lossy(std::string& out, std::string_view in) {
  const auto* const s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t run = 0;  // valid bytes from here on are not appended yet
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII eight bytes at a time.
    for (std::uint64_t word; i + 8 <= n; i += 8) {
      std::memcpy(&word, s + i, 8);
      // The mask tests the top bit of the eight bytes at once. On a hit, i stays at the start of
      // the word and the code below finds the byte.
      if ((word & 0x8080808080808080ull) != 0) break;
    }
    if (i == n) break;
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    if (const std::size_t len = sequence_length(s + i, n - i)) {
      i += len;
      continue;
    }
    out.append(in.data() + run, i - run);
    out += "\xEF\xBF\xBD";
    // Steps over the bad byte alone, so decoding resumes at the next byte and a valid character
    // right after it is kept.
    run = ++i;
  }
  out.append(in.data() + run, n - run);
}

std::string decode_utf8_lossy(std::string_view in) {
  std::string out;
  append_utf8_lossy(out, in);
  return out;
}

namespace {

std::string utf16_lossy(std::string_view in, bool big_endian) {
  std::string out;
  std::size_t i = 0;
  // Reads two bytes, so the caller must have checked that at + 1 is inside the input.
  const auto unit = [&](std::size_t at) -> char32_t {
    const auto a = static_cast<unsigned char>(in[at]);
    const auto b = static_cast<unsigned char>(in[at + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  while (i + 1 < in.size()) {
    const char32_t u = unit(i);
    i += 2;
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A high surrogate
    // without its partner becomes U+FFFD, and the unit after it is decoded on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00));
      i += 2;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += "\xEF\xBF\xBD";
    } else {
      append_utf8(out, u);
    }
  }
  // An odd byte at the end is half a unit and becomes one replacement character.
  if (i < in.size()) out += "\xEF\xBF\xBD";
  return out;
}

}  // namespace

// Picks the decoding in a fixed order: a byte order mark first, then the charset of the content
// type, then UTF-8. The mark wins over a charset that disagrees, and it is not part of the result.
std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return decode_utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF")) return utf16_lossy(bytes.substr(2), true);
  if (bytes.starts_with("\xFF\xFE")) return utf16_lossy(bytes.substr(2), false);
  std::string charset;
  if (content_type) {
    const std::string type = lowered(*content_type);
    if (const auto at = type.find("charset="); at != std::string::npos) {
      // The 8 is the length of "charset=". From text/html; charset="UTF-16LE"; x=1 this takes the
      // part up to the semicolon, trims it and removes the quotes, which leaves utf-16le.
      std::string_view value = std::string_view(type).substr(at + 8);
      value = value.substr(0, value.find(';'));
      value = trim(value);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      charset = value;
    }
  }
  if (charset == "utf-16be") return utf16_lossy(bytes, true);
  // Plain "utf-16" without a byte order mark is read as little-endian.
  if (charset == "utf-16le" || charset == "utf-16") return utf16_lossy(bytes, false);
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "windows-1252" || charset == "us-ascii") {
    std::string out;
    // In ISO-8859-1 the byte value is the code point, so E9 becomes U+00E9. The cast keeps bytes
    // from 0x80 up from turning negative.
    for (const char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
    return out;
  }
  return decode_utf8_lossy(bytes);
}

}  // namespace zevrindb::ai
