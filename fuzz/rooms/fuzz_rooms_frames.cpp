// Fuzz target: raw bytes from a client, straight into the WebSocket frame parser, the way a
// connection feeds it (in reads of any size, an unfinished frame kept for the next read). The
// parser must never read out of bounds, never hand over more than the limits allow, never hold
// more than the fragment bound, and stop at the first fault. What it hands over is written back
// as a server frame and read again, so the writer is checked too.
//
// Input: the first byte picks the read sizes (a seed), the rest is the byte stream.
#include "websocket.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace ringbound::rooms;

constexpr ws::Limits kLimits{2048, 1024};

// A server frame as a client reads it: final, unmasked, the shortest length form.
void check_server_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
  thread_local std::vector<std::uint8_t> out;
  std::span<const std::uint8_t> parts[] = {payload};
  std::size_t size = ws::write_frame(opcode, parts, out);
  if (size < 2 || out[0] != (0x80 | opcode) || (out[1] & 0x80)) __builtin_trap();
  std::uint64_t len = out[1] & 0x7F;
  std::size_t header = 2;
  if (len == 126) {
    len = std::uint64_t{out[2]} << 8 | out[3];
    header = 4;
    if (len < 126) __builtin_trap();
  } else if (len == 127) {
    len = 0;
    for (int i = 0; i < 8; ++i) len = len << 8 | out[2 + i];
    header = 10;
    if (len < 65536) __builtin_trap();
  }
  if (len != payload.size() || header + len != size) __builtin_trap();
  if (!payload.empty() && std::memcmp(out.data() + header, payload.data(), payload.size()) != 0) __builtin_trap();
}

struct Checker final : ws::FrameHandler {
  ws::FrameParser* parser = nullptr;
  bool faulted = false;
  void on_message(std::span<const std::uint8_t> payload, bool binary) override {
    if (faulted || payload.size() > kLimits.max_frame) __builtin_trap();
    check_server_frame(binary ? ws::binary : ws::text, payload);
  }
  void on_control(ws::Opcode opcode, std::span<const std::uint8_t> payload) override {
    if (faulted || payload.size() > 125) __builtin_trap();
    if (opcode != ws::close && opcode != ws::ping && opcode != ws::pong) __builtin_trap();
    if (opcode == ws::close && payload.size() >= 2) (void)ws::valid_close_code(unsigned{payload[0]} << 8 | payload[1]);
    check_server_frame(opcode, payload);
  }
  void on_fault(ws::Fault, const char* what, std::size_t) override {
    if (faulted || !what) __builtin_trap();
    faulted = true;
  }
  bool stop_parsing() const override { return faulted; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::uint32_t seed = data[0] * 2654435761u + 1;
  std::vector<std::uint8_t> stream(data + 1, data + size);
  ws::FrameParser parser;
  Checker checker;
  checker.parser = &parser;
  std::vector<std::uint8_t> kept;  // an unfinished frame, as the connection keeps it
  std::size_t at = 0;
  while (at < stream.size() && !checker.faulted) {
    seed = seed * 1103515245u + 12345u;
    std::size_t chunk = 1 + (seed >> 16) % 97;
    if ((seed >> 8) % 4 == 0) chunk = stream.size() - at;  // often everything that is left
    chunk = std::min(chunk, stream.size() - at);
    kept.insert(kept.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                stream.begin() + static_cast<std::ptrdiff_t>(at + chunk));
    at += chunk;
    std::size_t used = parser.parse(kept.data(), kept.size(), kLimits, checker);
    if (used > kept.size()) __builtin_trap();
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(used));
    if (parser.held() > kLimits.max_fragmented) __builtin_trap();
    // What is kept unfinished is one frame's header and payload at most.
    if (!checker.faulted && kept.size() > 14 + kLimits.max_frame) __builtin_trap();
  }
  return 0;
}
