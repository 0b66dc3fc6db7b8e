// Broad phase of the arena's trigger contacts and queries: a spatial hash of square cells.
//
// Internal to physics_world_2d.cpp. Why not Box2D's dynamic tree: the arena is a fixed, small
// square filled evenly with objects of about the same size (avatars, heroes, bullets, boxes), which
// is the case a uniform grid is made for. A proxy moves between cells only when its box crosses a
// cell line, a query reads a handful of cells, and nothing degrades as bodies move -- where the
// tree, fed hundreds of fast movers a step, reinserts them every few steps and loses its balance.
//
// Cells are hashed into a fixed table, so the grid has no bounds; each entry carries its cell so
// two cells sharing a bucket never mix. A proxy whose box covers too many cells (an arena wall)
// goes to a short "oversize" list that every query and pair search looks at.
//
// Every search visits each proxy (or pair) once: pairs are reported only from the first cell the
// two boxes share, queries stamp the proxies they have seen. The pair search walks only the
// buckets that hold something, and meets the two entries of a pair once, within their cell.
#pragma once

#include <box2d/b2_collision.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace rb::physics2d::detail {

class CellGrid {
 public:
  static constexpr float kCell = 4.0f;               // units; about two avatars across
  static constexpr std::uint32_t kBuckets = 1u << 12; // table size, a power of two
  static constexpr std::int64_t kMaxCells = 64;       // more than this and a proxy is oversize
  static constexpr std::int64_t kMaxQueryCells = 4096; // a bigger query just scans every proxy

  CellGrid() : buckets_(kBuckets), occupied_at_(kBuckets, -1) {}

  // A fixed proxy (a static body's collider) never pairs with another fixed one.
  std::int32_t insert(const b2AABB& box, void* user, bool fixed) {
    std::int32_t id;
    if (!free_.empty()) {
      id = free_.back();
      free_.pop_back();
    } else {
      id = static_cast<std::int32_t>(proxies_.size());
      proxies_.emplace_back();
    }
    Proxy& p = proxies_[id];
    p.user = user;
    p.box = box;
    p.range = range_of(box);
    p.stamp = 0;
    p.fixed = fixed;
    add_cells(id);
    return id;
  }

  void remove(std::int32_t id) {
    remove_cells(id);
    proxies_[id].user = nullptr;
    free_.push_back(id);
  }

  void move(std::int32_t id, const b2AABB& box) {
    Proxy& p = proxies_[id];
    p.box = box;
    const Range r = range_of(box);
    if (r == p.range) return;
    remove_cells(id);
    p.range = r;
    add_cells(id);
  }

  void* user(std::int32_t id) const { return proxies_[id].user; }
  const b2AABB& box(std::int32_t id) const { return proxies_[id].box; }

  // f(user_a, user_b) once for every pair of proxies whose boxes overlap (tested here), in no
  // particular order of the two, except pairs of two fixed proxies.
  template <class F>
  void for_each_pair(F&& f) const {
    const auto n = static_cast<std::int32_t>(proxies_.size());
    for (const std::uint32_t b : occupied_) {
      const std::vector<Entry>& cell = buckets_[b];
      const std::size_t k = cell.size();
      for (std::size_t i = 0; i + 1 < k; ++i) {
        const Entry& ei = cell[i];
        const Proxy& pi = proxies_[ei.proxy];
        for (std::size_t j = i + 1; j < k; ++j) {
          const Entry& ej = cell[j];
          if (ej.x != ei.x || ej.y != ei.y) continue;  // another cell in the same bucket
          const Proxy& pj = proxies_[ej.proxy];
          if (pi.fixed && pj.fixed) continue;
          // Only the first cell both boxes share reports the pair.
          if (std::max(pi.range.x0, pj.range.x0) != ei.x || std::max(pi.range.y0, pj.range.y0) != ei.y) continue;
          if (b2TestOverlap(pi.box, pj.box)) f(pi.user, pj.user);
        }
      }
    }
    for (std::size_t i = 0; i < oversize_.size(); ++i) {
      const Proxy& po = proxies_[oversize_[i]];
      for (std::int32_t b = 0; b < n; ++b) {
        const Proxy& pb = proxies_[b];
        if (pb.user == nullptr || b == oversize_[i] || (po.fixed && pb.fixed)) continue;
        // Two oversize proxies meet once, from the one listed first.
        if (pb.oversize && std::find(oversize_.begin(), oversize_.begin() + static_cast<std::ptrdiff_t>(i), b) !=
                               oversize_.begin() + static_cast<std::ptrdiff_t>(i))
          continue;
        if (b2TestOverlap(po.box, pb.box)) f(po.user, pb.user);
      }
    }
  }

  // f(user) once for each proxy whose box overlaps the query box.
  template <class F>
  void query(const b2AABB& box, F&& f) {
    const Range r = range_of(box);
    if (r.cells() > kMaxQueryCells) {
      scan([&](const Proxy& p) {
        if (b2TestOverlap(p.box, box)) f(p.user);
      });
      return;
    }
    const std::uint32_t stamp = next_stamp();
    for (std::int32_t y = r.y0; y <= r.y1; ++y) {
      for (std::int32_t x = r.x0; x <= r.x1; ++x) visit_cell(x, y, stamp, [&](const Proxy& p) {
          if (b2TestOverlap(p.box, box)) f(p.user);
        });
    }
    visit_oversize(stamp, [&](const Proxy& p) {
      if (b2TestOverlap(p.box, box)) f(p.user);
    });
  }

  // f(user) once for each proxy in a cell the segment p1..p2 passes through: a superset of the
  // proxies whose shapes the segment can hit.
  template <class F>
  void ray(b2Vec2 p1, b2Vec2 p2, F&& f) {
    const std::int32_t x_end = cell_of(p2.x);
    const std::int32_t y_end = cell_of(p2.y);
    std::int32_t x = cell_of(p1.x);
    std::int32_t y = cell_of(p1.y);
    const std::int64_t steps = std::abs(static_cast<std::int64_t>(x_end) - x) + std::abs(static_cast<std::int64_t>(y_end) - y);
    const auto each = [&](const Proxy& p) { f(p.user); };
    if (steps + 1 > kMaxQueryCells) {
      scan(each);
      return;
    }
    const std::uint32_t stamp = next_stamp();
    // Walk the cells the segment crosses (Amanatides and Woo), exactly `steps` crossings from the
    // first cell to the last; the crossing count, not the distance, ends the walk, so rounding
    // can never run it past the end cell.
    const b2Vec2 d = p2 - p1;
    const std::int32_t step_x = d.x > 0 ? 1 : -1;
    const std::int32_t step_y = d.y > 0 ? 1 : -1;
    const float inf = INFINITY;
    const float next_x = static_cast<float>(x + (step_x > 0 ? 1 : 0)) * kCell;
    const float next_y = static_cast<float>(y + (step_y > 0 ? 1 : 0)) * kCell;
    float t_max_x = d.x != 0 ? (next_x - p1.x) / d.x : inf;
    float t_max_y = d.y != 0 ? (next_y - p1.y) / d.y : inf;
    const float t_delta_x = d.x != 0 ? kCell / std::fabs(d.x) : inf;
    const float t_delta_y = d.y != 0 ? kCell / std::fabs(d.y) : inf;
    visit_cell(x, y, stamp, each);
    for (std::int64_t i = 0; i < steps; ++i) {
      const bool go_x = x != x_end && (y == y_end || t_max_x < t_max_y);
      if (go_x) {
        x += step_x;
        t_max_x += t_delta_x;
      } else {
        y += step_y;
        t_max_y += t_delta_y;
      }
      visit_cell(x, y, stamp, each);
    }
    visit_oversize(stamp, each);
  }

 private:
  struct Range {
    std::int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    friend bool operator==(const Range&, const Range&) = default;
    std::int64_t cells() const {
      return (static_cast<std::int64_t>(x1) - x0 + 1) * (static_cast<std::int64_t>(y1) - y0 + 1);
    }
  };
  struct Proxy {
    void* user = nullptr;  // null: a free slot
    b2AABB box;
    Range range;
    bool oversize = false;
    bool fixed = false;
    std::uint32_t stamp = 0;
  };
  struct Entry {
    std::int32_t proxy;
    std::int32_t x, y;
  };

  static std::int32_t cell_of(float v) {
    // Far-flung coordinates share the outermost cells instead of overflowing.
    constexpr float kLimit = 1.0e8f;
    return static_cast<std::int32_t>(std::floor(std::clamp(v, -kLimit, kLimit) / kCell));
  }
  static Range range_of(const b2AABB& b) {
    return {cell_of(b.lowerBound.x), cell_of(b.lowerBound.y), cell_of(b.upperBound.x), cell_of(b.upperBound.y)};
  }
  static std::uint32_t bucket(std::int32_t x, std::int32_t y) {
    return (static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u) & (kBuckets - 1);
  }

  void add_cells(std::int32_t id) {
    Proxy& p = proxies_[id];
    p.oversize = p.range.cells() > kMaxCells;
    if (p.oversize) {
      oversize_.push_back(id);
      return;
    }
    for (std::int32_t y = p.range.y0; y <= p.range.y1; ++y) {
      for (std::int32_t x = p.range.x0; x <= p.range.x1; ++x) {
        const std::uint32_t b = bucket(x, y);
        if (buckets_[b].empty()) {
          occupied_at_[b] = static_cast<std::int32_t>(occupied_.size());
          occupied_.push_back(b);
        }
        buckets_[b].push_back({id, x, y});
      }
    }
  }

  void remove_cells(std::int32_t id) {
    Proxy& p = proxies_[id];
    if (p.oversize) {
      oversize_.erase(std::find(oversize_.begin(), oversize_.end(), id));
      return;
    }
    for (std::int32_t y = p.range.y0; y <= p.range.y1; ++y) {
      for (std::int32_t x = p.range.x0; x <= p.range.x1; ++x) {
        const std::uint32_t b = bucket(x, y);
        std::vector<Entry>& cell = buckets_[b];
        for (std::size_t i = 0; i < cell.size(); ++i) {
          if (cell[i].proxy == id && cell[i].x == x && cell[i].y == y) {
            cell[i] = cell.back();
            cell.pop_back();
            break;
          }
        }
        if (cell.empty() && occupied_at_[b] >= 0) {
          const std::int32_t at = occupied_at_[b];
          occupied_[static_cast<std::size_t>(at)] = occupied_.back();
          occupied_at_[occupied_.back()] = at;
          occupied_.pop_back();
          occupied_at_[b] = -1;
        }
      }
    }
  }

  std::uint32_t next_stamp() {
    if (++stamp_ == 0) {  // wrapped: forget every old stamp
      for (Proxy& p : proxies_) p.stamp = 0;
      stamp_ = 1;
    }
    return stamp_;
  }

  template <class F>
  void visit_cell(std::int32_t x, std::int32_t y, std::uint32_t stamp, F&& f) {
    for (const Entry& e : buckets_[bucket(x, y)]) {
      if (e.x != x || e.y != y) continue;
      Proxy& p = proxies_[e.proxy];
      if (p.stamp == stamp) continue;
      p.stamp = stamp;
      f(p);
    }
  }

  template <class F>
  void visit_oversize(std::uint32_t, F&& f) {
    for (std::int32_t id : oversize_) f(proxies_[id]);
  }

  template <class F>
  void scan(F&& f) {
    for (const Proxy& p : proxies_) {
      if (p.user != nullptr) f(p);
    }
  }

  std::vector<Proxy> proxies_;
  std::vector<std::int32_t> free_;
  std::vector<std::vector<Entry>> buckets_;
  std::vector<std::uint32_t> occupied_;     // the buckets holding an entry, in no order
  std::vector<std::int32_t> occupied_at_;   // each bucket's place in occupied_, or -1
  std::vector<std::int32_t> oversize_;
  std::uint32_t stamp_ = 0;
};

}  // namespace rb::physics2d::detail
