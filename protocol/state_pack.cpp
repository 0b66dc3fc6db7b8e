#include "state_pack.h"

#include <limits>

namespace ringbound::wire::pack {

namespace {

std::uint64_t zigzag(std::int64_t v) { return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63); }
std::int64_t unzigzag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

bool fits32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

bool get_varint(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (p == end) return false;
    std::uint8_t b = *p++;
    v |= std::uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;  // longer than any 64-bit number
}

void write_entry(std::vector<std::uint8_t>& out, const Entry& e) {
  put_varint(out, static_cast<std::uint32_t>(e.view_id));
  out.push_back(e.seq);
  put_varint(out, e.full ? (std::uint64_t(e.values.size()) << 1 | 1) : (std::uint64_t(e.mask) << 1));
  for (std::int64_t v : e.values) put_varint(out, zigzag(v));
}

bool read_entry(const std::uint8_t*& p, const std::uint8_t* end, Entry& e) {
  std::uint64_t id = 0, head = 0;
  if (!get_varint(p, end, id) || id > std::numeric_limits<std::uint32_t>::max() || p == end) return false;
  e.view_id = static_cast<int>(static_cast<std::uint32_t>(id));
  e.seq = *p++;
  if (!get_varint(p, end, head)) return false;
  e.full = head & 1;
  std::size_t n = 0;
  if (e.full) {
    n = head >> 1;
    e.mask = 0;
  } else {
    if ((head >> 1) > std::numeric_limits<std::uint32_t>::max()) return false;
    e.mask = static_cast<std::uint32_t>(head >> 1);
    n = static_cast<std::size_t>(__builtin_popcount(e.mask));
    if (e.mask == 0 || (e.mask >> kMaxFields) != 0) return false;
  }
  if (n > kMaxFields) return false;
  e.values.resize(n);
  for (auto& v : e.values) {
    std::uint64_t z = 0;
    if (!get_varint(p, end, z)) return false;
    v = unzigzag(z);
    // A change may span the whole 32-bit range, so it needs 33 bits; a field itself needs 32.
    if (e.full ? !fits32(v) : (v < -(std::int64_t(1) << 32) || v > (std::int64_t(1) << 32))) return false;
  }
  return true;
}

bool valid_block(const std::uint8_t* p, const std::uint8_t* end, std::size_t* count) {
  std::size_t n = 0;
  Entry e;
  while (p != end) {
    if (!read_entry(p, end, e)) return false;
    ++n;
  }
  if (count) *count = n;
  return true;
}

bool apply(Baseline& b, const Entry& e) {
  if (e.full) {
    b.fields = e.values;
    b.seq = e.seq;
    b.has = true;
    return true;
  }
  if (!b.has || e.seq != static_cast<std::uint8_t>(b.seq + 1)) return false;
  if ((e.mask >> b.fields.size()) != 0) return false;  // names a field the stream does not have
  std::vector<std::int64_t> out = b.fields;
  std::size_t k = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (e.mask & (1u << i)) {
      out[i] += e.values[k++];
      if (!fits32(out[i])) return false;
    }
  b.fields = std::move(out);
  b.seq = e.seq;
  return true;
}

bool next(Baseline& b, int view_id, const std::vector<std::int64_t>& now, bool full, Entry& out) {
  if (b.has && b.fields == now) return false;
  out.view_id = view_id;
  out.seq = static_cast<std::uint8_t>(b.has ? b.seq + 1 : 0);
  out.values.clear();
  out.mask = 0;
  out.full = full || !b.has || b.fields.size() != now.size();
  if (out.full) {
    out.values = now;
  } else {
    for (std::size_t i = 0; i < now.size(); ++i)
      if (now[i] != b.fields[i]) {
        out.mask |= 1u << i;
        out.values.push_back(now[i] - b.fields[i]);
      }
  }
  b.fields = now;
  b.seq = out.seq;
  b.has = true;
  return true;
}

Entry full_of(const Baseline& b, int view_id) {
  Entry e;
  e.view_id = view_id;
  e.seq = b.seq;
  e.full = true;
  e.values = b.fields;
  return e;
}

}  // namespace ringbound::wire::pack
