/*
 * Turns received frames into verified envelopes and converts values between their FlatBuffers form
 * and the owned Scalar. decode_frame walks a frame from front to back and hands each envelope to
 * the callback before it looks at the next, so a later failure doesn't undo earlier deliveries.
 * The make_ functions add a Value to a builder that the caller goes on to finish, and join
 * produces the back-to-back layout that decode_frame reads. Nothing here keeps state between
 * calls.
 */
#include "codec.h"

#include <cstring>

namespace ringbound::wire {

DecodeResult decode_frame(std::span<const std::uint8_t> frame, std::size_t max_message,
                          const MessageFn& on_message) {
  DecodeResult result;
  // Keeps result.messages as it stands, so a refused frame still reports how many envelopes were
  // delivered before the bad one.
  auto fail = [&](std::string why) {
    result.ok = false;
    result.error = std::move(why);
    return result;
  };
  if (frame.empty()) return fail("empty frame");
  std::size_t at = 0;
  std::vector<std::uint8_t> scratch;
  while (at < frame.size()) {
    if (frame.size() - at < kPrefixSize)
      return fail("truncated length prefix at byte " + std::to_string(at));
    flatbuffers::uoffset_t len = 0;
    std::memcpy(&len, frame.data() + at, kPrefixSize);  // little-endian on every target we ship
    if (len > max_message)
      return fail("message of " + std::to_string(len) + " bytes over the limit of " +
                  std::to_string(max_message));
    // The prefix check above guarantees that at + kPrefixSize is within the frame, so this
    // subtraction can't wrap. Comparing this way round also avoids adding a hostile len to an
    // offset.
    if (len > frame.size() - at - kPrefixSize)
      return fail("message of " + std::to_string(len) + " bytes runs past the frame end");
    if (len < 2 * sizeof(flatbuffers::uoffset_t))
      return fail("message of " + std::to_string(len) + " bytes is too short");
    std::span<const std::uint8_t> raw = frame.subspan(at, kPrefixSize + len);
    // FlatBuffers reads scalars in place; messages coalesced into one frame need not start on
    // an 8-byte boundary, so an unaligned one is copied out first.
    const std::uint8_t* base = raw.data();
    // With an 8-byte aligned frame, a first message of len 24 takes 28 bytes, so the second starts
    // at offset 28, leaves remainder 4 and is copied. The next unaligned message overwrites
    // scratch, which is why the callback's view ends with the call.
    if (reinterpret_cast<std::uintptr_t>(base) % 8 != 0) {
      scratch.assign(raw.begin(), raw.end());
      base = scratch.data();
    }
    flatbuffers::Verifier verifier(base, raw.size(), /*max_depth=*/16, /*max_tables=*/1024);
    if (!VerifySizePrefixedEnvelopeBuffer(verifier))
      return fail("message at byte " + std::to_string(at) + " fails verification");
    const Envelope* env = GetSizePrefixedEnvelope(base);
    if (env->body_type() == Body::NONE || env->body() == nullptr)
      return fail("message at byte " + std::to_string(at) + " has no body");
    on_message(*env, std::span<const std::uint8_t>(base, raw.size()));
    ++result.messages;
    at += raw.size();
  }
  return result;
}

Scalar to_scalar(const Value& v) {
  Scalar s;
  s.kind = v.kind();
  s.i = v.i();
  s.f = v.f();
  // An absent string or vector leaves the Scalar's own empty or zero default, so null is never
  // dereferenced.
  if (v.s()) s.s = v.s()->str();
  if (v.v()) {
    s.v[0] = v.v()->x();
    s.v[1] = v.v()->y();
    s.v[2] = v.v()->z();
  }
  return s;
}

flatbuffers::Offset<Value> make_value(flatbuffers::FlatBufferBuilder& fbb, const Scalar& s) {
  flatbuffers::Offset<flatbuffers::String> str;
  // The string has to be written before ValueBuilder starts its table, because FlatBuffers doesn't
  // allow nested construction. An empty one is left out, and to_scalar reads it back as empty.
  if (!s.s.empty()) str = fbb.CreateString(s.s);
  Vec3 vec(s.v[0], s.v[1], s.v[2]);
  ValueBuilder b(fbb);
  b.add_kind(s.kind);
  if (s.i) b.add_i(s.i);
  if (s.f != 0) b.add_f(s.f);
  if (!s.s.empty()) b.add_s(str);
  if (s.kind == ValueKind::Vector) b.add_v(&vec);
  return b.Finish();
}

std::vector<std::uint8_t> join(std::span<const Buffer> buffers) {
  std::size_t total = 0;
  for (const auto& b : buffers) total += b->size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  for (const auto& b : buffers) out.insert(out.end(), b->begin(), b->end());
  return out;
}

const char* body_name(Body type) {
  const char* name = EnumNameBody(type);
  // The generated lookup gives an empty name for a value outside the enum, so both null and empty
  // become "Unknown".
  return (name && *name) ? name : "Unknown";
}

flatbuffers::Offset<Value> make_int(flatbuffers::FlatBufferBuilder& fbb, std::int64_t v) {
  ValueBuilder b(fbb);
  b.add_kind(ValueKind::Int);
  b.add_i(v);
  return b.Finish();
}

flatbuffers::Offset<Value> make_float(flatbuffers::FlatBufferBuilder& fbb, double v) {
  ValueBuilder b(fbb);
  b.add_kind(ValueKind::Float);
  b.add_f(v);
  return b.Finish();
}

flatbuffers::Offset<Value> make_text(flatbuffers::FlatBufferBuilder& fbb, std::string_view v) {
  auto s = fbb.CreateString(v.data(), v.size());
  ValueBuilder b(fbb);
  b.add_kind(ValueKind::Text);
  b.add_s(s);
  return b.Finish();
}

flatbuffers::Offset<Value> make_vec3(flatbuffers::FlatBufferBuilder& fbb, float x, float y, float z) {
  Vec3 vec(x, y, z);
  ValueBuilder b(fbb);
  b.add_kind(ValueKind::Vector);
  // Vec3 is a FlatBuffers struct stored inline in the table, so pointing at a local is enough: its
  // bytes are copied here.
  b.add_v(&vec);
  return b.Finish();
}

}  // namespace ringbound::wire
