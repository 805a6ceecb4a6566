#pragma once

// A loopback TCP port that stands in for a server that is reachable but never
// answers: once silent, connections are accepted by the kernel and then left
// without a byte, so a database client waits until its own time limit.
// Built with a target, it first relays every connection to that server, so a
// session can open through it before the server "goes quiet"; connections
// relayed before `go_silent` keep working.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace zevrindb::sdk::teardown_tests {

class SilentListener {
 public:
  using tcp = boost::asio::ip::tcp;

  // Silent from the start.
  SilentListener() : SilentListener(std::nullopt) {}
  // Relays to host:port until `go_silent`.
  SilentListener(const std::string& host, std::uint16_t port)
      : SilentListener(std::optional<tcp::endpoint>(tcp::endpoint(boost::asio::ip::make_address(host), port))) {}

  ~SilentListener() {
    io_.stop();
    thread_.join();
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // New connections are no longer relayed (nor accepted by us).
  void go_silent() noexcept { silent_->store(true); }

 private:
  explicit SilentListener(const std::optional<tcp::endpoint>& target)
      : acceptor_(io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)),
        target_(target),
        silent_(std::make_shared<std::atomic<bool>>(!target)) {
    port_ = acceptor_.local_endpoint().port();
    if (target_) accept_next();
    // Without an accept the kernel still completes handshakes up to the backlog.
    thread_ = std::thread([this] {
      auto work = boost::asio::make_work_guard(io_);
      io_.run();
    });
  }

  void accept_next() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket client) {
      if (error) return;
      if (silent_->load()) {
        parked_.push_back(std::make_shared<tcp::socket>(std::move(client)));
        accept_next();
        return;
      }
      auto near = std::make_shared<tcp::socket>(std::move(client));
      auto far = std::make_shared<tcp::socket>(io_);
      boost::system::error_code connect_error;
      (void)far->connect(*target_, connect_error);
      if (!connect_error) {
        pump(near, far);
        pump(far, near);
      }
      accept_next();
    });
  }

  static void pump(const std::shared_ptr<tcp::socket>& from, const std::shared_ptr<tcp::socket>& to) {
    auto buffer = std::make_shared<std::array<char, 16384>>();
    from->async_read_some(
        boost::asio::buffer(*buffer), [from, to, buffer](boost::system::error_code error, std::size_t size) {
          if (error) {
            boost::system::error_code ignored;
            (void)to->shutdown(tcp::socket::shutdown_send, ignored);
            return;
          }
          boost::asio::async_write(*to, boost::asio::buffer(buffer->data(), size),
                                   [from, to, buffer](boost::system::error_code write_error, std::size_t) {
                                     if (!write_error) pump(from, to);
                                   });
        });
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::optional<tcp::endpoint> target_;
  std::shared_ptr<std::atomic<bool>> silent_;
  std::vector<std::shared_ptr<tcp::socket>> parked_;  // accepted while silent, never answered
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace zevrindb::sdk::teardown_tests
