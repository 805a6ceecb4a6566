#include "zevrindb/curl_share/share_pool.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using zevrindb::curl_share::SharePool;

// An HTTP/1.1 peer on loopback that keeps each connection open and counts them.
class KeepAlivePeer {
 public:
  KeepAlivePeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~KeepAlivePeer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      const std::lock_guard guard(mutex_);
      for (const int fd : clients_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    for (const int fd : clients_) ::close(fd);
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int connections() const { return connections_.load(); }

 private:
  void accept_all() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++connections_;
      const std::lock_guard guard(mutex_);
      clients_.push_back(fd);
      workers_.emplace_back([fd] { answer_all(fd); });
    }
  }

  static void answer_all(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const auto got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (auto end = pending.find("\r\n\r\n"); end != std::string::npos; end = pending.find("\r\n\r\n")) {
        pending.erase(0, end + 4);
        constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if (::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kAnswer.size())) return;
      }
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> workers_;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One request on a fresh handle, as the clients make them; its body.
std::string fetch(const std::string& url, const SharePool* pool) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  std::string body;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 30000L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  if (pool != nullptr) pool->attach(easy.get());
  const CURLcode code = curl_easy_perform(easy.get());
  return code == CURLE_OK ? body : std::string("error: ") + curl_easy_strerror(code);
}

TEST(SharePoolTest, RequestsOnFreshHandlesReuseTheConnectionOnlyThroughThePool) {
  zevrindb::curl_share::global_init();
  struct Case {
    bool pooled;
    int connections;
  };
  for (const Case c : {Case{true, 1}, Case{false, 3}}) {
    SCOPED_TRACE(c.pooled ? "pooled" : "unpooled");
    KeepAlivePeer peer;
    {
      const auto pool = std::make_unique<SharePool>();
      for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(peer.url(), c.pooled ? pool.get() : nullptr), "ok");
    }
    EXPECT_EQ(peer.connections(), c.connections);
  }
}

// The pool's locks let threads share it: no request fails, and connections are
// reused rather than opened per request.
TEST(SharePoolTest, ThreadsShareOnePool) {
  constexpr int kThreads = 4;
  constexpr int kRequests = 10;
  KeepAlivePeer peer;
  std::atomic<int> answered{0};
  {
    SharePool pool;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRequests; ++i) answered += fetch(peer.url(), &pool) == "ok" ? 1 : 0;
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(answered.load(), kThreads * kRequests);
  // No more connections than requests ever in flight at once.
  EXPECT_LE(peer.connections(), kThreads);
}

}  // namespace
