#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Structured logging: every event has a level, a target (the emitting module,
// "zevrindb_server::middleware::host_guard"), a message and named fields, and
// carries the fields of the span it was emitted in. spdlog writes the events
// (logging_spdlog.hpp); this header stays free of spdlog and fmt.
namespace zevrindb::core::logging {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level) noexcept;

struct Field {
  std::string name;
  std::string value;  // already in its printed form
};

inline Field field(std::string_view name, std::string_view value) { return {std::string(name), std::string(value)}; }
inline Field field(std::string_view name, const char* value) { return field(name, std::string_view(value)); }
inline Field field(std::string_view name, const std::string& value) { return field(name, std::string_view(value)); }
inline Field field(std::string_view name, bool value) { return {std::string(name), value ? "true" : "false"}; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
Field field(std::string_view name, T value) {
  return {std::string(name), std::to_string(value)};
}
// The quoted, escaped form of a text: "a\"b\n". Keeps control bytes out of log lines.
Field quoted_field(std::string_view name, std::string_view value);
std::string quoted(std::string_view value);

// A named context (for example one HTTP request) whose fields every event
// emitted inside it carries. Spans nest through `parent`.
class Span {
 public:
  Span(std::string name, std::string target, Level level, std::vector<Field> fields,
       std::shared_ptr<const Span> parent = nullptr);

  const std::string& name() const noexcept { return name_; }
  const std::string& target() const noexcept { return target_; }
  Level level() const noexcept { return level_; }
  const std::vector<Field>& fields() const noexcept { return fields_; }
  const std::shared_ptr<const Span>& parent() const noexcept { return parent_; }
  // The value of the named field in this span or the nearest enclosing one.
  std::optional<std::string> find(std::string_view field_name) const;

 private:
  std::string name_;
  std::string target_;
  Level level_;
  std::vector<Field> fields_;
  std::shared_ptr<const Span> parent_;
};

using SpanRef = std::shared_ptr<const Span>;

// The span of the running code on this thread (null outside any span).
// Coroutines that move between threads re-enter their span through
// logging_asio.hpp's executor.
SpanRef current_span() noexcept;
// Replaces the current span and returns the one it replaced (for executor glue
// that must undo what a finished coroutine left behind).
SpanRef exchange_current_span(SpanRef span) noexcept;

// Makes `span` current on this thread until destruction, then restores the previous one.
class SpanScope {
 public:
  explicit SpanScope(SpanRef span) noexcept;
  ~SpanScope();
  SpanScope(const SpanScope&) = delete;
  SpanScope& operator=(const SpanScope&) = delete;

 private:
  SpanRef previous_;
};

// Creates a span whose parent is the current one.
SpanRef make_span(std::string name, std::string target, Level level, std::vector<Field> fields);

// Whether an event at `level` for `target` is written anywhere (the run-time
// filter, or an active capture). Check before building costly fields.
bool enabled(Level level, std::string_view target) noexcept;

void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields = {});

inline void event(Level level, std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  if (enabled(level, target)) emit(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}
inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}

// The run-time filter: comma-separated directives, each a level ("info") or
// "target=level" ("zevrindb_sdk=debug"); levels are trace, debug, info, warn,
// error and off, in any letter case. A target directive covers its target and
// every target below it ("a" covers "a::b", not "ab"); the longest matching
// target wins, then the bare level; with neither, only errors pass.
class Filter {
 public:
  static std::expected<Filter, std::string> parse(std::string_view text);

  bool allows(Level level, std::string_view target) const noexcept;
  // The most verbose level any directive lets through (for a quick refusal).
  std::optional<Level> most_verbose() const noexcept;

 private:
  struct Directive {
    std::string target;  // empty: the bare level
    int threshold;       // the least Level that passes; past Error: off
  };
  std::vector<Directive> directives_;  // longest target first
};

// Replaces the live filter; on a parse error the previous filter stays.
std::expected<void, std::string> set_filter(std::string_view text);
// The text of the filter applied last ("info" until one is set).
std::string filter_text();

// One event as a capture saw it.
struct CapturedEvent {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  SpanRef span;  // the span current when it was emitted

  std::optional<std::string> field(std::string_view name) const;
  // The value of a field of the enclosing spans.
  std::optional<std::string> span_field(std::string_view name) const;
};

// Records every event emitted while it lives, whatever the run-time filter
// says, from every thread. For tests.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedEvent> events() const;
  std::vector<CapturedEvent> events(std::string_view target) const;
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zevrindb::core::logging
