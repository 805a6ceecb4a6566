/*
 * Opens TCP connections and moves bytes over them, in the clear or through TLS, under a deadline
 * and an interrupt flag. The socket never blocks: the raw read and write loops try the call first
 * and wait in poll when it cannot proceed. OpenSSL does not touch the socket but works on two
 * memory buffers, which write and read empty and fill through the raw loops. For the handshake the
 * caller runs begin_tls, then repeats tls_handshake_step, carrying bytes itself with
 * take_tls_output and feed_tls_input.
 */
#include "transport.hpp"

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

#include <fmt/format.h>

#include "failure.hpp"

namespace tds::detail {
namespace {

[[noreturn]] void fail_errno(int err, const std::string& context) {
  fail(Error::io(zevrindb::base::io_kind_from_errno(err), fmt::format("{}: {}", context, std::strerror(err))));
}

// Gives a timeout in poll's terms: -1 waits without limit and 0 means the deadline has passed.
// Less than a whole millisecond rounds down to 0 and so counts as passed; the cap keeps the value
// within an int.
int remaining_ms(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

// Removes the entries from this thread's OpenSSL queue as it reads them, so a second call returns
// an empty string.
std::string openssl_errors() {
  std::string out;
  while (unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

// Tries the resolved addresses in order and returns the first connected socket, non-blocking and
// owned by the caller.
int open_tcp(const std::string& host, std::uint16_t port, std::optional<std::chrono::milliseconds> timeout) {
  const std::string where = fmt::format("{}:{}", host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc != 0) {
    const IoKind kind = (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL) ? IoKind::NotFound : IoKind::Other;
    fail(Error::io(kind, fmt::format("failed to lookup address information for {}: {}", host, gai_strerror(rc))));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
  // The clock starts after the name lookup, and the addresses share one time budget rather than
  // getting one each.
  const auto started = std::chrono::steady_clock::now();
  auto wait_ms = [&]() -> int {
    if (!timeout) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*timeout - (std::chrono::steady_clock::now() - started));
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left.count(), 1'000'000'000));
  };
  // Reported if no address supplies an error of its own; otherwise the last address's error wins.
  int last_errno = ECONNREFUSED;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
      last_errno = errno;
      ::close(fd);
      continue;
    }
    // A non-blocking connect reports its end as writability, whether it succeeded or not; SO_ERROR
    // below tells which.
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, wait_ms());
    // The shared budget is spent, so the remaining addresses are not tried. Without a timeout poll
    // waits indefinitely and this case does not arise.
    if (ready == 0) {
      ::close(fd);
      fail(Error::io(IoKind::TimedOut,
                     fmt::format("TCP connect to {} timed out after {}ms", where, timeout ? timeout->count() : 0)));
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (ready < 0)
      err = errno;
    else
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err == 0) return fd;
    last_errno = err;
    ::close(fd);
  }
  fail_errno(last_errno, fmt::format("TCP connect to {} failed", where));
}

// Takes ownership of `fd`, which the destructor closes. `interrupt` must not be null, as the I/O
// loops read it unchecked.
Transport::Transport(int fd, std::shared_ptr<Interrupter::State> interrupt)
    : fd_(fd), interrupt_(std::move(interrupt)) {
  // A descriptor need not come from open_tcp, so non-blocking mode is set here too; wait could not
  // enforce the deadline if send or recv blocked.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  // Requests are written whole and answered at once: no-delay avoids a 40 ms stall. A
  // socket that is not TCP (a socket pair in tests) simply refuses the option.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  scratch_.resize(16384);
}

Transport::~Transport() {
  if (ssl_ != nullptr) SSL_free(ssl_);  // frees both BIOs
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

// Returns once the socket has something to report, and fails on interruption or at the deadline.
// The remaining time is recomputed on each pass, so signals do not extend it.
void Transport::wait(short events) {
  for (;;) {
    if (interrupt_->interrupted.load()) fail(Error::io(IoKind::Interrupted, "the request was interrupted"));
    pollfd p[2] = {{fd_, events, 0}, {interrupt_->event_fd, POLLIN, 0}};
    const int timeout = remaining_ms(deadline_);
    if (timeout == 0) fail(Error::io(IoKind::TimedOut, "the request timed out"));
    // The second entry wakes poll when an interrupt is signalled; with no event descriptor only
    // the socket is watched.
    const int ready = ::poll(p, interrupt_->event_fd >= 0 ? 2 : 1, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno, "waiting on the socket failed");
    }
    // Checked again before the poll result is used, so an interrupt takes precedence over a
    // timeout or ready data.
    if (interrupt_->interrupted.load()) fail(Error::io(IoKind::Interrupted, "the request was interrupted"));
    if (ready == 0) fail(Error::io(IoKind::TimedOut, "the request timed out"));
    // Errors and hang-ups count as ready as well: the caller's next send or recv then picks up the
    // actual error.
    if (p[0].revents != 0) return;
  }
}

void Transport::write_raw(std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    if (interrupt_->interrupted.load()) fail(Error::io(IoKind::Interrupted, "the request was interrupted"));
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      // Counts what the kernel accepted, so under TLS these are encrypted bytes, and a write that
      // fails midway still counts its first part.
      bytes_written_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait(POLLOUT);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    fail_errno(errno, "writing to the server failed");
  }
}

// Returns whatever has arrived, possibly less than asked for. `buffer` must not be empty: recv
// would return 0, which is taken here for a closed connection.
std::size_t Transport::read_raw(std::span<std::uint8_t> buffer) {
  for (;;) {
    if (interrupt_->interrupted.load()) fail(Error::io(IoKind::Interrupted, "the request was interrupted"));
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) fail(Error::io(IoKind::UnexpectedEof, "the server closed the connection"));
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait(POLLIN);
      continue;
    }
    if (errno == EINTR) continue;
    fail_errno(errno, "reading from the server failed");
  }
}

void Transport::write(std::span<const std::uint8_t> data) {
  if (!tls_session_) return write_raw(data);
  std::size_t done = 0;
  while (done < data.size()) {
    // 16384 bytes is the most plaintext one TLS record holds; 40000 bytes go out as 16384, 16384
    // and 7232. Sending after each chunk keeps the memory buffer small.
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 16384));
    const int n = SSL_write(ssl_, data.data() + done, chunk);
    if (n <= 0) fail_tls("encrypting data for the server failed");
    done += static_cast<std::size_t>(n);
    write_raw(take_tls_output());
  }
}

std::size_t Transport::read(std::span<std::uint8_t> buffer) {
  if (!tls_session_) return read_raw(buffer);
  for (;;) {
    const int n = SSL_read(ssl_, buffer.data(), static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 30)));
    if (n > 0) return static_cast<std::size_t>(n);
    const int err = SSL_get_error(ssl_, n);
    // No complete record is buffered yet. A full record exceeds the 16384 bytes of scratch_ once
    // its header is added, so this may take several rounds.
    if (err == SSL_ERROR_WANT_READ) {
      const std::size_t got = read_raw(scratch_);
      BIO_write(in_bio_, scratch_.data(), static_cast<int>(got));
      continue;
    }
    if (err == SSL_ERROR_ZERO_RETURN) fail(Error::io(IoKind::UnexpectedEof, "the server closed the TLS session"));
    fail_tls("decrypting data from the server failed");
  }
}

void Transport::fail_tls(const char* what) {
  // The queue is emptied even when the verify result replaces its text below, so old entries
  // cannot colour a later SSL_get_error.
  std::string detail = openssl_errors();
  if (ssl_ != nullptr) {
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      detail = fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
    }
  }
  fail(Error::tls(detail.empty() ? std::string(what) : fmt::format("{}: {}", what, detail)));
}

void Transport::begin_tls(const Config& config) {
  // Entries left by earlier OpenSSL work on this thread would otherwise show up in the errors
  // reported here.
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) fail_tls("creating the TLS context failed");
  // TDS 7.x carries the handshake inside PRELOGIN packets; servers speak TLS 1.2 there.
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
  // read feeds input to the session but sends nothing, so a handshake restarted by the server
  // would have no way to be answered there.
  SSL_CTX_set_options(ctx_, SSL_OP_NO_RENEGOTIATION);
  if (config.trust_server_certificate) {
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
  } else {
    // The default verify paths honour SSL_CERT_FILE and SSL_CERT_DIR.
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) fail_tls("loading the default trusted roots failed");
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr) fail_tls("creating the TLS session failed");
  in_bio_ = BIO_new(BIO_s_mem());
  out_bio_ = BIO_new(BIO_s_mem());
  if (in_bio_ == nullptr || out_bio_ == nullptr) fail_tls("creating the TLS buffers failed");
  // An empty input buffer must mean "try again", not end of stream; the WANT_READ branches in read
  // and tls_handshake_step depend on it.
  BIO_set_mem_eof_return(in_bio_, -1);
  // The session owns both buffers from here on; in_bio_ and out_bio_ remain as plain pointers into
  // it.
  SSL_set_bio(ssl_, in_bio_, out_bio_);
  // Server name indication carries DNS names only, so an address literal is not sent, and it is
  // matched against the certificate's IP entries instead of its host names.
  const bool ip = is_ip_literal(config.host);
  if (!ip) SSL_set_tlsext_host_name(ssl_, config.host.c_str());
  if (!config.trust_server_certificate) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    const int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, config.host.c_str())
                      : X509_VERIFY_PARAM_set1_host(param, config.host.c_str(), 0);
    if (ok != 1) fail_tls("setting the expected server name failed");
  }
  SSL_set_connect_state(ssl_);
}

// True means the handshake is complete, false that more server bytes are needed. After false, send
// what take_tls_output returns, feed the reply and call again.
bool Transport::tls_handshake_step() {
  const int rc = SSL_do_handshake(ssl_);
  if (rc == 1) return true;
  const int err = SSL_get_error(ssl_, rc);
  if (err == SSL_ERROR_WANT_READ) return false;
  fail_tls("TLS handshake failed");
}

// Drains what OpenSSL wants sent; the result is empty if nothing is pending. The bytes are gone
// from the buffer afterwards, so the caller must send them in order.
std::vector<std::uint8_t> Transport::take_tls_output() {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(BIO_ctrl_pending(out_bio_)));
  if (!out.empty()) BIO_read(out_bio_, out.data(), static_cast<int>(out.size()));
  return out;
}

// Only stores the bytes; they are processed by the next handshake step or read.
void Transport::feed_tls_input(std::span<const std::uint8_t> data) {
  if (!data.empty()) BIO_write(in_bio_, data.data(), static_cast<int>(data.size()));
}

}  // namespace tds::detail
