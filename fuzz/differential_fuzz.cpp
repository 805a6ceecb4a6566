// The code under test against a frozen copy of the lexer, the classifier and
// the redaction as they were before they were made fast: every answer for
// every input must be the same, byte for byte.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "describe_current.hpp"
#include "frozen/describe_frozen.hpp"

// Each input is described in full by both builds (every pass, segment and
// statement answer); past this many bytes the run is too slow to be worth it.
constexpr std::size_t kMaxInput = 8192;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size < kMaxInput ? size : kMaxInput);
  const std::string ours = zevrindb::fuzz::current::describe_fuzz_input(input);
  const std::string frozen = zevrindb::fuzz::frozen::describe_fuzz_input(input);
  if (ours != frozen) {
    std::size_t at = 0;
    while (at < ours.size() && at < frozen.size() && ours[at] == frozen[at]) ++at;
    const std::size_t from = ours.rfind('\n', at) == std::string::npos ? 0 : ours.rfind('\n', at) + 1;
    std::fprintf(stderr, "differential: the answers differ at byte %zu\n--- frozen:\n%s\n--- ours:\n%s\n", at,
                 frozen.substr(from, 600).c_str(), ours.substr(from, 600).c_str());
    std::abort();
  }
  return 0;
}
