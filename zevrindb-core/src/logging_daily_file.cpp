#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "zevrindb/core/logging_sinks.hpp"

namespace zevrindb::core::logging {
namespace {

std::tm utc_parts(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&t, &parts);
  return parts;
}

std::tm local_parts(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  localtime_r(&t, &parts);
  return parts;
}

std::string utc_date(std::chrono::system_clock::time_point time) {
  const std::tm parts = utc_parts(time);
  return fmt::format("{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

void append_file_line_fields(std::string& out, std::span<const Field> fields, bool& first) {
  for (const auto& f : fields) {
    if (!first) out.push_back(' ');
    first = false;
    out.append(f.name).push_back('=');
    out.append(f.value);
  }
}

void outermost_first(const Span* span, std::vector<const Span*>& out) {
  if (span == nullptr) return;
  outermost_first(span->parent().get(), out);
  out.push_back(span);
}

std::string_view padded_level(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

}  // namespace

std::string format_file_line(const EventRecord& event, const std::tm& local_time) {
  std::string out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} {} ", local_time.tm_year + 1900,
                                local_time.tm_mon + 1, local_time.tm_mday, local_time.tm_hour, local_time.tm_min,
                                local_time.tm_sec, padded_level(event.level));
  std::vector<const Span*> spans;
  outermost_first(event.span, spans);
  for (const Span* span : spans) out.append(span->name()).push_back(':');
  if (!spans.empty()) out.push_back(' ');
  out.append(event.message);
  bool first = event.message.empty();
  append_file_line_fields(out, event.fields, first);
  for (const Span* span : spans) append_file_line_fields(out, span->fields(), first);
  // One event, one line: a break inside a message or field would forge the next entry.
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

struct DailyFileSink::State {
  std::filesystem::path folder;
  std::string prefix;
  std::string suffix;
  std::mutex mutex;
  std::string open_date;
  std::FILE* file = nullptr;

  std::filesystem::path path_for(const std::string& date) const {
    return folder / (prefix + "." + date + "." + suffix);
  }

  // Opens the file of `date` unless it is the open one; errno text on failure.
  std::expected<void, std::string> switch_to(const std::string& date) {
    if (file != nullptr && open_date == date) return {};
    const auto path = path_for(date);
    // Log lines carry hosts and user names: the file is the user's alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    ::fchmod(fd, 0600);
    std::FILE* next = ::fdopen(fd, "a");
    if (next == nullptr) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(fmt::format("{}: {}", path.string(), std::strerror(error)));
    }
    if (file != nullptr) std::fclose(file);
    file = next;
    open_date = date;
    return {};
  }
};

DailyFileSink::DailyFileSink(std::unique_ptr<State> state) : state_(std::move(state)) {}

DailyFileSink::~DailyFileSink() {
  if (state_->file != nullptr) std::fclose(state_->file);
}

std::expected<std::shared_ptr<DailyFileSink>, std::string> DailyFileSink::open(std::filesystem::path folder,
                                                                               std::string prefix, std::string suffix) {
  auto state = std::make_unique<State>();
  state->folder = std::move(folder);
  state->prefix = std::move(prefix);
  state->suffix = std::move(suffix);
  if (auto opened = state->switch_to(utc_date(std::chrono::system_clock::now())); !opened) {
    return std::unexpected(opened.error());
  }
  return std::shared_ptr<DailyFileSink>(new DailyFileSink(std::move(state)));
}

std::filesystem::path DailyFileSink::file_for(std::chrono::system_clock::time_point time) const {
  return state_->path_for(utc_date(time));
}

void DailyFileSink::write(const EventRecord& event) {
  std::string line = format_file_line(event, local_parts(event.time));
  line.push_back('\n');
  const std::string date = utc_date(event.time);
  std::lock_guard lock(state_->mutex);
  // A day whose file cannot be opened loses its lines; there is nowhere to report it.
  if (!state_->switch_to(date)) return;
  std::fwrite(line.data(), 1, line.size(), state_->file);
  // Unbuffered in effect: the file is what one reads after a crash.
  std::fflush(state_->file);
}

void DailyFileSink::flush() {
  std::lock_guard lock(state_->mutex);
  if (state_->file != nullptr) std::fflush(state_->file);
}

}  // namespace zevrindb::core::logging
