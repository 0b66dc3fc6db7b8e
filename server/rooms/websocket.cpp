#include "websocket.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace ringbound::rooms::ws {

std::size_t FrameParser::parse(std::uint8_t* data, std::size_t n, const Limits& limits, FrameHandler& handler) {
  std::size_t at = 0;
  while (!handler.stop_parsing()) {
    std::size_t avail = n - at;
    if (avail < 2) break;
    std::uint8_t* b = data + at;
    bool fin = b[0] & 0x80;
    int opcode = b[0] & 0x0F;
    bool masked = b[1] & 0x80;
    std::uint64_t len = b[1] & 0x7F;
    std::size_t header = 2;
    if (len == 126) {
      if (avail < 4) break;
      len = (std::uint64_t{b[2]} << 8) | b[3];
      header = 4;
    } else if (len == 127) {
      if (avail < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = len << 8 | b[2 + i];
      header = 10;
    }
    bool control = opcode & 8;
    const char* bad = nullptr;
    if (b[0] & 0x70) bad = "reserved bits set";
    else if (!masked) bad = "unmasked client frame";
    else if (control && (!fin || len > 125)) bad = "bad control frame";
    else if (opcode != continuation && opcode != text && opcode != binary && opcode != close && opcode != ping &&
             opcode != pong)
      bad = "unknown opcode";
    else if (!control && (opcode == continuation) != fragmented_) bad = "bad fragment order";
    if (bad) {
      handler.on_fault(Fault::protocol, bad, 0);
      return n;
    }
    // A message in fragments is held until its last one, so it has its own, smaller bound. What
    // is open never exceeds the bound, so the room left cannot wrap (a sum with a 64-bit length
    // could, and would pass).
    std::size_t limit = (!fin || opcode == continuation) ? std::min(limits.max_frame, limits.max_fragmented)
                                                         : limits.max_frame;
    if (!control && len > limit - (fragmented_ ? message_.size() : 0)) {
      handler.on_fault(Fault::too_big, "message too big", limit);
      return n;
    }
    if (avail < header + 4 || avail - header - 4 < len) break;
    std::uint8_t* mask = b + header;
    std::uint8_t* p = mask + 4;
    for (std::size_t i = 0; i < len; ++i) p[i] ^= mask[i & 3];
    at += header + 4 + static_cast<std::size_t>(len);
    std::span<const std::uint8_t> payload(p, static_cast<std::size_t>(len));
    if (control) {
      handler.on_control(static_cast<Opcode>(opcode), payload);
      continue;
    }
    if (handler.closing()) continue;  // after our close only the peer's close counts
    if (opcode == continuation) {
      message_.insert(message_.end(), payload.begin(), payload.end());
      if (!fin) continue;
      fragmented_ = false;
      std::vector<std::uint8_t> whole;
      whole.swap(message_);
      handler.on_message(whole, fragmented_binary_);
    } else if (fin) {
      handler.on_message(payload, opcode == binary);
    } else {
      fragmented_ = true;
      fragmented_binary_ = opcode == binary;
      message_.assign(payload.begin(), payload.end());
    }
  }
  return at;
}

void FrameParser::drop_message() {
  message_.clear();
  message_.shrink_to_fit();
  fragmented_ = false;
}

std::size_t write_frame(std::uint8_t opcode, std::span<const std::span<const std::uint8_t>> parts,
                        std::vector<std::uint8_t>& out) {
  std::size_t len = 0;
  for (const auto& p : parts) len += p.size();
  out.resize(10 + len);
  std::uint8_t* h = out.data();
  h[0] = static_cast<std::uint8_t>(0x80 | opcode);
  std::size_t header;
  if (len < 126) {
    h[1] = static_cast<std::uint8_t>(len);
    header = 2;
  } else if (len < 65536) {
    h[1] = 126;
    h[2] = static_cast<std::uint8_t>(len >> 8);
    h[3] = static_cast<std::uint8_t>(len);
    header = 4;
  } else {
    h[1] = 127;
    for (int i = 0; i < 8; ++i) h[2 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(len) >> (56 - 8 * i));
    header = 10;
  }
  std::uint8_t* at = h + header;
  for (const auto& p : parts) {
    if (!p.empty()) std::memcpy(at, p.data(), p.size());
    at += p.size();
  }
  return header + len;
}

std::string accept_key(std::string_view key) {
  std::string in(key);
  in += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char sha[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), sha);
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < sizeof sha; i += 3) {
    unsigned v = sha[i] << 16 | (i + 1 < sizeof sha ? sha[i + 1] << 8 : 0) | (i + 2 < sizeof sha ? sha[i + 2] : 0);
    out += t[v >> 18 & 63];
    out += t[v >> 12 & 63];
    out += i + 1 < sizeof sha ? t[v >> 6 & 63] : '=';
    out += i + 2 < sizeof sha ? t[v & 63] : '=';
  }
  return out;
}

bool valid_close_code(unsigned code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace ringbound::rooms::ws
