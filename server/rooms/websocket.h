// The WebSocket protocol (RFC 6455) as this server speaks it, with no socket in sight: bytes in,
// events out; a frame out as bytes. The connection (session.h) owns the socket and feeds what it
// reads to a FrameParser; the fuzz target fuzz_rooms_frames feeds it raw bytes.
//
// Client frames: masked, no extensions (no reserved bits), control frames short (at most 125
// bytes) and whole, fragments in order. Two bounds: a frame's announced length against the
// frame limit, refused from its header before any of its payload is held; a message sent in
// fragments, all its fragments together, against a smaller bound of its own (what is held
// unfinished stays well under a frame). Sums are checked without wrapping, whatever the 64-bit
// lengths say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ringbound::rooms::ws {

enum Opcode : std::uint8_t { continuation = 0x0, text = 0x1, binary = 0x2, close = 0x8, ping = 0x9, pong = 0xA };

struct Limits {
  std::size_t max_frame = 64 * 1024;       // payload bytes of one frame
  std::size_t max_fragmented = 16 * 1024;  // payload bytes of one message in fragments, all together
};

enum class Fault : std::uint8_t { protocol, too_big };

// What the parser reports, in the order of the bytes.
class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // A whole data message: one final frame, or its fragments put together.
  virtual void on_message(std::span<const std::uint8_t> payload, bool binary) = 0;
  virtual void on_control(Opcode opcode, std::span<const std::uint8_t> payload) = 0;
  // The stream is broken: nothing after this is parsed. `limit` is the bound a too-big frame passed.
  virtual void on_fault(Fault fault, const char* what, std::size_t limit) = 0;
  // Parsing stops (before the next frame) once this says so: the connection ended or moved.
  virtual bool stop_parsing() const { return false; }
  // After our own close only control frames count: data frames are parsed and dropped.
  virtual bool closing() const { return false; }
};

class FrameParser {
 public:
  // Parses the whole frames at the start of `data`, unmasking them in place, and returns how
  // many bytes they took; an unfinished frame at the end is left for the next call, with more
  // bytes behind it. After a fault it returns `n`: the rest is not worth reading.
  std::size_t parse(std::uint8_t* data, std::size_t n, const Limits& limits, FrameHandler& handler);

  // Bytes of a fragmented message put together so far.
  std::size_t held() const { return message_.size(); }
  void drop_message();  // the connection gives up on what it holds

 private:
  std::vector<std::uint8_t> message_;
  bool fragmented_ = false;
  bool fragmented_binary_ = false;
};

// One unmasked server frame, final, header and payload contiguous: `parts` one after another.
// `out` is overwritten; the frame is out[0 .. returned size).
std::size_t write_frame(std::uint8_t opcode, std::span<const std::span<const std::uint8_t>> parts,
                        std::vector<std::uint8_t>& out);

// The Sec-WebSocket-Accept value for a client's key.
std::string accept_key(std::string_view key);

// Close codes a peer may send: the defined ones, and the ranges for libraries and applications.
// 1005, 1006 and 1015 only ever describe a close locally.
bool valid_close_code(unsigned code);

}  // namespace ringbound::rooms::ws
