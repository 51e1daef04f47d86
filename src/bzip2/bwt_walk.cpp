// bwt_walk.cpp - linking and walking the 32-bit entries that both
// Burrows-Wheeler inverses (the plain one and the fused block decoder) share.
//
// The walk is a chain of dependent loads, one per output byte, so a single
// chain runs at the memory latency. The multi-chain walk starts many chains
// at rows spread over the block and runs kLanes of them at once. A chain runs
// until it reaches another chain's start row; each row it passes is tagged in
// place with its chain (segment) and step number, keeping the row's byte.
// Once every chain has stopped, the order of the segments follows from which
// start each one ran into, which gives every segment's place in the output,
// and one pass over the entries in order scatters every byte to its place.
// The result is that of the one-chain walk, also for a wrong index whose
// cycle is shorter than the block: the cycle's bytes are then repeated.

#include "bzip2/bwt_walk.hpp"

#include <cstring>

namespace zq::bzip2 {

void link_bytes(const uint8_t* bytes, int32_t n, UnalignedWord* entries) {
  // Four count tables, so that runs of one value do not chain every
  // increment through one counter.
  uint32_t part[4][256] = {};
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++part[0][bytes[i]];
    ++part[1][bytes[i + 1]];
    ++part[2][bytes[i + 2]];
    ++part[3][bytes[i + 3]];
  }
  for (; i < n; ++i) ++part[0][bytes[i]];
  uint32_t places[256];
  uint32_t sum = 0;
  for (int c = 0; c < 256; ++c) {
    places[c] = sum;
    sum += part[0][c] + part[1][c] + part[2][c] + part[3][c];
  }
  // Each entry is written once, whole: its own byte and its link. Reading
  // the place's byte costs less than reading back a widened entry.
  for (int32_t j = 0; j < n; ++j) {
    const uint32_t at = places[bytes[j]]++;
    entries[at] = bytes[at] | uint32_t(j) << 8;
  }
}

namespace {

void walk_one_chain(const UnalignedWord* entries, int32_t n, int32_t index, uint8_t* dst) {
  uint32_t r = entries[index] >> 8;
  for (int32_t k = 0; k < n; ++k) {
    const uint32_t e = entries[r];
    dst[k] = uint8_t(e);
    r = e >> 8;
  }
}

// A tagged entry: bit 31 set, the segment in bits 20..30, the step inside the
// segment in bits 8..19, the row's byte in bits 0..7. Untagged entries hold a
// link below 2^23, so bit 31 tells them apart.
inline constexpr uint32_t kTagged = 0x80000000u;
inline constexpr int kStepShift = 8;
inline constexpr int kStepBits = 12;
inline constexpr int kSegmentShift = kStepShift + kStepBits;
inline constexpr int kSegmentBits = 31 - kSegmentShift;
inline constexpr uint32_t kSegmentSteps = 1u << kStepBits;  // a longer chain continues as a new segment
inline constexpr uint32_t kSegments = 1u << kSegmentBits;
static_assert(kSegmentBits == 11);

// The chains started at once; every chain past kSegmentSteps steps takes a
// new segment, so starts plus the longest block over kSegmentSteps must stay
// within kSegments.
inline constexpr uint32_t kStarts = 256;
inline constexpr int32_t kMultiChainLargest = int32_t{1} << 22;
static_assert(kStarts + uint32_t(kMultiChainLargest) / kSegmentSteps <= kSegments);
inline constexpr int32_t kMultiChainSmallest = int32_t(kStarts) * 16;
inline constexpr int kLanes = 8;

constexpr uint32_t tag(uint32_t byte_entry, uint32_t segment, uint32_t step) {
  return (byte_entry & 0xFF) | kTagged | segment << kSegmentShift | step << kStepShift;
}

struct Segments {
  uint32_t length[kSegments];
  uint16_t next[kSegments];
  uint32_t count;  // segments handed out so far
};

struct Lane {
  uint32_t row;      // next row to visit
  uint32_t step;     // steps taken in the current segment
  uint32_t segment;
};

// One step of a lane; false when its chain has run into a start row.
inline bool step(UnalignedWord* entries, Lane& lane, Segments& seg) {
  const uint32_t e = entries[lane.row];
  if (e & kTagged) [[unlikely]] {
    seg.length[lane.segment] = lane.step;
    seg.next[lane.segment] = uint16_t((e >> kSegmentShift) & (kSegments - 1));
    return false;
  }
  if (lane.step == kSegmentSteps) [[unlikely]] {
    const uint32_t fresh = seg.count++;
    seg.length[lane.segment] = kSegmentSteps;
    seg.next[lane.segment] = uint16_t(fresh);
    lane.segment = fresh;
    lane.step = 0;
  }
  entries[lane.row] = tag(e, lane.segment, lane.step);
  ++lane.step;
  lane.row = e >> 8;
  return true;
}

void walk_many_chains(UnalignedWord* entries, int32_t n, int32_t index, uint8_t* dst) {
  Segments seg;
  uint32_t start_link[kStarts];
  // Chain 0 starts where the walk does; the others at evenly spread rows.
  const uint32_t first = entries[index] >> 8;
  for (uint32_t k = 0; k < kStarts; ++k) {
    uint32_t row = k == 0 ? first : uint32_t((uint64_t(k) * uint32_t(n)) / kStarts);
    if (k != 0 && row == first) row = uint32_t(n);  // taken: this chain stays empty
    if (row == uint32_t(n)) {
      start_link[k] = uint32_t(n);
      continue;
    }
    const uint32_t e = entries[row];
    start_link[k] = e >> 8;
    entries[row] = tag(e, k, 0);
  }
  seg.count = kStarts;
  for (uint32_t k = 0; k < kStarts; ++k) seg.length[k] = 0, seg.next[k] = uint16_t(k);

  uint32_t queued = 0;
  auto take = [&](Lane& lane) {
    while (queued < kStarts && start_link[queued] == uint32_t(n)) ++queued;
    if (queued == kStarts) return false;
    lane = {start_link[queued], 1, queued};
    ++queued;
    return true;
  };
  Lane lanes[kLanes];
  int active = 0;
  while (active < kLanes && take(lanes[active])) ++active;
  // Every lane busy: the fixed loop the compiler keeps in registers.
  bool full = active == kLanes;
  while (full) {
    for (int l = 0; l < kLanes; ++l) {
      if (!step(entries, lanes[l], seg) && !take(lanes[l])) {
        lanes[l] = lanes[kLanes - 1];
        active = kLanes - 1;
        full = false;
        // The lanes after l still take their step of this round below.
        for (int j = l; j < active; ++j) {
          if (!step(entries, lanes[j], seg)) lanes[j--] = lanes[--active];
        }
        break;
      }
    }
  }
  while (active > 0) {
    for (int l = 0; l < active; ++l) {
      if (!step(entries, lanes[l], seg)) lanes[l--] = lanes[--active];
    }
  }

  // Place the segments of the walk's cycle, starting with chain 0.
  uint32_t place[kSegments];
  std::memset(place, 0xFF, sizeof(uint32_t) * seg.count);
  uint32_t cycle = 0;
  for (uint32_t s = 0, guard = 0; guard < seg.count; ++guard) {
    place[s] = cycle;
    cycle += seg.length[s];
    s = seg.next[s];
    if (s == 0) break;
  }
  // Scatter: rows outside the cycle (their place is all ones, or they were
  // never tagged) are passed over.
  for (int32_t r = 0; r < n; ++r) {
    const uint32_t e = entries[r];
    if (!(e & kTagged)) continue;
    const uint64_t at = uint64_t(place[(e >> kSegmentShift) & (kSegments - 1)]) + ((e >> kStepShift) & (kSegmentSteps - 1));
    if (at < cycle) dst[at] = uint8_t(e);
  }
  // A shorter cycle repeats.
  for (uint32_t k = cycle; k < uint32_t(n); ++k) dst[k] = dst[k - cycle];
}

}  // namespace

void walk_entries(UnalignedWord* entries, int32_t n, int32_t index, uint8_t* dst) {
  if (n < kMultiChainSmallest || n > kMultiChainLargest) {
    walk_one_chain(entries, n, index, dst);
  } else {
    walk_many_chains(entries, n, index, dst);
  }
}

}  // namespace zq::bzip2
