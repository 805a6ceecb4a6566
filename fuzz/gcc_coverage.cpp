// Edge coverage for libFuzzer from code that GCC instruments with
// -fsanitize-coverage=trace-pc (the wire decoders need <expected>, which
// clang 14 cannot compile against this libstdc++): each call site, hashed
// with the one before it, bumps an 8-bit counter that libFuzzer watches.
// Built without that instrumentation itself.

#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 16;
alignas(64) std::uint8_t counters[kSlots];
thread_local std::uintptr_t previous = 0;

struct Registration {
  Registration() { __sanitizer_cov_8bit_counters_init(counters, counters + kSlots); }
} registration;

}  // namespace

// Linked ahead of libFuzzer's own, which refuses this instrumentation.
extern "C" void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ previous) % kSlots];
  previous = pc >> 1;
}

// GCC also reports floating-point comparisons, which libFuzzer does not take.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
