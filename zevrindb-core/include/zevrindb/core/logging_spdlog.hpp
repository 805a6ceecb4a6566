#pragma once

#include <vector>

#include <spdlog/common.h>

// The spdlog sinks under the logging facade. Each event reaches a sink as one
// spdlog message whose logger name is the event's target and whose text is
// "span{fields}: target: message field=value ...".
namespace zevrindb::core::logging {

// Replaces every sink. Until this is called, events go to one stderr sink.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);
void add_sink(spdlog::sink_ptr sink);

}  // namespace zevrindb::core::logging
