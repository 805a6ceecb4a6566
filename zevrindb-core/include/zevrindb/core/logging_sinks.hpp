#pragma once

#include <chrono>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/core/logging.hpp"

// Sinks that see each event as its parts rather than as one rendered text,
// for layouts that leave out the target or move span fields to the end.
namespace zevrindb::core::logging {

struct EventRecord {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  const Span* span;  // innermost enclosing span, may be null
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void write(const EventRecord& event) = 0;
  virtual void flush() {}
};

// Events that pass the filter reach these besides the spdlog sinks.
void add_event_sink(std::shared_ptr<EventSink> sink);
void set_event_sinks(std::vector<std::shared_ptr<EventSink>> sinks);

// One line without its break: local time to the second, the level right-aligned
// in five, the span names outermost first each with a colon, the message, the
// event's fields, then the spans' fields outermost first. No target, never
// colour codes.
//   2025-03-07 18:30:00  INFO request:handler: served status=200 method=GET
std::string format_file_line(const EventRecord& event, const std::tm& local_time);

// Appends lines to "<prefix>.<UTC date YYYY-MM-DD>.<suffix>" in `folder`,
// opening the next day's file at UTC midnight; old files are never pruned.
class DailyFileSink final : public EventSink {
 public:
  // Fails (with the cause) when the current day's file cannot be opened.
  static std::expected<std::shared_ptr<DailyFileSink>, std::string> open(std::filesystem::path folder,
                                                                         std::string prefix, std::string suffix);
  ~DailyFileSink() override;

  void write(const EventRecord& event) override;
  void flush() override;

  // The file an event at `time` belongs to.
  std::filesystem::path file_for(std::chrono::system_clock::time_point time) const;

  struct State;

 private:
  explicit DailyFileSink(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zevrindb::core::logging
