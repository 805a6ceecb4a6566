#include "logging_setup.hpp"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/syslog_sink.h>

#include "build_info.hpp"
#include "paths.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/logging_sinks.hpp"
#include "zevrindb/core/logging_spdlog.hpp"
#include "zevrindb/core/private_folder.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

LoggingSettings read_logging_settings(const std::optional<std::string>& zevrindb_log,
                                      const std::optional<std::string>& no_color, bool terminal) {
  LoggingSettings settings;
  settings.filter = "info";
  settings.level_text = zevrindb_log.value_or("info");
  if (zevrindb_log && logging::Filter::parse(*zevrindb_log)) settings.filter = *zevrindb_log;
  // Colour codes in a file or a pipe are only noise for whoever reads it.
  settings.colour = terminal && !(no_color && !no_color->empty());
  return settings;
}

namespace {

// " INFO", " WARN", "ERROR": the same level column as the log file.
class LevelColumn final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text = "ERROR";
    switch (msg.level) {
      case spdlog::level::trace:
        text = "TRACE";
        break;
      case spdlog::level::debug:
        text = "DEBUG";
        break;
      case spdlog::level::info:
        text = " INFO";
        break;
      case spdlog::level::warn:
        text = " WARN";
        break;
      default:
        break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelColumn>(); }
};

class HoldingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit HoldingSink(spdlog::sink_ptr inner) : inner_(std::move(inner)) {}

  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }

  void release() {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    held_ = false;
    for (const auto& kept : kept_) inner_->log(kept);
    kept_.clear();
    inner_->flush();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!held_) {
      inner_->log(msg);
    } else if (kept_.size() < kMaxKept) {
      kept_.emplace_back(msg);
    }
  }
  void flush_() override {
    if (!held_) inner_->flush();
  }

 private:
  // Start-up logs a few dozen lines; a bound keeps a stuck start from growing without end.
  static constexpr std::size_t kMaxKept = 2000;
  spdlog::sink_ptr inner_;
  bool held_ = true;
  std::vector<spdlog::details::log_msg_buffer> kept_;
};

spdlog::sink_ptr console_sink;

}  // namespace

spdlog::sink_ptr make_holding_sink(spdlog::sink_ptr inner) { return std::make_shared<HoldingSink>(std::move(inner)); }

void release_holding_sink(const spdlog::sink_ptr& sink) {
  if (auto* holding = dynamic_cast<HoldingSink*>(sink.get())) holding->release();
}

void release_console_log() {
  if (console_sink) release_holding_sink(console_sink);
}

void hold_console_log() {
  if (auto* holding = dynamic_cast<HoldingSink*>(console_sink.get())) holding->hold();
}

spdlog::sink_ptr make_console_sink(std::FILE* stream, bool colour) {
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
      stream, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<LevelColumn>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
  sink->set_formatter(std::move(formatter));
  return sink;
}

std::expected<void, std::string> apply_log_filter(std::string_view text) {
  if (auto applied = logging::set_filter(text); !applied) return std::unexpected("Invalid filter: " + applied.error());
  return {};
}

std::expected<LoggingSetup, std::string> init_logging() {
  static std::atomic<bool> installed{false};

  const auto folder = log_folder();
  (void)zevrindb::core::make_private_folder(folder);  // a failure shows at the file below

  const auto settings =
      read_logging_settings(env_value("ZEVRINDB_LOG"), env_value("NO_COLOR"), ::isatty(STDERR_FILENO) == 1);

  auto file = logging::DailyFileSink::open(folder, "zevrindb", "log");
  if (!file) return std::unexpected("Failed to create log file appender: " + file.error());

  if (installed.exchange(true)) return std::unexpected(std::string("failed to set global default subscriber"));
  (void)logging::set_filter(settings.filter);
  auto system_log = std::make_shared<spdlog::sinks::syslog_sink_mt>(std::string(kBundleId), LOG_PID, LOG_USER, false);
  system_log->set_pattern("%v");
  console_sink = make_holding_sink(make_console_sink(stderr, settings.colour));
  logging::set_sinks({console_sink, std::move(system_log)});
  logging::set_event_sinks({std::move(*file)});

  return LoggingSetup{folder, zevrindb::server::LogController(settings.level_text, apply_log_filter)};
}

}  // namespace zevrindb_desktop
