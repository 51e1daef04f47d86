// concurrency_test.cpp - every exported function at once from many threads:
// each thread runs the same set of jobs on its own states and buffers,
// sharing only the read-only inputs (the data and a preset dictionary) and
// the library's tables, and must get exactly what a single-threaded run got.
// The jobs call the library directly, stage by stage (checksums; LZ4 blocks
// plain, within a capacity, in the prefix and the dictionary form, and high
// compression; LZO; LZSS; Deflate with each matcher, a preset dictionary
// and the Huffman coder, and with the fastest encoder in its fixed, dynamic
// and prepared-header forms, all read back by the Inflate table builder and
// block decoder; and every bzip2 stage, decoded both by the fused block
// decoder and by the separate inverses), and also through the tool's
// format modules. Every call goes through CALL, which notes the function's
// name: the test fails if an exported name of src/*/exports*.list is never
// called. Built with -fsanitize=thread (ZQ_TSAN=ON) it also shows any data
// race.

#include "zqdc.h"

#include "formats/bzip2_format.hpp"
#include "formats/bzip2_read.hpp"
#include "formats/deflate_stream.hpp"
#include "formats/inflate_stream.hpp"
#include "formats/lz4_frame.hpp"
#include "support/deflate_bits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

#if defined(ZQ_SANITIZE_BUILD)
// 49152 bytes are less than one 90000-byte block of bzip2_stages, so this build runs that job
// once, with the first sort mode only, and the LZ4 prefix form gets two pieces, 32768 and 16384
// bytes.
constexpr size_t kInputBytes = 48 << 10;
constexpr int kRounds = 1;
#elif defined(ZQ_TSAN_BUILD)
// 163840 bytes split into blocks of 90000 and 73840 in bzip2_stages, which is what brings in its
// second sort mode.
constexpr size_t kInputBytes = 160 << 10;  // two bzip2 blocks
constexpr int kRounds = 1;
#else
constexpr size_t kInputBytes = 160 << 10;
// A second round makes each thread repeat all jobs while the others are at different points of
// theirs, so more pairs of functions overlap in time.
constexpr int kRounds = 2;
#endif
constexpr int kThreads = 8;
// As large as the Deflate window (kWinSize), and a limit for LZ4 as well, whose match distances
// stop at 65535.
constexpr size_t kDictBytes = 32 << 10;

// Words, numbers and a stretch of noise: every coder finds matches and misses.
Bytes make_input(size_t n, uint32_t seed) {
  // The list must keep ten entries, because the word is picked with % 10 below.
  static const char* const kWords[] = {"alpha ", "beta ", "gamma\n", "delta, ", "epsilon ", "zeta; ", "eta ",
                                       "theta\t", "iota ", "kappa "};
  Bytes out;
  uint32_t x = seed;
  while (out.size() < n) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on every run. The
    // choice uses the top four bits, as the low bits of such a generator repeat after short
    // cycles: value 0 gives noise, 1 a run, and the other fourteen a word.
    x = x * 1103515245u + 12345u;
    if ((x >> 28) == 0) {
      // The inner assignment advances x for each noise byte, so the main sequence continues from a
      // new place afterwards.
      for (int i = 0; i < 64; ++i) out.push_back(static_cast<uint8_t>((x = x * 69069u + 1) >> 24));
    } else if ((x >> 28) == 1) {
      // 300 is more than one bzip2 run can hold. A run code covers at most 4 + 255 = 259 bytes, so
      // an isolated run of 300 is coded as 259 and then 41.
      out.insert(out.end(), 300, static_cast<uint8_t>(x >> 8));  // long runs for the run-length stage
    } else {
      const char* w = kWords[(x >> 16) % 10];
      out.insert(out.end(), w, w + std::strlen(w));
    }
  }
  // The last item can overshoot n, by up to 299 bytes for a run, so the surplus is cut off to keep
  // the size exact.
  out.resize(n);
  return out;
}

// Appends v with its low byte first, so 0x01020304 becomes 04 03 02 01. Numbers stored this way
// are compared along with the streams.
void put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Each job returns what it produced (streams and values) and the names of
// the library functions it called; a failure is a string that says what
// failed.
struct Result {
  // Empty means that every job succeeded.
  std::string error;
  // Compared by index with the reference run, so jobs must push their outputs in a fixed order
  // that does not depend on the thread.
  std::vector<Bytes> outputs;
  // Filled by CALL just before each call, so a call skipped by an earlier failure is absent here.
  std::set<std::string> called;
};

// Keeps the first message only, since run_all goes on with the next job after a failure. It
// returns void so that a job can write "return fail(...)".
void fail(Result& r, const std::string& what) {
  if (r.error.empty()) r.error = what;
}

// Calls a library function and notes its name in the job's result `r`.
#define CALL(fn, ...) (r.called.insert(#fn), fn(__VA_ARGS__))

// One instance is shared by all threads without a lock, so jobs take it by const reference and
// copy whatever they need to change.
struct Inputs {
  Bytes data;
  Bytes dict;  // a preset dictionary for LZ4 and Deflate
};

// Records the version text as an output, so every thread must see the same string. Both the record
// and its string pointer are tested before strlen reads them.
void version(Result& r) {
  const ZqLibraryVersion* v = CALL(zqdcGetLibVersion);
  if (!v || !v->version) return fail(r, "version record");
  r.outputs.emplace_back(v->version, v->version + std::strlen(v->version));
}

void checksums(const Bytes& in, Result& r) {
  // Each checksum has its own start value. CRC-32C is updated as a raw register, so the caller
  // supplies the all-ones start, while the other two do their inversions inside and start from 0.
  uint32_t adler = 1, crc = 0, bz = 0, crcc = 0xFFFFFFFFu;
  const auto n = static_cast<int32_t>(in.size());
  if (CALL(zqsAdler32_8u, in.data(), n, &adler) != zqStsOk || CALL(zqsCRC32_8u, in.data(), n, &crc) != zqStsOk ||
      CALL(zqsCRC32_BZ2_8u, in.data(), n, &bz) != zqStsOk || CALL(zqsCRC32C_8u, in.data(), in.size(), &crcc) != zqStsOk)
    return fail(r, "checksum call");
  Bytes v;
  for (uint32_t x : {adler, crc, bz, crcc}) put32(v, x);
  r.outputs.push_back(v);
}

// Worst case for LZ4, where nothing matches: one extra length byte for every 255 literals, plus a
// little for the token and the end. For 32768 bytes that is 32768 + 128 + 16 = 32912.
size_t lz4_bound(size_t n) { return n + n / 255 + 16; }

// Runs every block form over one hash table and one output buffer. The table carries positions
// from the previous form, so it is initialised again before each new one, and lengths passed by
// address hold the room on entry and the result on return.
void lz4_blocks(const Inputs& inputs, Result& r) {
  const Bytes& in = inputs.data;
  const auto n = static_cast<int32_t>(in.size());
  int32_t table_size = 0;
  // Ties the size reported at run time to the header's constant, so callers who reserve the table
  // statically get the same number of bytes.
  if (CALL(zqsEncodeLZ4HashTableGetSize_8u, &table_size) != zqStsOk || table_size != ZQ_LZ4_HASH_TABLE_BYTES)
    return fail(r, "LZ4 table size");
  // Words rather than bytes, so that the storage is aligned for 32-bit table entries.
  std::vector<uint32_t> table_words(static_cast<size_t>(table_size) / 4);
  auto* table = reinterpret_cast<ZqLZ4HashTable*>(table_words.data());

  Bytes block(lz4_bound(in.size()));
  int32_t len = 0;
  if (CALL(zqsEncodeLZ4_8u, in.data(), n, block.data(), &len, table) != zqStsOk) return fail(r, "LZ4 encode");
  block.resize(static_cast<size_t>(len));
  Bytes back(in.size());
  int32_t back_len = n;
  if (CALL(zqsDecodeLZ4_8u, block.data(), len, back.data(), &back_len) != zqStsOk || back != in)
    return fail(r, "LZ4 decode");
  r.outputs.push_back(block);

  // Within a small capacity: a shorter block of the leading bytes.
  if (CALL(zqsEncodeLZ4HashTableInit_8u, table, n) != zqStsOk) return fail(r, "LZ4 table init");
  Bytes part(2048);
  // On entry these are the bytes on offer and the room; on return, the bytes consumed and written.
  // Running out of room is an accepted result here, but consuming nothing is not.
  int32_t part_src = n, part_len = static_cast<int32_t>(part.size());
  const ZqStatus safe = CALL(zqsEncodeLZ4Safe_8u, in.data(), &part_src, part.data(), &part_len, table);
  if ((safe != zqStsOk && safe != zqStsDstFull) || part_src <= 0) return fail(r, "LZ4 safe encode");
  part.resize(static_cast<size_t>(part_len));
  back_len = n;
  if (CALL(zqsDecodeLZ4_8u, part.data(), part_len, back.data(), &back_len) != zqStsOk || back_len != part_src ||
      !std::equal(back.begin(), back.begin() + part_src, in.begin()))
    return fail(r, "LZ4 safe decode");
  // Adds the consumed length to the output, so a thread that stopped at a different source
  // position is noticed.
  put32(part, static_cast<uint32_t>(part_src));
  r.outputs.push_back(part);

  // Prefix form: 32 KiB blocks of one stream, each reaching back into the
  // ones before it.
  if (CALL(zqsEncodeLZ4DictHashTableInit_8u, table, n) != zqStsOk) return fail(r, "LZ4 dictionary table init");
  Bytes stream;
  // The buffer still holds the whole input from the first decode. Without clearing it, the
  // comparison after the loop would pass even if some pieces were never written.
  std::fill(back.begin(), back.end(), 0);
  for (int32_t pos = 0; pos < n;) {
    const int32_t piece = std::min<int32_t>(32 << 10, n - pos);
    Bytes b(lz4_bound(static_cast<size_t>(piece)));
    int32_t b_len = 0;
    // The encoder gets a pointer already moved to the piece, plus pos as the piece's index in the
    // stream. The table is not initialised between pieces, since its earlier entries are what lets
    // a piece match into those before it.
    if (CALL(zqsEncodeLZ4Dict_8u, in.data() + pos, pos, piece, b.data(), &b_len, table, nullptr, 0) != zqStsOk)
      return fail(r, "LZ4 prefix-form encode");
    // The decoder, unlike the encoder, gets the start of the buffer and the index separately. The
    // earlier pieces already decoded in front of pos serve as its history, so the pieces must be
    // decoded in order.
    int32_t src_len = b_len, dst_len = piece;
    if (CALL(zqsDecodeLZ4Dict_8u, b.data(), &src_len, back.data(), pos, &dst_len, nullptr, 0) != zqStsOk ||
        dst_len != piece)
      return fail(r, "LZ4 prefix-form decode");
    stream.insert(stream.end(), b.begin(), b.begin() + b_len);
    pos += piece;
  }
  if (back != in) return fail(r, "LZ4 prefix-form round trip");
  r.outputs.push_back(stream);

  // Dictionary form within a capacity: the shared dictionary stands before
  // the first 32 KiB.
  const auto dict_len = static_cast<int32_t>(inputs.dict.size());
  const int32_t piece = std::min<int32_t>(32 << 10, n);
  if (CALL(zqsEncodeLZ4DictHashTableInit_8u, table, piece) != zqStsOk) return fail(r, "LZ4 dictionary table init");
  Bytes b(lz4_bound(static_cast<size_t>(piece)));
  int32_t src_len = piece, b_len = static_cast<int32_t>(b.size());
  // The index passed is dict_len although the source pointer is at the input's first byte:
  // positions 0 to dict_len - 1 belong to the dictionary, which lies in separate memory.
  if (CALL(zqsEncodeLZ4DictSafe_8u, in.data(), dict_len, &src_len, b.data(), &b_len, table, inputs.dict.data(),
           dict_len) != zqStsOk ||
      src_len != piece)
    return fail(r, "LZ4 dictionary-form encode");
  // The first dict_len bytes stay zero and only the part after them is compared. A match that read
  // its history from here instead of from inputs.dict would copy zeros and show up as a
  // difference.
  Bytes out(static_cast<size_t>(dict_len + piece));
  int32_t in_len = b_len, out_len = piece;
  if (CALL(zqsDecodeLZ4Dict_8u, b.data(), &in_len, out.data(), dict_len, &out_len, inputs.dict.data(), dict_len) !=
          zqStsOk ||
      out_len != piece || !std::equal(out.begin() + dict_len, out.end(), in.begin()))
    return fail(r, "LZ4 dictionary-form decode");
  b.resize(static_cast<size_t>(b_len));
  r.outputs.push_back(b);

  // High compression, one level from each end.
  int32_t hash_size = 0, chain_size = 0;
  if (CALL(zqsEncodeLZ4HCHashTableGetSize_8u, &hash_size, &chain_size) != zqStsOk) return fail(r, "LZ4 HC sizes");
  for (int level : {3, 9}) {
    // The sizes are in bytes, so they are divided by 4 for the entries, with one more to cover a
    // remainder. Both tables are new for each level, so nothing carries over.
    std::vector<int32_t> hash(static_cast<size_t>(hash_size) / 4 + 1), chain(static_cast<size_t>(chain_size) / 4 + 1);
    int32_t* tables[2] = {hash.data(), chain.data()};
    if (CALL(zqsEncodeLZ4HCHashTableInit_8u, tables) != zqStsOk) return fail(r, "LZ4 HC init");
    Bytes hc(lz4_bound(in.size()));
    int32_t hc_src = n, hc_len = static_cast<int32_t>(hc.size());
    if (CALL(zqsEncodeLZ4HC_8u, in.data(), 0, &hc_src, hc.data(), &hc_len, tables, nullptr, 0, level) != zqStsOk)
      return fail(r, "LZ4 HC encode");
    hc.resize(static_cast<size_t>(hc_len));
    int32_t hc_back = n;
    if (CALL(zqsDecodeLZ4_8u, hc.data(), hc_len, back.data(), &hc_back) != zqStsOk || hc_back != n || back != in)
      return fail(r, "LZ4 HC decode");
    r.outputs.push_back(hc);
  }
}

// Frames through the tool: fast and high-compression, dependent blocks.
void lz4_frames(const Bytes& in, Result& r) {
  // Calls made inside the tool's modules do not pass through CALL. They add load and outputs but
  // never count towards the list of exported names.
  for (int level : {1, 9}) {
    Bytes frame, frame_back;
    std::string error;
    zqtool::Lz4FrameOptions o;
    o.level = level;
    if (!zqtool::lz4_frame_compress(in.data(), in.size(), o, frame, error)) return fail(r, "LZ4 frame: " + error);
    if (!zqtool::lz4_frame_decompress(frame.data(), frame.size(), frame_back, error) || frame_back != in)
      return fail(r, "LZ4 frame decode: " + error);
    r.outputs.push_back(frame);
  }
}

void lzo(const Bytes& in, Result& r) {
  uint32_t size = 0;
  // The size reported at run time has to equal the structure's size, as the state below is
  // allocated by type and not by the reported number.
  if (CALL(zqsEncodeLZOGetSize, 0, 0, &size) != zqStsOk || size != sizeof(ZqLZOEncodeState))
    return fail(r, "LZO state size");
  auto state = std::make_unique<ZqLZOEncodeState>();
  std::memset(state.get(), 0, sizeof(ZqLZOEncodeState));
  if (CALL(zqsEncodeLZOInit_8u, 0, 0, state.get()) != zqStsOk) return fail(r, "LZO init");
  Bytes stream(ZQ_LZO_ENCODE_BOUND(in.size()));
  uint32_t len = 0;
  if (CALL(zqsEncodeLZO_8u, in.data(), static_cast<uint32_t>(in.size()), stream.data(), &len, state.get()) != zqStsOk)
    return fail(r, "LZO encode");
  stream.resize(len);
  // The same stream goes through both decoders, each with a new buffer. The conditional expression
  // evaluates only one CALL, so both passes are needed to note both names.
  for (bool safe : {true, false}) {
    Bytes back(in.size());
    uint32_t back_len = static_cast<uint32_t>(back.size());
    const ZqStatus st = safe ? CALL(zqsDecodeLZOSafe_8u, stream.data(), len, back.data(), &back_len)
                             : CALL(zqsDecodeLZO_8u, stream.data(), len, back.data(), &back_len);
    if (st != zqStsOk || back != in) return fail(r, "LZO decode");
  }
  r.outputs.push_back(stream);
}

void lzss(const Bytes& in, Result& r) {
  int32_t size = 0;
  if (CALL(zqsLZSSGetSize_8u, &size) != zqStsOk || size != static_cast<int32_t>(sizeof(ZqLZSSState)))
    return fail(r, "LZSS state size");
  auto state = std::make_unique<ZqLZSSState>();
  if (CALL(zqsEncodeLZSSInit_8u, state.get()) != zqStsOk) return fail(r, "LZSS init");
  // Leaves room for one extra bit per input byte, which is the cost of a flag on every literal,
  // and a few bytes for the end.
  Bytes stream(in.size() * 9 / 8 + 8);
  const uint8_t* src = in.data();
  auto src_len = static_cast<int32_t>(in.size());
  uint8_t* dst = stream.data();
  auto room = static_cast<int32_t>(stream.size());
  // The pointers and counts are advanced by the call. The flush continues from the same dst and
  // room and writes out what the state still holds; without it the stream could lack its last
  // bits.
  if (CALL(zqsEncodeLZSS_8u, &src, &src_len, &dst, &room, state.get()) != zqStsOk ||
      CALL(zqsEncodeLZSSFlush_8u, &dst, &room, state.get()) != zqStsOk)
    return fail(r, "LZSS encode");
  stream.resize(static_cast<size_t>(dst - stream.data()));
  auto dec = std::make_unique<ZqLZSSState>();
  if (CALL(zqsDecodeLZSSInit_8u, dec.get()) != zqStsOk) return fail(r, "LZSS decode init");
  Bytes back(in.size());
  const uint8_t* s = stream.data();
  auto s_len = static_cast<int32_t>(stream.size());
  uint8_t* d = back.data();
  auto d_len = static_cast<int32_t>(back.size());
  const ZqStatus st = CALL(zqsDecodeLZSS_8u, &s, &s_len, &d, &d_len, dec.get());
  // The buffer has exactly the decoded size, so the decoder may report a full destination on
  // reaching the end. The comparison with the input decides whether the decode was complete.
  if ((st != zqStsOk && st != zqStsDstFull) || back != in) return fail(r, "LZSS decode");
  r.outputs.push_back(stream);
}

// --- Deflate and Inflate, stage by stage ----------------------------------

constexpr uint32_t kWinSize = 32768;
// Number of entries in each head table. The vectors are allocated with this constant and the
// library is told the same one, so the two must not drift apart.
constexpr uint32_t kHashSize = 32768;
constexpr int32_t kItemRoom = 65535;  // keeps the 16-bit symbol counts exact

// Reads a Deflate stream block by block: the headers here, the coded data
// with zqsInflate_8u. `out` holds `history` (the preset dictionary, which
// matches may reach into) and then the n decoded bytes.
class Inflater {
 public:
  // Keeps a pointer into the stream and a reference to the result, so both must outlive the
  // object.
  Inflater(const Bytes& stream, Result& r) : src_(stream.data()), left_(static_cast<uint32_t>(stream.size())), r_(r) {}

  bool run(const Bytes& history, size_t n, Bytes& out) {
    // CALL writes to a variable named r, so the member is given that name here.
    Result& r = r_;
    auto state = std::make_unique<ZqInflateState>();
    std::memset(state.get(), 0, sizeof(ZqInflateState));
    // The history goes directly in front of the output, so a match distance that reaches past the
    // first decoded byte lands in the dictionary.
    out = history;
    out.resize(history.size() + n);
    uint8_t* dst = out.data() + history.size();
    auto room = static_cast<uint32_t>(n);
    // Each block opens with a final bit and a two-bit type. Type 1 uses the fixed codes and type 2
    // brings its own; stored blocks and the reserved type count as failures.
    for (bool last = false; !last;) {
      uint32_t bits = 0;
      if (!take(1, bits)) return false;
      last = bits != 0;
      if (!take(2, bits)) return false;
      if (bits == 1) {
        // Chooses the fixed codes. It is set for every such block because the state is shared by
        // all blocks and may still describe an earlier dynamic one.
        state->tableKind = 0;
      } else if (bits == 2) {
        std::vector<uint16_t> lens;
        uint32_t lit = 0;
        if (!dynamic_lengths(lens, lit)) return false;
        // The array holds the literal/length code lengths first and the distance code lengths
        // after them; lit marks the border.
        if (CALL(zqsInflateBuildHuffTable, lens.data(), lit, static_cast<int32_t>(lens.size() - lit), state.get()) !=
            zqStsOk)
          return false;
      } else {
        return false;
      }
      int32_t mode = 0;
      // Bytes a match may reach back over: the history plus everything decoded so far. With a
      // 32768-byte dictionary it is 32768 for the first block and grows by each block's output.
      const auto before = static_cast<int32_t>(dst - out.data());
      // The bit buffer and its count go in and come back, so the next block header is read from
      // the exact bit where this block's data ended.
      if (CALL(zqsInflate_8u, &src_, &left_, &code_, &have_, 0, &dst, &room, before, &mode, state.get()) != zqStsOk ||
          mode != 0)
        return false;
    }
    // Success needs the output filled completely; a stream that ends early leaves room over.
    return room == 0;
  }

 private:
  bool take(int count, uint32_t& value) {
    // Leftover high bits would be mixed into the next byte by the OR below. The test for 32 avoids
    // a shift by the full width, which is undefined.
    if (have_ < 32) code_ &= (1u << have_) - 1;  // the decoder may leave bits above its count
    // Refills by whole bytes, low bits first. With 2 bits held and 7 wanted, one byte is added, 7
    // bits are returned and 3 remain.
    while (have_ < static_cast<uint32_t>(count)) {
      if (left_ == 0) return false;
      code_ |= uint32_t{*src_++} << have_;
      --left_;
      have_ += 8;
    }
    value = count == 32 ? code_ : code_ & ((1u << count) - 1);
    code_ = count == 32 ? 0 : code_ >> count;
    have_ -= static_cast<uint32_t>(count);
    return true;
  }

  // One symbol of a canonical code given by its lengths (most significant
  // code bit first).
  bool decode(const std::vector<uint16_t>& lens, int max_len, uint32_t& symbol) {
    // code holds the bits read so far, first the lowest code of the current length. For lengths
    // {1, 2, 2} the codes are 0, 10 and 11. Reading 1, 1: at length 1, 1 - 0 is not below the
    // count 1, so first becomes 2; at length 2, code is 3 and 3 - 2 = 1 selects the second symbol
    // of that length, symbol 2.
    int code = 0, first = 0;
    for (int len = 1; len <= max_len; ++len) {
      uint32_t bit = 0;
      if (!take(1, bit)) return false;
      code |= static_cast<int>(bit);
      int count = 0;
      for (uint16_t l : lens) count += l == len;
      if (code - first < count) {
        // The (code - first)-th symbol of this length, in symbol order.
        int k = code - first;
        // k is decremented only when the length matches, because the right side of && is skipped
        // otherwise. It therefore counts symbols of this length alone.
        for (size_t s = 0; s < lens.size(); ++s)
          if (lens[s] == len && k-- == 0) {
            symbol = static_cast<uint32_t>(s);
            return true;
          }
      }
      first = (first + count) << 1;
      code <<= 1;
    }
    // No code of up to max_len bits fits, so the stream or the lengths are invalid.
    return false;
  }

  bool dynamic_lengths(std::vector<uint16_t>& lens, uint32_t& lit) {
    // The order in which Deflate transmits the lengths of the code-length code. The count is a
    // 4-bit value plus 4, at most 15 + 4 = 19, so the index stays inside the table.
    static constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!take(5, hlit) || !take(5, hdist) || !take(4, hclen)) return false;
    lit = hlit + 257;
    std::vector<uint16_t> cl(19, 0);
    for (uint32_t i = 0; i < hclen + 4; ++i) {
      uint32_t v = 0;
      if (!take(3, v)) return false;
      cl[static_cast<size_t>(kOrder[i])] = static_cast<uint16_t>(v);
    }
    const size_t total = lit + hdist + 1;
    // Literal/length and distance lengths are read as one sequence, because a repeat may start in
    // the first group and end in the second.
    while (lens.size() < total) {
      uint32_t sym = 0, extra = 0;
      if (!decode(cl, 7, sym)) return false;
      if (sym < 16) {
        lens.push_back(static_cast<uint16_t>(sym));
      } else if (sym == 16) {
        // Symbol 16 repeats the previous length 3 to 6 times, so it is invalid as the very first
        // symbol.
        if (lens.empty() || !take(2, extra)) return false;
        lens.insert(lens.end(), 3 + extra, lens.back());
      } else {
        // Symbol 17 stands for 3 to 10 zero lengths, with 3 extra bits, and symbol 18 for 11 to
        // 138, with 7.
        if (!take(sym == 17 ? 3 : 7, extra)) return false;
        lens.insert(lens.end(), (sym == 17 ? 3 : 11) + extra, 0);
      }
    }
    // A repeat that runs past the announced total leaves too many lengths and is rejected here.
    return lens.size() == total;
  }

  const uint8_t* src_;
  uint32_t left_;
  uint32_t code_ = 0, have_ = 0;
  Result& r_;
};

// Codes for the counts of one block, with the end-of-block symbol.
bool block_codes(const std::array<uint32_t, 286>& lit_counts, const std::array<uint32_t, 30>& dist_counts,
                 std::array<ZqDeflateHuffEntry, 286>& lit_codes, std::array<ZqDeflateHuffEntry, 30>& dist_codes,
                 Result& r) {
  // Callers set the count of symbol 256 to 1 first. The matchers do not count the end-of-block
  // symbol, and without a count it would have no claim to a code.
  return CALL(zqsDeflateLZ77FastestGenHuffTable_8u, lit_counts.data(), dist_counts.data(), lit_codes.data(),
              dist_codes.data()) == zqStsOk;
}

// Selects the matching function in deflate_stages and also the way the dictionary is loaded there.
enum class Matcher { kLevel, kFast, kSlow };

// The general encoder: one matcher over the input behind the shared
// dictionary, every block with its own dynamic codes and header.
void deflate_stages(const Inputs& inputs, Matcher matcher, Result& r) {
  const Bytes& in = inputs.data;
  const Bytes& dict = inputs.dict;
  const auto k = static_cast<uint32_t>(dict.size());
  // The fill value is negative, so an untouched entry cannot be mistaken for a position in buf,
  // which start at 0.
  std::vector<int32_t> head(kHashSize, -32768), prev(kWinSize, -32768);
  Bytes buf(k + in.size());
  // The two branches cover both ways to load a dictionary. Here the bytes are copied by hand and
  // then hashed; the other branch hands buf to the library call along with the dictionary.
  if (matcher == Matcher::kFast) {
    std::copy(dict.begin(), dict.end(), buf.begin());
    if (CALL(zqsDeflateUpdateHash_8u, buf.data(), 0, k, head.data(), kHashSize, prev.data(), kWinSize, 1) != zqStsOk)
      return fail(r, "Deflate hash update");
  } else if (CALL(zqsDeflateDictionarySet_8u, dict.data(), k, head.data(), kHashSize, prev.data(), buf.data(),
                  kWinSize, 1) != zqStsOk) {
    return fail(r, "Deflate dictionary");
  }
  std::copy(in.begin(), in.end(), buf.begin() + k);

  const ZqDeflateLZ77Params fast{8, 8, 32, 16}, slow{64, 8, 128, 32};
  const uint8_t* src = buf.data() + k;
  auto left = static_cast<uint32_t>(in.size());
  // Positions count from the start of buf, so the input begins at k. src and pos describe the same
  // place and advance together through the calls.
  uint32_t pos = k;
  zqtest::DeflateBitWriter w;
  std::vector<uint8_t> lit(kItemRoom);
  std::vector<uint16_t> dist(kItemRoom);
  while (left > 0) {
    std::array<ZqDeflateHuffEntry, 286> lit_stat{};
    std::array<ZqDeflateHuffEntry, 30> dist_stat{};
    int32_t room = kItemRoom;
    // Each item stands for at least one source byte, so once no more than 65535 bytes are left the
    // rest fits in the item buffers, and the matcher is told to finish.
    const int32_t flush = left <= static_cast<uint32_t>(kItemRoom) ? 2 : 0;
    const uint8_t* window = src;
    ZqStatus st = zqStsOk;
    if (matcher == Matcher::kLevel)
      st = CALL(zqsDeflateLZ77_8u, &src, &left, &pos, window, kWinSize, head.data(), prev.data(), kHashSize,
                lit_stat.data(), dist_stat.data(), lit.data(), dist.data(), &room, 6, flush);
    else if (matcher == Matcher::kFast)
      st = CALL(zqsDeflateLZ77Fast_8u, &src, &left, &pos, window, kWinSize, head.data(), prev.data(), kHashSize,
                lit_stat.data(), dist_stat.data(), lit.data(), dist.data(), &room, &fast, flush);
    else
      st = CALL(zqsDeflateLZ77Slow_8u, &src, &left, &pos, window, kWinSize, head.data(), prev.data(), kHashSize,
                lit_stat.data(), dist_stat.data(), lit.data(), dist.data(), &room, &slow, flush);
    const auto items = static_cast<uint32_t>(kItemRoom - room);
    // A call that yields no items would make no progress and the loop would not end, so it counts
    // as a failure.
    if (st != zqStsOk || items == 0) return fail(r, "Deflate matcher");

    std::array<uint32_t, 286> lit_counts{};
    std::array<uint32_t, 30> dist_counts{};
    // The matcher leaves its counts in the value field of the entries; they are copied out because
    // the code builder takes plain 32-bit counts.
    for (size_t i = 0; i < 286; ++i) lit_counts[i] = lit_stat[i].value;
    for (size_t i = 0; i < 30; ++i) dist_counts[i] = dist_stat[i].value;
    lit_counts[256] = 1;
    std::array<ZqDeflateHuffEntry, 286> lit_codes{};
    std::array<ZqDeflateHuffEntry, 30> dist_codes{};
    if (!block_codes(lit_counts, dist_counts, lit_codes, dist_codes, r)) return fail(r, "Deflate codes");
    std::array<uint8_t, ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES> header{};
    uint32_t header_bytes = 0, header_bits = 0;
    if (CALL(zqsDeflateLZ77FastestGenHeader_8u, lit_codes.data(), dist_codes.data(), header.data(), &header_bytes,
             &header_bits) != zqStsOk)
      return fail(r, "Deflate header");
    // The header's first three bits say final and dynamic; the rest follows.
    w.put((left == 0 ? 1u : 0u) | 2u << 1, 3);
    // Copies the prepared header bit by bit, lowest bit first, from bit 3 on. Its own first three
    // bits are left out because only this loop knows whether the block is the last.
    for (uint32_t bit = 3; bit < header_bits; ++bit) w.put((header[bit / 8] >> (bit % 8)) & 1u, 1);

    Bytes out = w.bytes;
    auto out_pos = static_cast<uint32_t>(out.size());
    // A Deflate match takes at most 15 + 5 bits for the length and 15 + 13 for the distance, 48
    // bits or 6 bytes per item.
    out.resize(out.size() + 6 * items + 8);
    // The unfinished byte passes from the writer to the library coder, and back after the call.
    // Blocks do not start on byte boundaries, so dropping these bits would shift everything after
    // them.
    auto bit_buf = static_cast<uint16_t>(w.acc);
    auto bit_count = static_cast<uint32_t>(w.pending);
    if (CALL(zqsDeflateHuff_8u, lit.data(), dist.data(), items, &bit_buf, &bit_count, lit_codes.data(),
             dist_codes.data(), out.data(), &out_pos) != zqStsOk)
      return fail(r, "Deflate Huffman coding");
    out.resize(out_pos);
    w.bytes = out;
    w.acc = bit_buf;
    w.pending = static_cast<int>(bit_count);
    // The coder wrote only the items it was given, so the end-of-block code is added by hand.
    w.put(lit_codes[256].value, lit_codes[256].codeLen);
  }
  const Bytes stream = w.finish();
  Bytes back;
  if (!Inflater(stream, r).run(dict, in.size(), back) || !std::equal(back.begin() + k, back.end(), in.begin()))
    return fail(r, "Inflate of the staged Deflate stream");
  r.outputs.push_back(stream);
}

enum class Fastest { kFixed, kDynamic, kPreparedHeader };

// The one-pass encoder: one block with the fixed codes, with codes from its
// own statistics, or with those codes and a header made beforehand.
void deflate_fastest(const Bytes& in, Fastest form, Result& r) {
  std::array<ZqDeflateHuffEntry, 286> lit_codes{};
  std::array<ZqDeflateHuffEntry, 30> dist_codes{};
  std::array<uint8_t, ZQ_DEFLATE_FASTEST_MAX_HEADER_BYTES> header{};
  uint32_t header_bytes = 0, header_bits = 0;
  const auto n = static_cast<uint32_t>(in.size());
  if (form != Fastest::kFixed) {
    // Counting has its own hash table. The encoding pass below starts from another with the same
    // fill, hence from the same state in which the statistics were taken.
    std::vector<int32_t> stat_table(kHashSize, -32768);
    std::array<uint32_t, 286> lit_counts{};
    std::array<uint32_t, 30> dist_counts{};
    const uint8_t* src = in.data();
    uint32_t left = n, pos = 0;
    if (CALL(zqsDeflateLZ77FastestGetStat_8u, &src, &left, &pos, in.data(), kWinSize, stat_table.data(), kHashSize,
             lit_counts.data(), dist_counts.data(), 2) != zqStsOk)
      return fail(r, "fastest statistics");
    lit_counts[256] = 1;
    if (!block_codes(lit_counts, dist_counts, lit_codes, dist_codes, r)) return fail(r, "fastest codes");
    if (form == Fastest::kPreparedHeader &&
        CALL(zqsDeflateLZ77FastestGenHeader_8u, lit_codes.data(), dist_codes.data(), header.data(), &header_bytes,
             &header_bits) != zqStsOk)
      return fail(r, "fastest header");
  }
  std::vector<int32_t> table(kHashSize, -32768);
  // A literal costs at most 9 bits with the fixed codes, an eighth more than its byte; 1024 bytes
  // are left for a header and the end.
  Bytes out(n + n / 8 + 1024);
  uint32_t used = 0, left = n, pos = 0;
  const uint8_t* src = in.data();
  uint16_t bit_buf = 0;
  uint32_t bit_count = 0;
  ZqStatus st = zqStsOk;
  if (form == Fastest::kFixed) {
    bit_buf = 1 | 1 << 1;  // final, fixed codes
    bit_count = 3;
    st = CALL(zqsDeflateLZ77Fastest_8u, &src, &left, &pos, in.data(), kWinSize, table.data(), kHashSize, &bit_buf,
              &bit_count, out.data(), static_cast<uint32_t>(out.size()), &used, nullptr, nullptr, 2);
  } else if (form == Fastest::kDynamic) {
    // The bit buffer starts empty here, so the library itself writes the block's opening bits and
    // its code lengths from the two tables.
    st = CALL(zqsDeflateLZ77Fastest_8u, &src, &left, &pos, in.data(), kWinSize, table.data(), kHashSize, &bit_buf,
              &bit_count, out.data(), static_cast<uint32_t>(out.size()), &used, lit_codes.data(), dist_codes.data(), 2);
  } else {
    // The call takes the header as 16-bit words, low byte first: bytes 34 12 become 0x1234. An odd
    // count is rounded up, so 5 bytes need 3 words and the last high half stays zero.
    std::vector<uint16_t> words((header_bytes + 1) / 2, 0);
    for (uint32_t i = 0; i < header_bytes; ++i) words[i / 2] |= static_cast<uint16_t>(header[i] << (8 * (i % 2)));
    bit_buf = 1 | 2 << 1;  // final, dynamic codes; the header's own three bits are skipped
    bit_count = 3;
    st = CALL(zqsDeflateLZ77FastestPrecompHeader_8u, &src, &left, &pos, in.data(), kWinSize, table.data(), kHashSize,
              &bit_buf, &bit_count, out.data(), static_cast<uint32_t>(out.size()), &used, lit_codes.data(),
              dist_codes.data(), words.data(), header_bits, 2);
  }
  // One call has to take the whole input, since the block was opened as the final one.
  if (st != zqStsOk || left != 0) return fail(r, "fastest encode");
  zqtest::DeflateBitWriter w;
  // Only whole bytes are in out. The remaining bits are still in bit_buf and move to the writer,
  // which adds the end-of-block code behind them.
  w.bytes.assign(out.begin(), out.begin() + used);
  w.acc = bit_buf;
  w.pending = static_cast<int>(bit_count);
  if (form == Fastest::kFixed)
    w.put(0, 7);  // the fixed end-of-block code
  else
    w.put(lit_codes[256].value, lit_codes[256].codeLen);
  const Bytes stream = w.finish();
  Bytes back;
  if (!Inflater(stream, r).run({}, in.size(), back) || back != in) return fail(r, "Inflate of the fastest stream");
  r.outputs.push_back(stream);
}

// Through the tool's raw Deflate and Inflate modules.
void deflate_tool(const Bytes& in, Result& r) {
  for (bool fastest : {false, true}) {
    zqtool::DeflateOptions o;
    // The level is the same in both passes, so fastest is the one option that differs.
    o.level = 6;
    o.fastest = fastest;
    o.terminal_progress = false;
    Bytes stream, back;
    std::string error;
    size_t consumed = 0;
    if (!zqtool::deflate_raw(in.data(), in.size(), o, stream, error)) return fail(r, "Deflate: " + error);
    if (!zqtool::inflate_raw(stream.data(), stream.size(), back, consumed, error) || back != in)
      return fail(r, "Inflate: " + error);
    r.outputs.push_back(stream);
  }
}

// --- bzip2, stage by stage -----------------------------------------------

// One block through every compressing stage and back through both decoding
// paths: the fused block decoder and the separate inverses.
void bzip2_block(const uint8_t* raw, int32_t raw_len, int select_mode, Result& r) {
  // Run-length coding, the block given in two pieces.
  int32_t rle_size = 0;
  if (CALL(zqsRLEGetSize_BZ2_8u, &rle_size) != zqStsOk || rle_size != ZQ_RLE_STATE_BZ2_SIZE)
    return fail(r, "RLE state size");
  ZqRLEState_BZ2 enc{};
  if (CALL(zqsEncodeRLEInit_BZ2_8u, &enc) != zqStsOk) return fail(r, "RLE init");
  // Worst case of the run-length stage: four equal bytes become five, the fifth being a count of
  // zero. 90000 bytes can grow to 112500.
  Bytes rle(static_cast<size_t>(raw_len) * 5 / 4 + 8);
  int32_t m = 0;
  // Cutting the block in the middle makes the state carry a run across two calls. raw_len must be
  // at least 2, since half of 1 is 0 and the loop would not advance.
  for (int32_t done = 0; done < raw_len;) {
    const int32_t piece = done == 0 ? raw_len / 2 : raw_len - done;
    const uint8_t* src = raw + done;
    int32_t src_len = piece, dst_len = static_cast<int32_t>(rle.size()) - m;
    if (CALL(zqsEncodeRLE_BZ2_8u, &src, &src_len, rle.data() + m, &dst_len, &enc) != zqStsOk || src_len != 0)
      return fail(r, "RLE encode");
    m += dst_len;
    done += piece;
  }
  int32_t flush_len = static_cast<int32_t>(rle.size()) - m;
  // A run may still be open in the state after the last piece. The flush completes it, so m is
  // final only after this and the in-use table is read later.
  if (CALL(zqsEncodeRLEFlush_BZ2_8u, rle.data() + m, &flush_len, &enc) != zqStsOk) return fail(r, "RLE flush");
  m += flush_len;
  rle.resize(static_cast<size_t>(m));
  std::array<uint8_t, 256> in_use{};
  if (CALL(zqsRLEGetInUseTable_8u, in_use.data(), &enc) != zqStsOk) return fail(r, "RLE in-use table");

  // The forward transform, twice: the default sort and a selected one.
  int32_t fwd_size = 0, select_size = 0;
  if (CALL(zqsBWTFwdGetSize_8u, m, &fwd_size) != zqStsOk ||
      CALL(zqsBWTFwdGetBufSize_SelectSort_8u, m, &select_size, select_mode) != zqStsOk)
    return fail(r, "BWT sizes");
  // Both sorts use the same work area one after the other, so it takes the larger of the two
  // sizes.
  Bytes work(static_cast<size_t>(std::max(fwd_size, select_size)));
  Bytes bwt(static_cast<size_t>(m)), bwt_selected(static_cast<size_t>(m));
  // Different start values, so the two indexes cannot compare equal unless the calls wrote them.
  int32_t index = -1, index_selected = -2;
  // The transform depends only on its input, so two sorting methods must agree on every byte and
  // on the index.
  if (CALL(zqsBWTFwd_8u, rle.data(), bwt.data(), m, &index, work.data()) != zqStsOk ||
      CALL(zqsBWTFwd_SelectSort_8u, rle.data(), bwt_selected.data(), m, &index_selected, work.data(), select_mode) !=
          zqStsOk ||
      bwt_selected != bwt || index_selected != index)
    return fail(r, "BWT forward");

  // Alphabet reduction, move-to-front, zero-run coding.
  Bytes reduced = bwt;
  int32_t n_in_use = 0;
  if (CALL(zqsReduceDictionary_8u_I, in_use.data(), reduced.data(), m, &n_in_use) != zqStsOk || n_in_use < 1)
    return fail(r, "alphabet reduction");
  int32_t mtf_size = 0;
  if (CALL(zqsMTFGetSize_8u, &mtf_size) != zqStsOk || mtf_size != ZQ_MTF_STATE_SIZE) return fail(r, "MTF size");
  ZqMTFState fwd{};
  Bytes ranks(static_cast<size_t>(m));
  if (CALL(zqsMTFInit_8u, &fwd) != zqStsOk || CALL(zqsMTFFwd_8u, reduced.data(), ranks.data(), m, &fwd) != zqStsOk)
    return fail(r, "MTF forward");
  // A run of zeros never takes more symbols than it has zeros, so m entries are enough, plus one
  // for the end-of-block symbol.
  std::vector<uint16_t> symbols(static_cast<size_t>(m) + 1);
  std::array<uint32_t, 258> freq{};
  const uint8_t* rank_src = ranks.data();
  int32_t rank_len = m, count = m;
  if (CALL(zqsEncodeZ1Z2_BZ2_8u16u, &rank_src, &rank_len, symbols.data(), &count, freq.data()) != zqStsOk)
    return fail(r, "zero-run encode");
  // Two run symbols, the ranks 1 to n_in_use - 1 and the end of block make n_in_use + 2. With 60
  // byte values in use there are 62 symbols and the end of block is 61.
  const int32_t alpha = n_in_use + 2;
  symbols[static_cast<size_t>(count)] = static_cast<uint16_t>(alpha - 1);  // end of block
  // The code lengths are built from these counts, so the symbol added by hand has to be counted
  // too.
  ++freq[static_cast<size_t>(alpha - 1)];
  const int32_t total = count + 1;

  // The Huffman stage: table context, then the symbols; the last bits and
  // a 32-bit tail (the decoder looks 20 bits ahead) by hand.
  int32_t enc_size = 0;
  if (CALL(zqsEncodeHuffGetSize_BZ2_16u8u, total, &enc_size) != zqStsOk) return fail(r, "Huffman encoder size");
  Bytes enc_state(static_cast<size_t>(enc_size));
  auto* huff = reinterpret_cast<ZqHuffEncState_BZ2*>(enc_state.data());
  if (CALL(zqsEncodeHuffInit_BZ2_16u8u, alpha, freq.data(), symbols.data(), total, huff) != zqStsOk)
    return fail(r, "Huffman encoder init");
  // bzip2 codes are at most 20 bits long, so 3 bytes per symbol are enough; the fixed part is for
  // the tables in front.
  Bytes coded(static_cast<size_t>(total) * 3 + 8192);
  // The pending bits are passed from the context call to the symbol call, so the symbols follow
  // the tables without a gap.
  uint32_t code = 0;
  int32_t code_bits = 0;
  auto coded_len = static_cast<int32_t>(coded.size());
  if (CALL(zqsPackHuffContext_BZ2_16u8u, &code, &code_bits, coded.data(), &coded_len, huff) != zqStsOk)
    return fail(r, "Huffman context");
  const uint16_t* sym_src = symbols.data();
  int32_t sym_len = total, room = static_cast<int32_t>(coded.size()) - coded_len;
  if (CALL(zqsEncodeHuff_BZ2_16u8u, &code, &code_bits, &sym_src, &sym_len, coded.data() + coded_len, &room, huff) !=
      zqStsOk)
    return fail(r, "Huffman encode");
  coded.resize(static_cast<size_t>(coded_len + room));
  // The pending bits stand at the top of code, so the highest byte goes out first. With 11 bits
  // left, two bytes are written and the second is padded with zeros.
  for (; code_bits > 0; code_bits -= 8, code <<= 8) coded.push_back(static_cast<uint8_t>(code >> 24));
  coded.insert(coded.end(), 4, 0);

  // Huffman decoding.
  int32_t dec_size = 0;
  if (CALL(zqsDecodeHuffGetSize_BZ2_8u16u, total, &dec_size) != zqStsOk) return fail(r, "Huffman decoder size");
  Bytes dec_state(static_cast<size_t>(dec_size));
  auto* unhuff = reinterpret_cast<ZqHuffDecState_BZ2*>(dec_state.data());
  if (CALL(zqsDecodeHuffInit_BZ2_8u16u, alpha, unhuff) != zqStsOk) return fail(r, "Huffman decoder init");
  code = 0;
  code_bits = 0;
  const uint8_t* coded_src = coded.data();
  auto coded_left = static_cast<int32_t>(coded.size());
  if (CALL(zqsUnpackHuffContext_BZ2_8u16u, &code, &code_bits, &coded_src, &coded_left, unhuff) != zqStsOk)
    return fail(r, "Huffman context read");
  std::vector<uint16_t> decoded(static_cast<size_t>(total) + 1);
  auto decoded_len = static_cast<int32_t>(decoded.size());
  // The returned length is count, not total: the decoder consumes the end-of-block symbol without
  // storing it.
  if (CALL(zqsDecodeHuff_BZ2_8u16u, &code, &code_bits, &coded_src, &coded_left, decoded.data(), &decoded_len,
           unhuff) != zqStsOk ||
      decoded_len != count || !std::equal(decoded.begin(), decoded.begin() + count, symbols.begin()))
    return fail(r, "Huffman decode");

  // The fused block decoder.
  int32_t block_size = 0;
  if (CALL(zqsDecodeBlockGetSize_BZ2_8u, m, &block_size) != zqStsOk) return fail(r, "block decoder size");
  Bytes block_work(static_cast<size_t>(block_size)), block(static_cast<size_t>(m));
  int32_t block_len = m;
  // Goes from symbols straight to the run-length coded block, so it needs the index and the in-use
  // table that the separate inverses below use one stage at a time.
  if (CALL(zqsDecodeBlock_BZ2_16u8u, decoded.data(), count, block.data(), &block_len, index,
           static_cast<uint32_t>(n_in_use), in_use.data(), block_work.data()) != zqStsOk ||
      block_len != m || block != rle)
    return fail(r, "fused block decode");

  // The separate inverses.
  Bytes unzero(static_cast<size_t>(m));
  const uint16_t* zsrc = decoded.data();
  int32_t zsrc_len = count, unzero_len = m;
  if (CALL(zqsDecodeZ1Z2_BZ2_16u8u, &zsrc, &zsrc_len, unzero.data(), &unzero_len) != zqStsOk || unzero_len != m ||
      unzero != ranks)
    return fail(r, "zero-run decode");
  ZqMTFState inv{};
  // Works in place and in reverse order: ranks back to reduced values, then reduced values back to
  // the original bytes.
  if (CALL(zqsMTFInit_8u, &inv) != zqStsOk || CALL(zqsMTFInv_8u, unzero.data(), unzero.data(), m, &inv) != zqStsOk ||
      CALL(zqsExpandDictionary_8u_I, in_use.data(), unzero.data(), m, n_in_use) != zqStsOk || unzero != bwt)
    return fail(r, "MTF inverse and alphabet expansion");
  int32_t inv_size = 0;
  if (CALL(zqsBWTInvGetSize_8u, m, &inv_size) != zqStsOk) return fail(r, "BWT inverse size");
  Bytes inv_work(static_cast<size_t>(inv_size)), unbwt(static_cast<size_t>(m));
  if (CALL(zqsBWTInv_8u, unzero.data(), unbwt.data(), m, index, inv_work.data()) != zqStsOk || unbwt != rle)
    return fail(r, "BWT inverse");

  // Run-length decoding.
  ZqRLEState_BZ2 dec{};
  Bytes out(static_cast<size_t>(raw_len));
  const uint8_t* rsrc = block.data();
  int32_t rsrc_len = m, out_left = raw_len;
  uint8_t* dst = out.data();
  if (CALL(zqsDecodeRLEStateInit_BZ2_8u, &dec) != zqStsOk) return fail(r, "RLE decoder init");
  const ZqStatus st = CALL(zqsDecodeRLEState_BZ2_8u, &rsrc, &rsrc_len, &dst, &out_left, &dec);
  // The output has exactly raw_len bytes, so a full destination is accepted as long as all input
  // was consumed. The flush then writes what remains of a run, and no room may be left.
  if ((st != zqStsOk && st != zqStsDstFull) || rsrc_len != 0 ||
      CALL(zqsDecodeRLEStateFlush_BZ2_8u, &dec, &dst, &out_left) != zqStsOk || out_left != 0 ||
      !std::equal(out.begin(), out.end(), raw))
    return fail(r, "RLE decode");

  // The index is appended only now, after all reads of coded, so that it is compared between
  // threads too.
  put32(coded, static_cast<uint32_t>(index));
  r.outputs.push_back(bwt);
  r.outputs.push_back(coded);
}

void bzip2_stages(const Bytes& in, Result& r) {
  constexpr int32_t kBlock = 90000;
  int mode = 2;  // the fallback sort, then the suffix sort
  // 5 - mode alternates between 2 and 3, so consecutive blocks use different sorts.
  for (size_t pos = 0; pos < in.size(); pos += kBlock, mode = 5 - mode)
    bzip2_block(in.data() + pos, static_cast<int32_t>(std::min<size_t>(kBlock, in.size() - pos)), mode, r);
}

// Through the tool's bzip2 writer and reader.
void bzip2_tool(const Bytes& in, Result& r) {
  zqtool::Bzip2Options o;
  o.level = 1;  // 100 kB blocks: more than one block
  // One worker inside the tool, so the parallel work comes from this test's own threads.
  o.threads = 1;
  o.terminal_progress = false;
  Bytes stream, back;
  std::string error, warning;
  if (!zqtool::bzip2_compress_buffer(in.data(), in.size(), o, stream, error)) return fail(r, "bzip2: " + error);
  zqtool::Bzip2ReadOptions ro;
  ro.threads = 1;
  if (!zqtool::bzip2_read_buffer(stream.data(), stream.size(), back, ro, error, warning) || back != in)
    return fail(r, "bzip2 read: " + error);
  r.outputs.push_back(stream);
}

// The order of the jobs fixes the order of the outputs. A failed job does not stop the later ones,
// but it pushes fewer outputs.
Result run_all(const Inputs& inputs) {
  Result r;
  version(r);
  checksums(inputs.data, r);
  lz4_blocks(inputs, r);
  lz4_frames(inputs.data, r);
  lzo(inputs.data, r);
  lzss(inputs.data, r);
  for (Matcher m : {Matcher::kLevel, Matcher::kFast, Matcher::kSlow}) deflate_stages(inputs, m, r);
  for (Fastest f : {Fastest::kFixed, Fastest::kDynamic, Fastest::kPreparedHeader}) deflate_fastest(inputs.data, f, r);
  deflate_tool(inputs.data, r);
  bzip2_stages(inputs.data, r);
  bzip2_tool(inputs.data, r);
  return r;
}

// The exported names, as the family folders list them.
std::set<std::string> listed_exports() {
  std::set<std::string> names;
  namespace fs = std::filesystem;
  // Looks one level deep only: the folders directly under src, and in each of them the files whose
  // names start with "exports" and end in ".list".
  for (const auto& family : fs::directory_iterator(fs::path(ZQ_SOURCE_DIR) / "src")) {
    if (!family.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(family.path())) {
      const std::string name = file.path().filename().string();
      if (name.rfind("exports", 0) != 0 || file.path().extension() != ".list") continue;
      std::ifstream in(file.path());
      // A line is taken whole as a name, so it must not carry spaces or a comment behind the name.
      // Names listed twice merge in the set.
      for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') names.insert(line);
    }
  }
  return names;
}

// A single-threaded run gives the reference, which is first checked against the export lists; then
// the threads repeat it and their results are compared after joining.
TEST(Concurrency, EveryExportedFunctionFromManyThreadsMatchesASingleThreadedRun) {
  // The dictionary has another seed but the same word list, so the two differ as a whole and still
  // share many strings.
  Inputs inputs{make_input(kInputBytes, 12345), make_input(kDictBytes, 777)};
  const Result reference = run_all(inputs);
  ASSERT_EQ(reference.error, "");

  const std::set<std::string> listed = listed_exports();
  ASSERT_FALSE(listed.empty()) << "no exports*.list under " << ZQ_SOURCE_DIR "/src";
  std::vector<std::string> never_called, unlisted;
  // set_difference needs sorted ranges, which the iteration order of std::set provides.
  std::set_difference(listed.begin(), listed.end(), reference.called.begin(), reference.called.end(),
                      std::back_inserter(never_called));
  std::set_difference(reference.called.begin(), reference.called.end(), listed.begin(), listed.end(),
                      std::back_inserter(unlisted));
  EXPECT_TRUE(never_called.empty()) << "exported but not called by the concurrency jobs: "
                                    << ::testing::PrintToString(never_called);
  EXPECT_TRUE(unlisted.empty()) << "called but not in any exports list: " << ::testing::PrintToString(unlisted);

  // Sized before any thread starts and never resized, so each thread writes to its own elements
  // without a lock. With two rounds, thread 3 uses elements 6 and 7.
  std::vector<Result> results(kThreads * kRounds);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it. The captured references stay valid since
    // the threads are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) results[static_cast<size_t>(t * kRounds + round)] = run_all(inputs);
    });
  }
  for (auto& th : threads) th.join();
  // All checks on the results run here on the main thread, after the join has made the threads'
  // writes visible.
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("thread " + std::to_string(i / kRounds) + " round " + std::to_string(i % kRounds));
    EXPECT_EQ(results[i].error, "");
    EXPECT_EQ(results[i].called, reference.called);
    // Must stop on a mismatch, because the loop below indexes both vectors with the same j.
    ASSERT_EQ(results[i].outputs.size(), reference.outputs.size());
    // With 163840 input bytes j maps to: 0 version, 1 checksums, 2-7 LZ4 blocks, 8-9 LZ4 frames,
    // 10 LZO, 11 LZSS, 12-14 staged Deflate, 15-17 fastest Deflate, 18-19 Deflate tool, 20-23
    // bzip2 stages, 24 bzip2 tool.
    for (size_t j = 0; j < reference.outputs.size(); ++j)
      EXPECT_EQ(results[i].outputs[j], reference.outputs[j]) << "job output " << j;
  }
}

}  // namespace
