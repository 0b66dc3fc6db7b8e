// Compact state streams. A stream whose values are all whole numbers (the game quantises what it
// streams: positions to a grid, the rotation to a share of a turn, health and score) travels as
// an entry of a few bytes instead of a table of typed values:
//
//   view id (varint) · seq (byte) · head (varint) · values (zigzag varints)
//
// head = count << 1 | 1 for a full state (then `count` values), or mask << 1 for a delta (then,
// for every bit of the mask, the change of that field since the stream's previous state, seq - 1).
// A delta whose previous state the reader does not hold (a lost baseline) is dropped: the next
// full state, which the writer sends at least every few seconds while the stream changes, takes
// its place. The room keeps every stream's merged state and hands it to late joiners as one
// full entry; it reads only this layout, never what the fields mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ringbound::wire::pack {

inline constexpr std::size_t kMaxFields = 31;  // the delta's mask is one 32-bit varint

struct Entry {
  int view_id = 0;
  std::uint8_t seq = 0;
  bool full = false;
  std::uint32_t mask = 0;             // delta: the fields that changed
  std::vector<std::int64_t> values;   // full: every field; delta: the changes, by mask bit
};

// The last state of a stream that one side holds.
struct Baseline {
  std::vector<std::int64_t> fields;
  std::uint8_t seq = 0;
  bool has = false;
};

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v);
bool get_varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v);

void write_entry(std::vector<std::uint8_t>& out, const Entry& e);
// False on a malformed entry (truncated, too many fields, values outside 32 bits).
bool read_entry(const std::uint8_t*& p, const std::uint8_t* end, Entry& e);
// Every entry of a block reads; the count of entries in `count` when given.
bool valid_block(const std::uint8_t* p, const std::uint8_t* end, std::size_t* count = nullptr);

// Takes an entry into a baseline. False (the baseline unchanged) for a delta that does not follow
// the baseline's state.
bool apply(Baseline& b, const Entry& e);

// The writer's side: the entry that brings a reader holding `b` to `now`, and `b` moved on to it.
// False, with nothing to send, when `now` equals the baseline. `full` asks for a full state.
bool next(Baseline& b, int view_id, const std::vector<std::int64_t>& now, bool full, Entry& out);

// The full entry of a baseline (for late joiners).
Entry full_of(const Baseline& b, int view_id);

}  // namespace ringbound::wire::pack
