// Framing of the room service's wire messages.
//
// A WebSocket binary frame holds one or more size-prefixed FlatBuffers envelopes back to back.
// Senders coalesce what one recipient is owed in one tick into one frame; the encoded
// envelopes are immutable and shared between recipients, so a relay encodes once and writes
// the same bytes to every socket.
//
// Decoding untrusted input: every envelope's length is checked against the frame and the size
// limit before the FlatBuffers verifier looks at it, and nothing is read before it verifies.
#pragma once

#include "rooms_generated.h"
#include "networked_template.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <vector>

namespace ringbound::wire {

// An encoded, size-prefixed envelope. Shared by every recipient of a relayed message.
template <class T>
using Offset = flatbuffers::Offset<T>;

using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

inline constexpr std::size_t kDefaultMaxMessage = 4096;  // bytes per envelope
inline constexpr std::size_t kPrefixSize = sizeof(flatbuffers::uoffset_t);

struct DecodeResult {
  bool ok = true;
  std::size_t messages = 0;  // envelopes handed to the callback
  std::string error;         // why the frame was refused; empty when ok
};

// Calls `on_message` for each verified envelope of `frame`, in order, with the envelope and its
// size-prefixed bytes (valid during the call only). Stops at the first bad envelope: the ones
// before it have been delivered, the rest of the frame is dropped.
using MessageFn = std::function<void(const Envelope&, std::span<const std::uint8_t> raw)>;
DecodeResult decode_frame(std::span<const std::uint8_t> frame, std::size_t max_message,
                          const MessageFn& on_message);

// Reads back one of our own sealed buffers (already verified or built here).
inline const Envelope& open(const Buffer& b) { return *GetSizePrefixedEnvelope(b->data()); }

// One decoded value, owned, for what the server keeps: properties and instantiation data.
struct Scalar {
  ValueKind kind = ValueKind::Int;
  std::int64_t i = 0;
  double f = 0;
  std::string s;
  float v[3] = {0, 0, 0};
};
Scalar to_scalar(const Value& v);
flatbuffers::Offset<Value> make_value(flatbuffers::FlatBufferBuilder& fbb, const Scalar& s);

// Seals a finished body into a size-prefixed envelope. The builder is cleared for reuse.
template <class T>
Buffer seal(flatbuffers::FlatBufferBuilder& fbb, flatbuffers::Offset<T> body) {
  auto env = CreateEnvelope(fbb, BodyTraits<T>::enum_value, body.Union());
  fbb.FinishSizePrefixed(env);
  auto out = std::make_shared<std::vector<std::uint8_t>>(fbb.GetBufferPointer(),
                                                         fbb.GetBufferPointer() + fbb.GetSize());
  fbb.Clear();
  return out;
}

// Concatenates buffers into one frame (used by clients; the server writes buffer sequences).
std::vector<std::uint8_t> join(std::span<const Buffer> buffers);


// Readable name of a body type for logs and metrics.
const char* body_name(Body type);

// Value helpers for instantiation data, call arguments and state streams.
flatbuffers::Offset<Value> make_int(flatbuffers::FlatBufferBuilder& fbb, std::int64_t v);
flatbuffers::Offset<Value> make_float(flatbuffers::FlatBufferBuilder& fbb, double v);
flatbuffers::Offset<Value> make_text(flatbuffers::FlatBufferBuilder& fbb, std::string_view v);
flatbuffers::Offset<Value> make_vec3(flatbuffers::FlatBufferBuilder& fbb, float x, float y, float z);

}  // namespace ringbound::wire
