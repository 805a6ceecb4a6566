/*
 * Chooses the text a user sees for a failed statement, tells whether the connection behind it is
 * lost, and keeps the reason why a pool could not go read-only. The two dead-connection tests
 * share the I/O rules and differ in their server codes and TLS wording. ReadOnlySetupFailure links
 * a connection's set-up hook, which calls record, with code that later asks connect_error for the
 * cause, through a slot shared by all copies.
 */
#include "zevrindb/error_sanitize/sql_sanitize.hpp"

#include <atomic>
#include <string_view>

#include "text_rules.hpp"

namespace zevrindb::error_sanitize {

namespace {

// Transport failures that both families read as a lost connection.
bool is_dead_io(const SqlError& error) {
  switch (error.io_kind) {
    case IoKind::ConnectionReset:
    case IoKind::BrokenPipe:
    case IoKind::UnexpectedEof:
      return true;
    case IoKind::Other: {
      // An I/O error without a specific kind is judged by its wording. The text is lowered first,
      // so "Peer closed connection" matches too.
      const std::string text = text_rules::lower(error.display());
      return text_rules::contains(text, "close_notify") || text_rules::contains(text, "peer closed");
    }
    default:
      return false;
  }
}

bool tls_text_contains(const SqlError& error, std::string_view first, std::string_view second) {
  const std::string text = text_rules::lower(error.display());
  return text_rules::contains(text, first) || text_rules::contains(text, second);
}

}  // namespace

std::string sanitize_sql_error(const SqlError& error, SanitizeMode mode) {
  if (mode == SanitizeMode::Raw) return error.display();
  if (error.kind == SqlErrorKind::Database) return error.database.display();
  std::string text = error.display();
  if (!error.library.empty()) {
    // The last marker counts, so earlier parentheses survive: with library libpq, "bad reply (x)
    // (libpq detail)" becomes "bad reply (x)". An empty library name is skipped above, as the
    // marker would then match an ordinary " (".
    const auto marker = text.rfind(" (" + error.library);
    if (marker != std::string::npos) text.resize(marker);
  }
  return text;
}

bool is_dead_pg_connection(const SqlError& error) {
  switch (error.kind) {
    case SqlErrorKind::Database: {
      const auto& code = error.database.code;
      // An error without a code leaves the connection usable in the eyes of the caller, as do
      // server errors with other codes.
      return code && (*code == "57P01" || *code == "57P02" || *code == "08006");
    }
    case SqlErrorKind::Io:
      return is_dead_io(error);
    case SqlErrorKind::Tls:
      return tls_text_contains(error, "close_notify", "unexpected eof");
    default:
      return false;
  }
}

bool is_dead_mysql_connection(const SqlError& error) {
  switch (error.kind) {
    case SqlErrorKind::Database: {
      const auto& number = error.database.mysql_number;
      return number && (*number == 1927 || *number == 2006 || *number == 4031);
    }
    case SqlErrorKind::Io:
      return is_dead_io(error);
    case SqlErrorKind::Tls:
      return tls_text_contains(error, "close_notify", "peer closed");
    default:
      return false;
  }
}

// Written once, then only read: an atomic pointer gives first-wins without a lock.
struct ReadOnlySetupFailure::Slot {
  std::atomic<const std::string*> text{nullptr};
  // Runs when the last copy sharing the slot is gone. Deleting null is harmless, so a slot without
  // a recorded failure needs no test.
  ~Slot() { delete text.load(); }
};

ReadOnlySetupFailure::ReadOnlySetupFailure() : slot_(std::make_shared<Slot>()) {}

SqlError ReadOnlySetupFailure::record(const SqlError& error) const {
  if (error.kind != SqlErrorKind::Database) return error;
  std::string text =
      "Could not put the session in read-only mode: " + sanitize_sql_error(error, SanitizeMode::Sanitized);
  // A separate heap copy, because the slot keeps its string while the local one is moved into the
  // returned error.
  auto* candidate = new std::string(text);
  const std::string* expected = nullptr;
  // The exchange succeeds only while the slot is still null. A later or slower caller frees its
  // own copy and still returns its own text, so its set-up fails as well.
  if (!slot_->text.compare_exchange_strong(expected, candidate)) delete candidate;
  return SqlError::of_kind(SqlErrorKind::Protocol, std::move(text), error.library);
}

std::optional<core::ZevrinDbError> ReadOnlySetupFailure::connect_error() const {
  // The string can be read without a lock: once stored it is not replaced, and it lives as long as
  // the slot that this object holds.
  const std::string* text = slot_->text.load();
  if (text == nullptr) return std::nullopt;
  return core::ZevrinDbError::connection(*text);
}

}  // namespace zevrindb::error_sanitize
