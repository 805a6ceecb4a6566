#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>

#include "zevrindb/server/log_controller.hpp"

namespace zevrindb_desktop {

// What ZEVRINDB_LOG and NO_COLOR ask for.
struct LoggingSettings {
  std::string filter;      // the expression applied: ZEVRINDB_LOG when it parses, else "info"
  std::string level_text;  // the controller's first level: ZEVRINDB_LOG as given, else "info"
  bool colour = true;      // only on a terminal, and off when NO_COLOR is set and not empty
};

LoggingSettings read_logging_settings(const std::optional<std::string>& zevrindb_log,
                                      const std::optional<std::string>& no_color, bool terminal);

// Standard error in the full layout: UTC time, level, spans, target, message, fields.
spdlog::sink_ptr make_console_sink(std::FILE* stream, bool colour);

// The level setter handed to the controller: "Invalid filter: <cause>" leaves
// the live filter as it was.
std::expected<void, std::string> apply_log_filter(std::string_view text);

struct LoggingSetup {
  std::filesystem::path log_dir;
  zevrindb::server::LogController controller;
};

// Creates the log folder and installs console, daily file and system log under
// the filter. The error is the whole text for standard error before exit 101.
// The console keeps its lines back until `release_console_log`, so that what
// the program prints first (the headless address) comes before any log line.
std::expected<LoggingSetup, std::string> init_logging();

// Writes the lines kept back so far and lets later ones through. Idempotent.
void release_console_log();
// Keeps console lines back again (the exit holds them until settings are flushed).
void hold_console_log();

// A console sink that keeps lines (up to a bound) until released, then
// writes them to `inner` in order.
spdlog::sink_ptr make_holding_sink(spdlog::sink_ptr inner);
void release_holding_sink(const spdlog::sink_ptr& sink);

}  // namespace zevrindb_desktop
