/*
 * Signs in to a TDS server and then carries one request at a time over the connection. A query
 * becomes a payload, request sends it, and the answer is read through a ResultStream whose readers
 * all pass through Impl::step. Each sent request raises a generation number, and a stream can read
 * only while its own number is the current one. Inside, errors travel as a thrown Failure and
 * become returned values at connect_socket, build_payload, request, drain and step. Once the
 * connection can no longer be used, the poison field records why and start_request refuses further
 * requests.
 */
#include "tds/client.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <ctime>

#include "failure.hpp"
#include "interrupt.hpp"
#include "log.hpp"
#include "login.hpp"
#include "ntlm.hpp"
#include "packet.hpp"
#include "response.hpp"
#include "text.hpp"
#include "transport.hpp"

namespace tds {

using detail::fail;
using detail::Failure;

namespace {

// Why the connection takes no more requests. Nothing here sets it back to None, so a poisoned
// connection stays that way for the life of its Impl. CancelledWrite and OutOfSync have fixed
// texts; Broken brings its own in broken_text.
enum class Poison : std::uint8_t { None, CancelledWrite, OutOfSync, Broken };

// True when the wait was given up by an interrupt or a deadline, as opposed to the socket failing.
// The callers use it to choose between a fixed poison state and break_connection.
bool gave_up(const Error& e) {
  return e.kind() == ErrorKind::Io && (e.io_kind() == IoKind::Interrupted || e.io_kind() == IoKind::TimedOut);
}

// Shifts Unix time by the 11644473600 seconds between 1601 and 1970, then scales it. A clock of 0
// s and 500 ns gives 116444736000000005. The NTLM answer carries this time.
std::uint64_t now_filetime() {
  // 100-nanosecond intervals since 1601-01-01.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<std::uint64_t>(ts.tv_sec) + 11644473600ULL) * 10'000'000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

}  // namespace

// The members are built in the order they are declared, and each layer is made from the one before
// it: transport, channel, reader. Keep that order. Streams hold a plain pointer to this object, so
// it must stay at one address; Client keeps it behind a unique_ptr, and moving the Client does not
// move it.
struct Client::Impl {
  Config config;
  // Shared with each Interrupter handed out, so one that outlives the Client still has a valid
  // flag and descriptor to write to.
  std::shared_ptr<Interrupter::State> interrupt = std::make_shared<Interrupter::State>();
  detail::Transport transport;
  detail::PacketChannel channel{transport};
  detail::MessageReader reader{channel};
  detail::SessionState session;
  std::optional<detail::ResponseDecoder> response;
  // The first read begins the response, not request. step and drain both test this flag, so
  // begin() is started by whichever of them comes first.
  bool response_begun = false;
  bool pending = false;  // a response that was not read to its end
  std::uint64_t generation = 0;
  Poison poison = Poison::None;
  std::string broken_text;

  Impl(const Config& c, int fd) : config(c), transport(fd, interrupt) {}

  void handshake();
  void tls_handshake();
  std::expected<ResultStream, Error> request(std::uint8_t type, const std::vector<std::uint8_t>& payload,
                                             const RequestOptions& options);
  std::optional<Error> start_request(const RequestOptions& options);
  std::optional<Error> drain();
  Error read_failed(Error error);
  std::expected<std::optional<StreamItem>, Error> next(std::uint64_t for_generation);
  std::expected<StreamStep, Error> next_into(std::uint64_t for_generation, Row& row);
  std::expected<StreamStep, Error> next_to(std::uint64_t for_generation, ValueSink& sink);
  // Inlined into both readers, so that next() costs what it did alone.
  template <class Step, class Read>
  [[gnu::always_inline]] inline std::expected<Step, Error> step(std::uint64_t for_generation, Step end, Read read);
  // Keeps the text because start_request repeats it for every later request, while the error that
  // caused the break is returned by the caller of this method.
  void break_connection(std::string text) {
    poison = Poison::Broken;
    broken_text = std::move(text);
  }
};

// A link that does not own the client: the Client::Impl must outlive any call that reads through
// it. Deleting the link leaves the response itself untouched.
struct ResultStream::Impl {
  Client::Impl* client;
  std::uint64_t generation;
};

// ---------------------------------------------------------------- sign-in

void Client::Impl::handshake() {
  // An absolute time, so the one limit covers PRELOGIN, TLS and login together and does not start
  // again with each packet.
  if (config.handshake_timeout) transport.set_deadline(std::chrono::steady_clock::now() + *config.handshake_timeout);
  channel.send(detail::kPrelogin, detail::build_prelogin(config));
  std::vector<std::uint8_t> payload;
  // The answer may span several packets; only the end-of-message mark ends the loop, and any
  // packet that is not a reply stops the sign-in.
  for (;;) {
    const detail::PacketHeader h = channel.receive(payload);
    if (h.type != detail::kReply)
      detail::fail_malformed("the server answered PRELOGIN with packet type {:#04x}", h.type);
    if (h.end_of_message()) break;
    if (payload.size() > 65536) detail::fail_malformed("the server's PRELOGIN answer is too long");
  }
  const detail::PreloginReply prelogin = detail::parse_prelogin(payload);
  using detail::PreloginEncryption;
  // Both sides must agree. If encryption is required here and the server offers none, sign-in
  // stops before LOGIN7, so no password or token has been sent. If only the server wants it,
  // sign-in stops as well, since there is no switch to TLS on its demand.
  const bool server_encrypts =
      prelogin.encryption == PreloginEncryption::On || prelogin.encryption == PreloginEncryption::Required;
  if (config.encryption == Encryption::Required) {
    if (!server_encrypts) fail(Error::protocol(std::string(kEncryptionNotAllowed)));
    tls_handshake();
  } else if (server_encrypts) {
    fail(Error::protocol("the server requires encryption, but this connection has encryption turned off"));
  }

  const auto* ntlm = std::get_if<NtlmLogin>(&config.auth);
  // Stays empty for the other kinds of login; build_login7 takes an empty block to mean that no
  // integrated login is wanted.
  const std::vector<std::uint8_t> negotiate = ntlm != nullptr ? detail::ntlm_negotiate() : std::vector<std::uint8_t>{};
  {
    std::vector<std::uint8_t> login = detail::build_login7(config, prelogin, negotiate);
    // The message holds the password or token, so the buffer is wiped on both ways out, also when
    // send throws.
    try {
      channel.send(detail::kLogin7, login, true);
    } catch (...) {
      OPENSSL_cleanse(login.data(), login.size());
      throw;
    }
    OPENSSL_cleanse(login.data(), login.size());
  }

  detail::ResponseDecoder decoder(reader, session);
  bool answered_challenge = false;
  // Each pass reads one message of the login reply. If its items run out while the decoder is not
  // finished, the server is waiting for an answer to an SSPI challenge. Exactly one answer is
  // given: a second challenge, or one in a login without NTLM, is an error.
  for (;;) {
    decoder.begin();
    while (decoder.next()) {
    }
    if (decoder.finished()) break;
    std::vector<std::uint8_t> challenge = decoder.take_sspi_challenge();
    if (ntlm == nullptr || answered_challenge) detail::fail_malformed("the server sent an unexpected SSPI challenge");
    const detail::NtlmChallenge parsed = detail::parse_ntlm_challenge(challenge);
    std::array<std::uint8_t, 8> client_challenge{};
    RAND_bytes(client_challenge.data(), 8);
    const auto identity = detail::split_ntlm_user(ntlm->user);
    const std::vector<std::uint8_t> auth =
        detail::ntlm_authenticate(parsed, identity, ntlm->password.expose_secret(), client_challenge, now_filetime());
    channel.send(detail::kSspi, auth);
    answered_challenge = true;
  }
  // The order decides what the caller learns. A refused login brings a server error and no
  // LOGINACK, so the error is tested first and the server's own reason wins. Routing is looked at
  // only in an acknowledged login, and it comes back as an error: connecting to the other host is
  // left to the caller.
  if (decoder.first_error()) fail(Error::server(*decoder.first_error()));
  if (!decoder.login_acknowledged()) detail::fail_malformed("the login response carried no LOGINACK");
  if (const auto& route = decoder.routing()) fail(Error::routing(route->first, route->second));
  // The configured name stands in when the reply has left the session without a database.
  if (session.info.database.empty()) session.info.database = config.database;
  session.info.signed_in_database = session.info.database;
  // Applied only now, so the whole sign-in is sent with the channel's starting size.
  channel.set_packet_size(session.info.packet_size);
  session.info.encrypted = transport.encrypted();
  // The sign-in limit must not run on into later requests; start_request sets a deadline for each
  // of them.
  transport.set_deadline(std::nullopt);
}

// Carries the TLS handshake inside TDS packets: each step may produce bytes, which go out as
// PRELOGIN, and the server's answer is fed back in. Output is sent before `done` is tested,
// because the last step can still leave bytes that the server needs. The TLS session is enabled
// only after the loop.
void Client::Impl::tls_handshake() {
  transport.begin_tls(config);
  for (;;) {
    const bool done = transport.tls_handshake_step();
    const std::vector<std::uint8_t> out = transport.take_tls_output();
    if (!out.empty()) channel.send(detail::kPrelogin, out);
    if (done) break;
    // Servers wrap their handshake in PRELOGIN packets; some older ones use reply packets.
    const detail::PacketHeader h = channel.peek_header();
    if (h.type != detail::kPrelogin && h.type != detail::kReply) {
      fail(Error::tls(std::string(kExpectedPreloginPacket)));
    }
    std::vector<std::uint8_t> payload;
    channel.receive(payload);
    transport.feed_tls_input(payload);
  }
  // Bytes already buffered here arrived outside the TLS session, and the login reply must come
  // through it, so they cannot be taken as part of that reply.
  if (channel.buffered()) detail::fail_malformed("the server sent data after the TLS handshake before the login");
  transport.enable_tls_session();
}

// ---------------------------------------------------------------- requests

Error Client::Impl::read_failed(Error error) {
  // With pending cleared, the stream reads as ended after this one error, and the poison state is
  // what stops the next request. An interrupt or timeout leaves part of the answer unread, so a
  // later reply could not be told from the old one. Malformed data is of kind Protocol too and so
  // takes the last branch.
  pending = false;
  if (gave_up(error)) {
    poison = Poison::OutOfSync;
  } else if (error.kind() == ErrorKind::Io) {
    break_connection("connection was lost while reading a response and can no longer be used; open a new connection");
  } else if (error.kind() == ErrorKind::Protocol) {
    break_connection(
        "connection received a response it could not read and can no longer be used; open a new connection");
  }
  // A response is read only after its request went out in full, so the caller must reckon with the
  // server having run it.
  error.set_request_written(true);
  return error;
}

// Reads the old response to its end so that the next reply starts at a message boundary. It runs
// under the new request's deadline, and an interrupt of the new request stops it too. Rows and
// server errors in the dropped part are not reported.
std::optional<Error> Client::Impl::drain() {
  detail::log_warn("dropping the unread rest of the previous response before the next request");
  try {
    if (!response_begun) {
      response->begin();
      response_begun = true;
    }
    while (response->next()) {
    }
    pending = false;
    return std::nullopt;
  } catch (Failure& f) {
    // read_failed marks the request as written, which fits the old one. The error goes to the
    // caller of the new request, of which nothing has been sent, so the mark is taken back.
    return read_failed(std::move(f.error)).set_request_written(false);
  }
}

// Must run before anything is sent. The interrupt is reset before the drain, so one left from
// earlier is forgotten while one that arrives during the drain still counts. The deadline is also
// set first, so that it limits the drain.
std::optional<Error> Client::Impl::start_request(const RequestOptions& options) {
  switch (poison) {
    case Poison::CancelledWrite:
      return Error::protocol(std::string(kCancelledWrite));
    case Poison::OutOfSync:
      return Error::protocol(std::string(kOutOfSync));
    case Poison::Broken:
      return Error::protocol(broken_text);
    case Poison::None:
      break;
  }
  interrupt->reset();
  transport.set_deadline(options.deadline);
  if (pending) {
    if (auto e = drain()) return e;
  }
  return std::nullopt;
}

std::expected<ResultStream, Error> Client::Impl::request(std::uint8_t type, const std::vector<std::uint8_t>& payload,
                                                         const RequestOptions& options) {
  if (auto e = start_request(options)) return std::unexpected(std::move(*e));
  const std::uint64_t before = transport.bytes_written();
  try {
    channel.send(type, payload);
  } catch (Failure& f) {
    // If the count has not moved, the server saw nothing: the connection stays usable and the
    // caller can tell that the request did not run. If it has moved, the server may hold part of a
    // message, and another request would be read as its continuation.
    const bool wrote = transport.bytes_written() > before;
    if (wrote) {
      if (gave_up(f.error))
        poison = Poison::CancelledWrite;
      else
        break_connection(
            "connection failed while a request was written and can no longer be used; open a new connection");
    }
    return std::unexpected(std::move(f.error.set_request_written(wrote)));
  }
  // Raised only after the whole request is sent. From here on older streams are stale, and emplace
  // replaces the decoder they were reading from.
  ++generation;
  response.emplace(reader, session);
  response_begun = false;
  pending = true;
  return ResultStream(new ResultStream::Impl{this, generation});
}

namespace {

// The two overloads let step ask the same question of an optional item and of a StreamStep.
bool ended(const std::optional<StreamItem>& item) { return !item; }
bool ended(StreamStep step) { return step == StreamStep::End; }

}  // namespace

// One step of the response by `read`, which gives `end` once it is over.
template <class Step, class Read>
inline std::expected<Step, Error> Client::Impl::step(std::uint64_t for_generation, Step end, Read read) {
  // Tested before pending, so a stale stream gets an error and neither takes items from a newer
  // response nor mistakes its end for its own.
  if (for_generation != generation) {
    return std::unexpected(Error::protocol("this result belongs to an earlier request on the connection"));
  }
  // Also the answer to every read after the end or after a failure: the decoder is not touched
  // again, and an error is therefore returned only once.
  if (!pending) return end;
  try {
    if (!response_begun) {
      response->begin();
      response_begun = true;
    }
    Step item = read(*response);
    if (!ended(item)) return item;
    // The response has been read to its end, so an ordinary server error leaves the connection
    // ready for the next request. The error comes only after all items were given out, and only
    // the first one is returned. With severity 16 the connection stays in use; from 20 upward the
    // server closes it, so it is marked broken.
    pending = false;
    if (const auto& e = response->first_error()) {
      if (e->severity >= 20) {
        break_connection(
            "connection was ended by a fatal server error and can no longer be used; open a new connection");
      }
      return std::unexpected(Error::server(*e).set_request_written(true));
    }
    return end;
  } catch (Failure& f) {
    return std::unexpected(read_failed(std::move(f.error)));
  } catch (const std::exception& e) {
    // Failure is not a std::exception, so this branch takes what libraries throw, such as
    // std::bad_alloc. The decoder may have stopped in the middle of a token; as a malformed error,
    // it makes read_failed break the connection.
    return std::unexpected(read_failed(Error::malformed(std::string("decoding the response failed: ") + e.what())));
  }
}

std::expected<std::optional<StreamItem>, Error> Client::Impl::next(std::uint64_t for_generation) {
  return step(for_generation, std::optional<StreamItem>{},
              [](detail::ResponseDecoder& response) { return response.next(); });
}

// The row is captured by reference, which is enough because step runs the reader before it
// returns.
std::expected<StreamStep, Error> Client::Impl::next_into(std::uint64_t for_generation, Row& row) {
  return step(for_generation, StreamStep::End,
              [&row](detail::ResponseDecoder& response) { return response.next_into(row); });
}

std::expected<StreamStep, Error> Client::Impl::next_to(std::uint64_t for_generation, ValueSink& sink) {
  return step(for_generation, StreamStep::End,
              [&sink](detail::ResponseDecoder& response) { return response.next_to(sink); });
}

namespace {

// The lengths count themselves: 18 is 4 for its own field, 2 for the type, 8 for the transaction
// and 4 for the request count, and 22 adds the 4 of the total.
void all_headers(detail::Writer& w, std::uint64_t transaction) {
  w.u32(22);
  w.u32(18);
  w.u16(2);  // transaction descriptor
  w.u64(transaction);
  w.u32(1);  // outstanding requests
}

// One NVARCHAR RPC parameter; long values go as NVARCHAR(MAX) in PLP chunks.
void nvarchar_param(detail::Writer& w, std::string_view name, const std::optional<std::string_view>& value,
                    const std::array<std::uint8_t, 5>& collation) {
  std::vector<std::uint8_t> encoded_name;
  detail::append_utf16le(encoded_name, name);
  // The length is counted in UTF-16 units and must fit one byte: "@P12" is 8 bytes and is written
  // as 4.
  w.u8(static_cast<std::uint8_t>(encoded_name.size() / 2));
  w.bytes(encoded_name);
  w.u8(0);  // by value
  std::vector<std::uint8_t> data;
  if (value) detail::append_utf16le(data, *value);
  // 8000 bytes are 4000 UTF-16 units, the most a plain nvarchar holds. 4001 units make 8002 bytes
  // and switch to the MAX form, the same limit that sp_executesql uses in its declaration.
  const bool max = data.size() > 8000;
  w.u8(0xE7);
  w.u16(max ? 0xFFFF : 8000);
  w.bytes(collation);
  if (max) {
    // The total length, then a single chunk with its own length, then a zero length that ends the
    // chunks. For 10000 bytes this writes 10000, 10000, the data and 0.
    w.u64(data.size());
    w.u32(static_cast<std::uint32_t>(data.size()));
    w.bytes(data);
    w.u32(0);
  } else if (!value) {
    // The length 0xFFFF means NULL, whereas an empty text is sent with length 0, so the two stay
    // apart.
    w.u16(0xFFFF);
  } else {
    w.u16(static_cast<std::uint16_t>(data.size()));
    w.bytes(data);
  }
}

// Builds a call whose first two arguments are the statement and the declaration of its parameters,
// followed by the values in the same order. Two short values are declared as "@P1
// nvarchar(4000),@P2 nvarchar(4000)". Every value travels as text, so a conversion to another type
// is up to the server.
std::vector<std::uint8_t> sp_executesql(std::string_view sql, std::span<const Param> params,
                                        const detail::SessionState& session) {
  std::string declaration;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Counts UTF-16 units and not the bytes of the string: a character outside the basic plane
    // takes 4 bytes in UTF-8 but 2 units here. A NULL is declared with 4000.
    const bool max = params[i].value && detail::utf16_units(*params[i].value) > 4000;
    declaration += fmt::format("{}@P{} nvarchar({})", i == 0 ? "" : ",", i + 1, max ? "max" : "4000");
  }
  std::vector<std::uint8_t> out;
  detail::Writer w{out};
  all_headers(w, session.transaction);
  // 0xFFFF stands where the length of a procedure name would be and says that a procedure number
  // follows.
  w.u16(0xFFFF);
  w.u16(10);  // sp_executesql
  w.u16(0);
  nvarchar_param(w, "@stmt", sql, session.collation);
  nvarchar_param(w, "@params", declaration, session.collation);
  for (std::size_t i = 0; i < params.size(); ++i) {
    std::optional<std::string_view> v;
    if (params[i].value) v = *params[i].value;
    nvarchar_param(w, fmt::format("@P{}", i + 1), v, session.collation);
  }
  return out;
}

// Runs before request, so a text that cannot be encoded is reported while the connection and any
// pending response are still untouched.
template <typename Build>
std::expected<std::vector<std::uint8_t>, Error> build_payload(Build build) {
  try {
    return build();
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  }
}

}  // namespace

// ---------------------------------------------------------------- public edge

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
Client::Client(Client&& other) noexcept = default;
Client& Client::operator=(Client&& other) noexcept = default;
Client::~Client() = default;

std::expected<int, Error> open_tcp(const std::string& host, std::uint16_t port,
                                   std::optional<std::chrono::milliseconds> timeout) {
  try {
    return detail::open_tcp(host, port, timeout);
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  }
}

std::expected<Client, Error> Client::connect(const Config& config) {
  auto fd = open_tcp(config.host, config.port, config.connect_timeout);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return connect_socket(config, *fd);
}

// Signs in on a socket that is already connected. On failure the Impl goes away with its
// transport, so the caller gets either a signed-in client or an error.
std::expected<Client, Error> Client::connect_socket(const Config& config, int fd) {
  auto impl = std::make_unique<Impl>(config, fd);
  try {
    impl->handshake();
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  } catch (const std::exception& e) {
    return std::unexpected(Error::malformed(std::string("signing in failed: ") + e.what()));
  }
  return Client(std::move(impl));
}

std::expected<ResultStream, Error> Client::simple_query(std::string_view sql, const RequestOptions& options) {
  auto payload = build_payload([&] {
    std::vector<std::uint8_t> out;
    detail::Writer w{out};
    all_headers(w, impl_->session.transaction);
    detail::append_utf16le(out, sql);
    return out;
  });
  if (!payload) return std::unexpected(std::move(payload.error()));
  return impl_->request(detail::kSqlBatch, *payload, options);
}

std::expected<ResultStream, Error> Client::query(std::string_view sql, std::span<const Param> params,
                                                 const RequestOptions& options) {
  auto payload = build_payload([&] { return sp_executesql(sql, params, impl_->session); });
  if (!payload) return std::unexpected(std::move(payload.error()));
  return impl_->request(detail::kRpc, *payload, options);
}

// Reads and drops every item up to the end, because server errors are returned only there and the
// row count is complete only then.
std::expected<std::uint64_t, Error> Client::execute(std::string_view sql, std::span<const Param> params,
                                                    const RequestOptions& options) {
  auto stream = query(sql, params, options);
  if (!stream) return std::unexpected(std::move(stream.error()));
  for (;;) {
    auto item = stream->next();
    if (!item) return std::unexpected(std::move(item.error()));
    if (!*item) return stream->rows_affected();
  }
}

Interrupter Client::interrupter() const {
  Interrupter i;
  i.state_ = impl_->interrupt;
  return i;
}

const SessionInfo& Client::session() const { return impl_->session.info; }

// The flag is stored before the descriptor is written, so a waiter woken by the descriptor finds
// it set. An Interrupter that came from no client does nothing.
void Interrupter::interrupt() const {
  if (!state_) return;
  state_->interrupted.store(true);
  const std::uint64_t one = 1;
  if (state_->event_fd >= 0) [[maybe_unused]]
    auto n = ::write(state_->event_fd, &one, sizeof one);
}

// ---------------------------------------------------------------- result stream

ResultStream::ResultStream(ResultStream&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}

// The stream that is replaced loses only its link; its unread response stays pending on its
// client.
ResultStream& ResultStream::operator=(ResultStream&& other) noexcept {
  if (this != &other) {
    delete impl_;
    impl_ = std::exchange(other.impl_, nullptr);
  }
  return *this;
}

// The unread rest stays pending on the client and is drained by its next request.
ResultStream::~ResultStream() { delete impl_; }

namespace {

Error moved_from() { return Error::protocol("the result stream was moved from"); }

}  // namespace

std::expected<std::optional<StreamItem>, Error> ResultStream::next() {
  if (impl_ == nullptr) return std::unexpected(moved_from());
  return impl_->client->next(impl_->generation);
}

std::expected<StreamStep, Error> ResultStream::next_into(Row& row) {
  if (impl_ == nullptr) return std::unexpected(moved_from());
  return impl_->client->next_into(impl_->generation, row);
}

std::expected<StreamStep, Error> ResultStream::next_to(ValueSink& sink) {
  if (impl_ == nullptr) return std::unexpected(moved_from());
  return impl_->client->next_to(impl_->generation, sink);
}

// A reference has to be returned, so a shared null pointer stands in when the stream was moved
// from or is stale. Callers must test for null before they use the columns.
const std::shared_ptr<const std::vector<Column>>& ResultStream::columns() const {
  static const std::shared_ptr<const std::vector<Column>> none;
  if (impl_ == nullptr || impl_->generation != impl_->client->generation || !impl_->client->response) return none;
  return impl_->client->response->columns();
}

// The count lives in the client's current decoder, so take it before the next request; a stale
// stream gives 0.
std::uint64_t ResultStream::rows_affected() const {
  if (impl_ == nullptr || impl_->generation != impl_->client->generation || !impl_->client->response) return 0;
  return impl_->client->response->rows_affected();
}

std::uint64_t ResultStream::statements_done() const {
  if (impl_ == nullptr || impl_->generation != impl_->client->generation || !impl_->client->response) return 0;
  return impl_->client->response->statements_done();
}

std::optional<std::uint64_t> ResultStream::last_statement_count() const {
  if (impl_ == nullptr || impl_->generation != impl_->client->generation || !impl_->client->response) {
    return std::nullopt;
  }
  return impl_->client->response->last_statement_count();
}

std::expected<QueryResults, Error> ResultStream::into_results() {
  if (impl_ == nullptr) return std::unexpected(moved_from());
  // The whole response in one step: the rows are decoded straight into the
  // result, with no item made and moved for each.
  QueryResults results;
  // The loop runs inside a single step, so the checks for a stale stream and a server error are
  // made once for the whole response. On an error the rows collected so far are dropped. Items
  // already taken with next() are not in the result.
  auto end = impl_->client->step(impl_->generation, StreamStep::End, [&results](detail::ResponseDecoder& response) {
    while (response.next_collect(results) != StreamStep::End) {
    }
    return StreamStep::End;
  });
  if (!end) return std::unexpected(std::move(end.error()));
  results.rows_affected = rows_affected();
  return results;
}

}  // namespace tds
