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

#include <immintrin.h>

#include <cstring>
#include <utility>

namespace zq::bzip2 {

void count_bytes(const uint8_t* bytes, int32_t n, uint32_t* counts) {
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
  for (int c = 0; c < 256; ++c) counts[c] = part[0][c] + part[1][c] + part[2][c] + part[3][c];
}

void link_bytes(const uint8_t* bytes, int32_t n, const uint32_t* counts, UnalignedWord* entries) {
  const __m256i kEightLinks = _mm256_setr_epi32(0, 1 << 8, 2 << 8, 3 << 8, 4 << 8, 5 << 8, 6 << 8, 7 << 8);
  uint32_t places[256];
  uint32_t sum = 0;
  for (int c = 0; c < 256; ++c) {
    places[c] = sum;
    sum += counts[c];
  }
  // Each entry is written once, whole: its own byte and its link. Reading
  // the place's byte costs less than reading back a widened entry. Eight
  // equal bytes (common: the bytes come from a transform, which gathers
  // equal bytes) take eight consecutive places at once, which spares seven
  // trips through the counter in memory.
  int32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    uint64_t group;
    std::memcpy(&group, bytes + j, 8);
    const uint32_t b = uint8_t(group);
    if (group == b * 0x0101010101010101ull) {
      const uint32_t at = places[b];
      places[b] = at + 8;
      uint64_t own;
      std::memcpy(&own, bytes + at, 8);
      const __m256i links = _mm256_add_epi32(_mm256_set1_epi32(j << 8), kEightLinks);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(entries + at),
                          _mm256_or_si256(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(own))), links));
    } else {
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t at = places[uint8_t(group >> (8 * k))]++;
        entries[at] = bytes[at] | (uint32_t(j) + k) << 8;
      }
    }
  }
  for (; j < n; ++j) {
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
inline constexpr uint32_t kStepMask = ((1u << kStepBits) - 1) << kStepShift;
inline constexpr uint32_t kStepOne = 1u << kStepShift;
// A chain that has taken the largest step number continues as a new segment.
inline constexpr uint32_t kSegmentSteps = (1u << kStepBits) - 1;
inline constexpr uint32_t kSegments = 1u << kSegmentBits;
static_assert(kSegmentBits == 11);

// The chains started at once; every kSegmentSteps steps a chain takes a new
// segment, so the starts plus the longest block over kSegmentSteps must stay
// within kSegments.
inline constexpr uint32_t kStarts = 256;
inline constexpr int32_t kMultiChainLargest = int32_t{1} << 22;
static_assert(kStarts + uint32_t(kMultiChainLargest) / kSegmentSteps + 1 <= kSegments);
inline constexpr int32_t kMultiChainSmallest = int32_t(kStarts) * 16;
inline constexpr int kLanes = 8;
inline constexpr uint32_t kIdle = 0xFFFFFFFFu;

constexpr uint32_t segment_tag(uint32_t segment) { return kTagged | segment << kSegmentShift; }

struct Segments {
  uint32_t length[kSegments];
  uint16_t next[kSegments];
  uint32_t count;  // segments handed out so far
  uint32_t start_link[kStarts];
  uint32_t queued;  // starts handed to lanes so far
};

// A lane: the next row to visit, and the tag its entry gets (segment and
// step).
struct Lane {
  uint32_t row;
  uint32_t tag;
};

// The next queued chain, or an idle lane.
inline Lane take_chain(Segments& seg) {
  while (seg.queued < kStarts && seg.start_link[seg.queued] == kIdle) ++seg.queued;
  if (seg.queued == kStarts) return {kIdle, 0};
  const uint32_t k = seg.queued++;
  return {seg.start_link[k], segment_tag(k) + kStepOne};
}

// The rare steps: the chain ran into a start row (its segment ends and the
// lane takes the next queued chain), or its segment is full (it continues as
// a new one).
[[gnu::noinline]] Lane rare_step(UnalignedWord* entries, uint32_t e, Lane lane, Segments& seg) {
  const uint32_t segment = (lane.tag >> kSegmentShift) & (kSegments - 1);
  if (e & kTagged) {
    seg.length[segment] = (lane.tag & kStepMask) >> kStepShift;
    seg.next[segment] = uint16_t((e >> kSegmentShift) & (kSegments - 1));
    return take_chain(seg);
  }
  const uint32_t fresh = seg.count++;
  seg.length[segment] = kSegmentSteps;
  seg.next[segment] = uint16_t(fresh);
  entries[lane.row] = segment_tag(fresh) | (e & 0xFF);
  return {e >> 8, segment_tag(fresh) + kStepOne};
}

inline bool is_rare(uint32_t e, uint32_t tag) { return (e & kTagged) | ((tag & kStepMask) == kStepMask); }

template <size_t L>
inline bool step_lane(UnalignedWord* entries, Segments& seg, Lane& lane) {
  const uint32_t e = entries[lane.row];
  if (is_rare(e, lane.tag)) [[unlikely]] {
    lane = rare_step(entries, e, lane, seg);
    return lane.row == kIdle;
  }
  entries[lane.row] = lane.tag | (e & 0xFF);
  lane.tag += kStepOne;
  lane.row = e >> 8;
  return false;
}

// Runs kLanes chains until one finds no chain left; leaves the lanes' states
// in out[] (idle ones marked kIdle).
template <size_t... L>
bool run_lanes(UnalignedWord* entries, Segments& seg, Lane* out, std::index_sequence<L...>) {
  Lane lane[sizeof...(L)];
  ((lane[L] = take_chain(seg)), ...);
  bool idle = ((lane[L].row == kIdle) | ...);
  // Every lane steps each round (no short circuit), hence the integer OR.
  while (!idle) idle = ((int(step_lane<L>(entries, seg, lane[L]))) | ...) != 0;
  ((out[L] = lane[L]), ...);
  return idle;
}

void walk_many_chains(UnalignedWord* entries, int32_t n, int32_t index, uint8_t* dst) {
  Segments seg;
  // Chain 0 starts where the walk does; the others at evenly spread rows.
  const uint32_t first = entries[index] >> 8;
  for (uint32_t k = 0; k < kStarts; ++k) {
    const uint32_t row = k == 0 ? first : uint32_t((uint64_t(k) * uint32_t(n)) / kStarts);
    seg.length[k] = 0;
    seg.next[k] = uint16_t(k);
    if (k != 0 && row == first) {  // taken: this chain stays empty
      seg.start_link[k] = kIdle;
      continue;
    }
    const uint32_t e = entries[row];
    seg.start_link[k] = e >> 8;
    entries[row] = segment_tag(k) | (e & 0xFF);
  }
  seg.count = kStarts;
  seg.queued = 0;

  // Every lane busy: the fixed loop, lanes as separate variables (every
  // index is a constant) so that they stay in registers; it ends after the
  // round in which a lane finds nothing left.
  Lane lanes[kLanes];
  bool idle = run_lanes(entries, seg, lanes, std::make_index_sequence<kLanes>());
  (void)idle;
  // The last chains.
  Lane rest[kLanes];
  int active = 0;
  for (const Lane& lane : lanes) {
    if (lane.row != kIdle) rest[active++] = lane;
  }
  while (active > 0) {
    for (int l = 0; l < active; ++l) {
      const uint32_t e = entries[rest[l].row];
      if (is_rare(e, rest[l].tag)) {
        rest[l] = rare_step(entries, e, rest[l], seg);
        if (rest[l].row == kIdle) rest[l--] = rest[--active];
      } else {
        entries[rest[l].row] = rest[l].tag | (e & 0xFF);
        rest[l].tag += kStepOne;
        rest[l].row = e >> 8;
      }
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
    const uint64_t at = uint64_t(place[(e >> kSegmentShift) & (kSegments - 1)]) + ((e & kStepMask) >> kStepShift);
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
