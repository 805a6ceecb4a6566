#include "zevrindb/core/logging.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "debug_writer.hpp"
#include "zevrindb/core/logging_sinks.hpp"
#include "zevrindb/core/logging_spdlog.hpp"

namespace zevrindb::core::logging {

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<CapturedEvent> events;
};

namespace {

constexpr std::string_view kDefaultFilter = "info";
constexpr int kNothingPasses = 100;

struct Registry {
  std::shared_mutex mutex;
  std::shared_ptr<const Filter> filter;
  std::string filter_text;
  std::vector<spdlog::sink_ptr> sinks;
  std::vector<std::shared_ptr<EventSink>> event_sinks;
  std::vector<std::shared_ptr<LogCapture::State>> captures;
  // Lets `enabled` refuse most events without taking the lock.
  std::atomic<int> most_verbose{static_cast<int>(Level::Info)};
  std::atomic<int> capture_count{0};

  Registry() {
    filter = std::make_shared<const Filter>(*Filter::parse(kDefaultFilter));
    filter_text = kDefaultFilter;
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_formatter(
        std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %l %v", spdlog::pattern_time_type::utc));
    sinks.push_back(std::move(sink));
  }
};

// Never destroyed: events may still be emitted while static objects go away.
Registry& registry() {
  static Registry* instance = new Registry();
  return *instance;
}

thread_local SpanRef tls_current_span;

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::err;
}

void append_fields(std::string& out, std::span<const Field> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(fields[i].name).push_back('=');
    out.append(fields[i].value);
  }
}

void append_span_chain(std::string& out, const Span* span) {
  if (span == nullptr) return;
  append_span_chain(out, span->parent().get());
  out.append(span->name());
  if (!span->fields().empty()) {
    out.push_back('{');
    append_fields(out, span->fields());
    out.push_back('}');
  }
  out.append(": ");
}

std::string render(const Span* span, std::string_view target, std::string_view message, std::span<const Field> fields) {
  std::string out;
  append_span_chain(out, span);
  out.append(target).append(": ").append(message);
  if (!fields.empty()) {
    out.push_back(' ');
    append_fields(out, fields);
  }
  return out;
}

void record_in_captures(Registry& reg, Level level, std::string_view target, std::string_view message,
                        std::span<const Field> fields, const SpanRef& span) {
  std::vector<std::shared_ptr<LogCapture::State>> captures;
  {
    std::shared_lock lock(reg.mutex);
    captures = reg.captures;
  }
  for (const auto& capture : captures) {
    CapturedEvent event{level, std::string(target), std::string(message),
                        std::vector<Field>(fields.begin(), fields.end()), span};
    std::lock_guard lock(capture->mutex);
    capture->events.push_back(std::move(event));
  }
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

std::string quoted(std::string_view value) {
  DebugWriter writer;
  writer.quoted(value);
  return writer.take();
}

Field quoted_field(std::string_view name, std::string_view value) { return {std::string(name), quoted(value)}; }

Span::Span(std::string name, std::string target, Level level, std::vector<Field> fields,
           std::shared_ptr<const Span> parent)
    : name_(std::move(name)),
      target_(std::move(target)),
      level_(level),
      fields_(std::move(fields)),
      parent_(std::move(parent)) {}

std::optional<std::string> Span::find(std::string_view field_name) const {
  for (const Span* span = this; span != nullptr; span = span->parent_.get()) {
    for (const auto& f : span->fields_) {
      if (f.name == field_name) return f.value;
    }
  }
  return std::nullopt;
}

SpanRef current_span() noexcept { return tls_current_span; }

SpanRef exchange_current_span(SpanRef span) noexcept {
  std::swap(span, tls_current_span);
  return span;
}

SpanScope::SpanScope(SpanRef span) noexcept : previous_(std::move(tls_current_span)) {
  tls_current_span = std::move(span);
}

SpanScope::~SpanScope() { tls_current_span = std::move(previous_); }

SpanRef make_span(std::string name, std::string target, Level level, std::vector<Field> fields) {
  return std::make_shared<const Span>(std::move(name), std::move(target), level, std::move(fields), current_span());
}

bool enabled(Level level, std::string_view target) noexcept {
  auto& reg = registry();
  if (reg.capture_count.load(std::memory_order_relaxed) > 0) return true;
  if (static_cast<int>(level) < reg.most_verbose.load(std::memory_order_relaxed)) return false;
  std::shared_lock lock(reg.mutex);
  return reg.filter->allows(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  auto& reg = registry();
  const SpanRef span = current_span();
  if (reg.capture_count.load(std::memory_order_relaxed) > 0) {
    record_in_captures(reg, level, target, message, fields, span);
  }
  if (static_cast<int>(level) < reg.most_verbose.load(std::memory_order_relaxed)) return;

  std::vector<spdlog::sink_ptr> sinks;
  std::vector<std::shared_ptr<EventSink>> event_sinks;
  {
    std::shared_lock lock(reg.mutex);
    if (!reg.filter->allows(level, target)) return;
    sinks = reg.sinks;
    event_sinks = reg.event_sinks;
  }
  if (!event_sinks.empty()) {
    const EventRecord record{std::chrono::system_clock::now(), level, target, message, fields, span.get()};
    for (const auto& sink : event_sinks) {
      try {
        sink->write(record);
      } catch (...) {
        // Same rule as for the spdlog sinks below.
      }
    }
  }
  const std::string text = render(span.get(), target, message, fields);
  const auto spd_level = to_spdlog(level);
  const spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), spd_level,
                                     spdlog::string_view_t(text.data(), text.size()));
  for (const auto& sink : sinks) {
    try {
      if (!sink->should_log(spd_level)) continue;
      sink->log(msg);
      if (level >= Level::Warn) sink->flush();
    } catch (...) {
      // A failing sink must not take the caller down; the other sinks still get the event.
    }
  }
}

std::expected<void, std::string> set_filter(std::string_view text) {
  auto parsed = Filter::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  auto& reg = registry();
  const auto verbose = parsed->most_verbose();
  std::unique_lock lock(reg.mutex);
  reg.filter = std::make_shared<const Filter>(std::move(*parsed));
  reg.filter_text = std::string(text);
  reg.most_verbose.store(verbose ? static_cast<int>(*verbose) : kNothingPasses, std::memory_order_relaxed);
  return {};
}

std::string filter_text() {
  auto& reg = registry();
  std::shared_lock lock(reg.mutex);
  return reg.filter_text;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  reg.sinks = std::move(sinks);
}

void add_event_sink(std::shared_ptr<EventSink> sink) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  reg.event_sinks.push_back(std::move(sink));
}

void set_event_sinks(std::vector<std::shared_ptr<EventSink>> sinks) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  reg.event_sinks = std::move(sinks);
}

void add_sink(spdlog::sink_ptr sink) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  reg.sinks.push_back(std::move(sink));
}

std::optional<std::string> CapturedEvent::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

std::optional<std::string> CapturedEvent::span_field(std::string_view name) const {
  return span ? span->find(name) : std::nullopt;
}

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  reg.captures.push_back(state_);
  reg.capture_count.fetch_add(1, std::memory_order_relaxed);
}

LogCapture::~LogCapture() {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  std::erase(reg.captures, state_);
  reg.capture_count.fetch_sub(1, std::memory_order_relaxed);
}

std::vector<CapturedEvent> LogCapture::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::vector<CapturedEvent> LogCapture::events(std::string_view target) const {
  std::vector<CapturedEvent> out;
  std::lock_guard lock(state_->mutex);
  for (const auto& event : state_->events) {
    if (event.target == target) out.push_back(event);
  }
  return out;
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->events.clear();
}

}  // namespace zevrindb::core::logging
