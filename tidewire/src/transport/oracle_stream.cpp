/*
 * Connects a non-blocking TCP socket and offers blocking reads and writes over it, plain or
 * through TLS. When the socket is not ready, wait() polls it until it is or the stream's deadline
 * passes. OpenSSL does not touch the socket: it reads from network_in_ and writes to network_out_,
 * two memory buffers, and tls_call() carries bytes between them and the socket through recv_raw()
 * and send_raw(). A stream comes from connect_tcp(), and start_tls() must run before any data that
 * is to be encrypted. Reads and writes take the TLS path once ssl_ is set.
 */
#include "transport/oracle_stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "transport/tls_context.hpp"

namespace tidewire {
namespace {

Error io_error(std::errc code, std::string description) {
  return errors::Io{std::make_error_code(code), std::move(description)};
}

Error errno_error(int err, std::string_view context) {
  return errors::Io{std::error_code(err, std::generic_category()), fmt::format("{}: {}", context, std::strerror(err))};
}

Error end_of_stream() {
  return io_error(std::errc::connection_aborted, "unexpected end of file: the server closed the connection");
}

// Gives poll() the milliseconds left: -1 waits without limit, and a deadline already past gives 0,
// so that poll() checks once without waiting. The cap keeps the value within an int.
int poll_timeout(const OracleStream::Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - OracleStream::Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

Error timed_out() { return io_error(std::errc::timed_out, "timed out waiting for the server"); }

}  // namespace

Result<OracleStream> OracleStream::connect_tcp(const std::string& host, std::uint16_t port, Deadline deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0 || list == nullptr) {
    return fail(io_error(std::errc::invalid_argument, fmt::format("could not resolve to any address: {}:{} ({})", host,
                                                                  port, rc != 0 ? ::gai_strerror(rc) : "no address")));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
  // A failed address overwrites this, so the caller sees the error of the last one tried.
  Error last = io_error(std::errc::connection_refused, "connection refused");
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Non-blocking mode makes connect, send and recv return at once, which leaves the waiting, and
    // so the deadline, to wait().
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errno_error(errno, "socket");
      continue;
    }
    // The stream owns the descriptor from here on, so each `continue` or early return below also
    // closes it.
    OracleStream stream(fd);
    stream.deadline_ = deadline;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      // EINPROGRESS is the normal answer of a non-blocking connect. The socket turns writable when
      // the attempt ends, well or badly, and SO_ERROR then tells which.
      if (errno != EINPROGRESS) {
        last = errno_error(errno, fmt::format("connecting to {}:{}", host, port));
        continue;
      }
      // A timeout ends the whole call, since the remaining addresses share the same deadline.
      if (auto ready = stream.wait(POLLOUT); !ready) return fail(std::move(ready.error()));
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last = errno_error(err, fmt::format("connecting to {}:{}", host, port));
        continue;
      }
    }
    // Requests and markers are small and answered at once: no-delay sends them without waiting.
    int one = 1;
    if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
      return fail(errno_error(errno, "TCP_NODELAY"));
    return stream;
  }
  return fail(std::move(last));
}

// The member initializers have already set fd_ to -1 and ssl_ to null, so the release() inside the
// assignment finds nothing to free.
OracleStream::OracleStream(OracleStream&& other) noexcept { *this = std::move(other); }

OracleStream& OracleStream::operator=(OracleStream&& other) noexcept {
  if (this != &other) {
    // The old session must go before tls_config_ is replaced, because ssl_ uses the verifier kept
    // there. The exchanges below leave `other` without a socket or session, so its destructor
    // closes nothing.
    release();
    fd_ = std::exchange(other.fd_, -1);
    ssl_ = std::exchange(other.ssl_, nullptr);
    network_in_ = std::exchange(other.network_in_, nullptr);
    network_out_ = std::exchange(other.network_out_, nullptr);
    tls_config_ = std::move(other.tls_config_);
    read_closed_ = other.read_closed_;
    write_closed_ = other.write_closed_;
    deadline_ = other.deadline_;
  }
  return *this;
}

OracleStream::~OracleStream() { release(); }

// SSL_set_bio gave both BIOs to ssl_, so SSL_free frees them and their pointers are only reset.
// Resetting all the handles makes a second call harmless.
void OracleStream::release() noexcept {
  if (ssl_ != nullptr) SSL_free(ssl_);
  ssl_ = nullptr;
  network_in_ = network_out_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Success means only that poll() reported something, which may be an error or hang-up; the socket
// call that follows finds out. After a signal the time left is worked out again, so interruptions
// do not extend the deadline.
Status OracleStream::wait(short events) {
  for (;;) {
    pollfd p{fd_, events, 0};
    const int ready = ::poll(&p, 1, poll_timeout(deadline_));
    if (ready > 0) return {};
    if (ready == 0) return fail(timed_out());
    if (errno != EINTR) return fail(errno_error(errno, "poll"));
  }
}

Status OracleStream::send_raw(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto ready = wait(POLLOUT); !ready) return ready;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return fail(n == 0 ? io_error(std::errc::broken_pipe, "the socket accepted no bytes")
                         : errno_error(errno, "writing to the server"));
    }
  }
  return {};
}

// Reads first and waits only if nothing is there, so bytes that have already arrived are returned
// without a poll.
Result<std::size_t> OracleStream::recv_raw(std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (auto ready = wait(POLLIN); !ready) return fail(std::move(ready.error()));
    } else if (errno != EINTR) {
      return fail(errno_error(errno, "reading from the server"));
    }
  }
}

Status OracleStream::push_tls_output() {
  std::uint8_t chunk[16384];
  for (;;) {
    const int n = BIO_read(network_out_, chunk, sizeof chunk);
    // An empty memory BIO gives zero or less, which here means that all pending records were sent.
    if (n <= 0) return {};
    if (auto sent = send_raw(ByteView(chunk, static_cast<std::size_t>(n))); !sent) return sent;
  }
}

template <typename Op>
Result<int> OracleStream::tls_call(Op op, const char* what) {
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so leftovers from earlier calls must
    // go first, and it has to run straight after the operation.
    ERR_clear_error();
    const int rc = op();
    const int code = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, rc);
    // Output is sent before any wait for input: in a handshake the server may be waiting for these
    // very records, and both sides would stall.
    if (auto pushed = push_tls_output(); !pushed) return fail(std::move(pushed.error()));
    if (code == SSL_ERROR_NONE) return rc;
    if (code == SSL_ERROR_WANT_WRITE) continue;
    if (code == SSL_ERROR_WANT_READ) {
      std::uint8_t chunk[16384];
      auto n = recv_raw(chunk);
      if (!n) return fail(std::move(n.error()));
      if (*n == 0) {
        // An empty memory BIO normally asks for a retry. With 0 set, it reports the end of the
        // stream instead, and the next round stops asking for input.
        BIO_set_mem_eof_return(network_in_, 0);  // the engine sees the end of the stream
      } else {
        BIO_write(network_in_, chunk, static_cast<int>(*n));
      }
      continue;
    }
    // The peer closed the session with close_notify, so 0 tells the callers of an orderly end.
    if (code == SSL_ERROR_ZERO_RETURN) return 0;
    return fail(io_error(std::errc::protocol_error,
                         fmt::format("{}: {}", what, detail::take_openssl_errors("the server ended the TLS session"))));
  }
}

Status OracleStream::start_tls(TlsClientConfig config, const std::string& server_name) {
  tls_config_ = std::move(config);
  ssl_ = SSL_new(tls_config_->ctx);
  network_in_ = BIO_new(BIO_s_mem());
  network_out_ = BIO_new(BIO_s_mem());
  if (ssl_ == nullptr || network_in_ == nullptr || network_out_ == nullptr) {
    return fail(errors::Internal{detail::take_openssl_errors("cannot create a TLS session")});
  }
  SSL_set_bio(ssl_, network_in_, network_out_);
  SSL_set_connect_state(ssl_);
  in6_addr ip{};
  const bool is_ip =
      ::inet_pton(AF_INET, server_name.c_str(), &ip) == 1 || ::inet_pton(AF_INET6, server_name.c_str(), &ip) == 1;
  // Server name indication carries host names only, so a literal address is not sent.
  if (!is_ip) SSL_set_tlsext_host_name(ssl_, server_name.c_str());
  // Under Standard, OpenSSL itself compares the certificate with this name or address, so it must
  // be set before the handshake.
  if (tls_config_->check == detail::ServerCheck::Standard) {
    const int named = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), server_name.c_str())
                            : SSL_set1_host(ssl_, server_name.c_str());
    if (named != 1) return fail(errors::Internal{detail::take_openssl_errors("cannot set the TLS server name")});
  }
  auto done = tls_call([this] { return SSL_connect(ssl_); }, "TLS handshake failed");
  if (done && *done > 0) return {};
  // Picks the most telling reason: a pin mismatch first, then a certificate error, then the I/O
  // error unchanged, so that a timeout stays a timeout.
  const long verify = SSL_get_verify_result(ssl_);
  std::string reason = done ? "the server ended the TLS session" : done.error().message();
  if (tls_config_->check == detail::ServerCheck::Pinned && verify == X509_V_ERR_APPLICATION_VERIFICATION) {
    reason = fmt::format("TLS handshake failed: {}", detail::kPinnedMismatch);
  } else if (verify != X509_V_OK) {
    reason = fmt::format("TLS handshake failed: certificate verify failed: {}", X509_verify_cert_error_string(verify));
  } else if (!done && done.error().is<errors::Io>()) {
    return fail(std::move(done.error()));
  }
  return fail(io_error(std::errc::protocol_error, reason));
}

Result<std::size_t> OracleStream::read_some(std::span<std::uint8_t> out) {
  if (ssl_ == nullptr) return recv_raw(out);
  // After an end or a failure the session is not read again; later calls report the end at once.
  if (read_closed_) return 0;
  auto n =
      tls_call([&] { return SSL_read(ssl_, out.data(), static_cast<int>(std::min<std::size_t>(out.size(), 1 << 30))); },
               "reading from the TLS session failed");
  if (!n) {
    read_closed_ = true;
    return fail(std::move(n.error()));
  }
  if (*n == 0) read_closed_ = true;
  return static_cast<std::size_t>(*n);
}

// Loops because one read may return fewer bytes than asked for. An end of stream before `out` is
// full is an error, while an empty `out` succeeds without reading.
Status OracleStream::read_exact(std::span<std::uint8_t> out) {
  if (fd_ < 0) return fail(errors::ConnectionClosed{});
  std::size_t done = 0;
  while (done < out.size()) {
    auto n = read_some(out.subspan(done));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return fail(end_of_stream());
    done += *n;
  }
  return {};
}

Status OracleStream::write_all(ByteView data) {
  if (fd_ < 0) return fail(errors::ConnectionClosed{});
  if (ssl_ == nullptr) return send_raw(data);
  if (write_closed_) return fail(io_error(std::errc::broken_pipe, "the TLS session was shut down"));
  std::size_t done = 0;
  while (done < data.size()) {
    // A TLS record holds at most 16384 bytes of data, so 40000 bytes go out as 16384, 16384 and
    // 7232. tls_call() sends each piece before the next is encrypted, which keeps network_out_
    // small.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 16384));
    auto n = tls_call([&] { return SSL_write(ssl_, data.data() + done, chunk); }, "writing to the TLS session failed");
    if (!n) return fail(std::move(n.error()));
    if (*n <= 0) return fail(io_error(std::errc::broken_pipe, "the TLS session accepted no bytes"));
    done += static_cast<std::size_t>(*n);
  }
  return {};
}

Status OracleStream::shutdown() {
  if (fd_ < 0) return {};
  if (ssl_ != nullptr && !write_closed_) {
    // Set before sending, so that a failed push is not followed by a second close_notify and
    // write_all() refuses further data.
    write_closed_ = true;
    // One SSL_shutdown queues close_notify; the peer's answer is not awaited.
    ERR_clear_error();
    SSL_shutdown(ssl_);
    if (auto pushed = push_tls_output(); !pushed) return pushed;
  }
  ::shutdown(fd_, SHUT_WR);
  return {};
}

}  // namespace tidewire
