// Fuzz target for the saved settings file decoder: whatever bytes are on disk, decoding must not
// crash, and anything it accepts must survive an encode/decode round trip unchanged (so a store
// opened from a strange but valid file writes the same values back); so must whatever the salvage
// of a damaged file keeps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/prefs/prefs_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // What a damaged file still gives must save and read back the same.
  if (const auto kept = rb::prefs::salvage(text)) {
    const auto back = rb::prefs::decode(rb::prefs::encode(kept->values));
    if (!back || *back != kept->values) std::abort();
  }
  const auto values = rb::prefs::decode(text);
  if (!values) return 0;
  const auto again = rb::prefs::decode(rb::prefs::encode(*values));
  if (!again || *again != *values) std::abort();
  return 0;
}
