// Truncated and bit-flipped server responses, served over a socket pair. The
// responses come from the scripted peer (its --dump mode), so the client's
// decoder never sees bytes it produced itself. Built with AddressSanitizer and
// UndefinedBehaviorSanitizer: any out-of-range read ends the run.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tds/client.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads one client message (packets up to end-of-message); false when the client went away.
bool read_message(int fd) {
  for (;;) {
    std::uint8_t header[8];
    std::size_t got = 0;
    while (got < 8) {
      const ssize_t n = ::read(fd, header + got, 8 - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    std::size_t body = ((header[2] << 8) | header[3]) - 8u;
    std::vector<std::uint8_t> skip(body);
    got = 0;
    while (got < body) {
      const ssize_t n = ::read(fd, skip.data() + got, body - got);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    if (header[1] & 0x01) return true;
  }
}

void write_all(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

Bytes mutate(Bytes data, std::mt19937& rng) {
  if (data.empty()) return data;
  if (rng() % 2 == 0) {
    data.resize(rng() % data.size());
    return data;
  }
  const int flips = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < flips; ++i) data[rng() % data.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
  return data;
}

TEST(FuzzResponses, TruncatedAndFlippedResponsesEndInErrorsOnly) {
  zevrindb::testing::TempDir dir;
  zevrindb::testing::ScriptedPeer dump({zevrindb::testing::python_interpreter(),
                                        (zevrindb::testing::source_root() / "tds/tests/peer/tds_peer.py").string(),
                                        "--dump", dir.path().string()});
  const Bytes prelogin = read_file(dir.path() / "prelogin.bin");
  const Bytes login = read_file(dir.path() / "login.bin");
  std::vector<Bytes> queries;
  for (int i = 0; std::filesystem::exists(dir.path() / ("query" + std::to_string(i) + ".bin")); ++i) {
    queries.push_back(read_file(dir.path() / ("query" + std::to_string(i) + ".bin")));
  }
  ASSERT_FALSE(prelogin.empty());
  ASSERT_GE(queries.size(), 5u);

  std::mt19937 rng(20240229);
  int failures = 0;
  int successes = 0;
  for (int iteration = 0; iteration < 4000; ++iteration) {
    const std::size_t query = rng() % queries.size();
    const std::size_t target = rng() % (queries.size() + 2);  // which message gets damaged
    const Bytes served_prelogin = target == 0 ? mutate(prelogin, rng) : prelogin;
    const Bytes served_login = target == 1 ? mutate(login, rng) : login;
    const Bytes served_query = target >= 2 ? mutate(queries[query], rng) : queries[query];

    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const std::size_t damaged = std::min<std::size_t>(target, 2);
    std::thread server([&, fd = fds[1]] {
      const Bytes* replies[] = {&served_prelogin, &served_login, &served_query};
      for (std::size_t i = 0; i < 3; ++i) {
        if (!read_message(fd)) break;
        write_all(fd, *replies[i]);
        // Nothing follows a damaged reply: a client that waits for more sees the end of the stream.
        if (i == damaged) ::shutdown(fd, SHUT_WR);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    });

    tds::Config config;
    config.host = "fuzz";
    config.encryption = tds::Encryption::None;
    config.auth = tds::SqlLogin{"sa", tds::Secret("Secret#1")};
    config.handshake_timeout = std::chrono::seconds(5);
    auto client = tds::Client::connect_socket(config, fds[0]);
    bool ok = false;
    if (client) {
      const tds::RequestOptions options{std::chrono::steady_clock::now() + std::chrono::seconds(5)};
      auto stream = client->simple_query("select", options);
      if (stream) {
        auto results = stream->into_results();
        ok = results.has_value();
        if (results) {
          // Touch every value so that decoded text and numbers are really read.
          for (const auto& set : results->result_sets) {
            for (const auto& row : set.rows) {
              for (std::size_t i = 0; i < row.size(); ++i) (void)row.get_text(i);
            }
          }
        } else {
          EXPECT_FALSE(results.error().display().empty());
        }
      }
    }
    server.join();
    ok ? ++successes : ++failures;
  }
  // Damage mostly shows; a flipped bit inside a value can pass unnoticed.
  EXPECT_GT(failures, 1500);
  EXPECT_GT(successes, 0);
}

}  // namespace
