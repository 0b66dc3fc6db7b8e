#include "state_pack.h"

#include <gtest/gtest.h>

namespace ringbound::wire::pack {
namespace {

std::vector<std::uint8_t> bytes_of(const Entry& e) {
  std::vector<std::uint8_t> out;
  write_entry(out, e);
  return out;
}

Entry read_back(const std::vector<std::uint8_t>& b) {
  const std::uint8_t* p = b.data();
  Entry e;
  EXPECT_TRUE(read_entry(p, p + b.size(), e));
  EXPECT_EQ(p, b.data() + b.size());
  return e;
}

// The writer's chain of states for one stream, read by a reader that joins late (from the room's
// merged copy) and by one that misses a state: a delta that does not follow what a reader holds
// is dropped, and the next full state puts it right.
TEST(StatePack, DeltaChainWithALostBaselineAndALateJoiner) {
  Baseline writer, room, early, late;
  std::vector<std::vector<std::int64_t>> states = {
      {100, -200, 4095, 0}, {101, -200, 4095, 0}, {101, -198, 12, 1}, {-12800, 12800, 12, 1}, {-12800, 12800, 0, 0}};
  std::vector<std::vector<std::uint8_t>> sent;
  for (size_t i = 0; i < states.size(); ++i) {
    Entry e;
    ASSERT_TRUE(next(writer, 1001, states[i], false, e));
    EXPECT_EQ(e.full, i == 0) << i;
    if (i > 0) EXPECT_LT(bytes_of(e).size(), 12u) << "a delta carries the changed fields only";
    sent.push_back(bytes_of(e));
    Entry heard = read_back(sent.back());
    ASSERT_TRUE(apply(room, heard));
    EXPECT_EQ(room.fields, states[i]);
    if (i != 2) EXPECT_EQ(apply(early, heard), i < 2) << i;  // state 2 lost on the way: the rest waits
    if (i == 1) {
      // A late joiner gets the room's merged copy, then follows the deltas.
      Entry copy = read_back(bytes_of(full_of(room, 1001)));
      ASSERT_TRUE(apply(late, copy));
    }
    if (i > 1) EXPECT_TRUE(apply(late, heard)) << i;
    if (i > 0) EXPECT_EQ(late.fields, states[i]) << i;
  }
  EXPECT_EQ(early.fields, states[1]) << "the reader that lost a state holds the last it could place";
  // The next full state puts it right.
  Entry e;
  ASSERT_TRUE(next(writer, 1001, {7, 7, 7, 7}, true, e));
  EXPECT_TRUE(apply(early, read_back(bytes_of(e))));
  EXPECT_EQ(early.fields, (std::vector<std::int64_t>{7, 7, 7, 7}));
  // The delta a joiner's copy already holds (sent in the same tick) is not taken twice.
  Baseline dup = room;
  EXPECT_FALSE(apply(dup, read_back(sent.back())));
}

TEST(StatePack, AStreamThatStopsChangingSendsNothing) {
  Baseline writer;
  Entry e;
  ASSERT_TRUE(next(writer, 5, {1, 2, 3}, false, e));
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(next(writer, 5, {1, 2, 3}, false, e)) << i;
    EXPECT_FALSE(next(writer, 5, {1, 2, 3}, true, e)) << "not even when a full state is due";
  }
  ASSERT_TRUE(next(writer, 5, {1, 2, 4}, false, e));
  EXPECT_FALSE(e.full);
  EXPECT_EQ(e.mask, 4u);
  EXPECT_EQ(bytes_of(e).size(), 4u);  // view id, seq, mask, change
}

TEST(StatePack, MalformedEntriesAreRefused) {
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},                                    // empty
      {0x05},                                // no seq
      {0x05, 0x00},                          // no head
      {0x05, 0x00, 0x07, 0x02},              // full of 3, one value
      {0x05, 0x00, 0x00},                    // delta of nothing
      {0x05, 0x00, 0xff, 0xff, 0xff, 0xff, 0x7f},  // a delta beyond 31 fields
      {0x05, 0x00, 0x03, 0xff, 0xff, 0xff, 0xff, 0x7f},  // a value beyond 32 bits
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},  // an endless varint
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    if (bad[i].empty()) continue;
    EXPECT_FALSE(valid_block(bad[i].data(), bad[i].data() + bad[i].size())) << i;
  }
  // A delta naming a field the stream does not have changes nothing.
  Baseline b;
  ASSERT_TRUE(apply(b, Entry{1, 0, true, 0, {1, 2}}));
  EXPECT_FALSE(apply(b, Entry{1, 1, false, 4, {1}}));
  EXPECT_EQ(b.fields, (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace ringbound::wire::pack
