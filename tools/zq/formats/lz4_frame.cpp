// lz4_frame.cpp - LZ4 frames around the library's LZ4 blocks: descriptor and
// header checksum, size words with stored blocks where compression does not
// pay, linked or independent blocks, end mark and content checksum.

#include "formats/lz4_frame.hpp"

#include "formats/byte_order.hpp"

#include "zqdc.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace zqtool {
namespace {

constexpr uint32_t kFrameMagic = 0x184D2204;
constexpr uint32_t kLegacyMagic = 0x184C2102;
constexpr uint32_t kSkippableMagic = 0x184D2A50;  // .. 0x184D2A5F
constexpr uint32_t kSkippableMask = 0xFFFFFFF0;
constexpr size_t kLegacyBlock = size_t{8} << 20;
constexpr uint32_t kStoredBit = 0x80000000u;
constexpr size_t kLinkedWindow = 65536;

// FLG bits.
constexpr uint8_t kVersion = 0x40;
constexpr uint8_t kVersionMask = 0xC0;
constexpr uint8_t kIndependent = 0x20;
constexpr uint8_t kBlockChecksum = 0x10;
constexpr uint8_t kContentSize = 0x08;
constexpr uint8_t kContentChecksum = 0x04;
constexpr uint8_t kReserved = 0x02;
constexpr uint8_t kDictId = 0x01;

// BD block-size codes 4..7: 64 KiB << 2 * (code - 4).
constexpr size_t block_max_of(unsigned code) { return size_t{65536} << (2 * (code - 4)); }
static_assert(block_max_of(7) == size_t{4} << 20);


uint8_t header_checksum(const uint8_t* descriptor, size_t len) {
  return static_cast<uint8_t>(XXH32(descriptor, len, 0) >> 8);
}

size_t block_bound(size_t n) { return n + n / 255 + 16; }

// Encodes one block of the frame into block; false when it does not shrink
// (the caller then stores it) or the encoder refused.
class BlockEncoder {
 public:
  BlockEncoder(const Lz4FrameOptions& options) : options_(options), fast_table_(16384), head_(32768), chain_(65536) {
    tables_[0] = head_.data();
    tables_[1] = chain_.data();
    zqsEncodeLZ4HCHashTableInit_8u(tables_);
  }

  // data: the whole input; [at, at + n) is this block.
  bool encode(const uint8_t* data, size_t at, size_t n, std::vector<uint8_t>& block) {
    block.resize(block_bound(n));
    int32_t src_len = static_cast<int32_t>(n);
    int32_t len = static_cast<int32_t>(block.size());
    const uint8_t* src = data + at;
    ZqStatus st;
    if (options_.level <= 1) {
      st = options_.independent
               ? zqsEncodeLZ4Safe_8u(src, &src_len, block.data(), &len, fast_table_.data())
               : zqsEncodeLZ4DictSafe_8u(src, static_cast<int32_t>(at), &src_len, block.data(), &len,
                                         fast_table_.data(), nullptr, 0);
    } else {
      int32_t src_idx = static_cast<int32_t>(at);
      if (options_.independent) {
        zqsEncodeLZ4HCHashTableInit_8u(tables_);
        src_idx = 0;
      }
      len = static_cast<int32_t>(n) - 1;  // it must shrink to pay
      st = len < 1 ? zqStsDstFull
                   : zqsEncodeLZ4HC_8u(src, src_idx, &src_len, block.data(), &len, tables_, nullptr, 0,
                                       options_.level);
    }
    if (st != zqStsOk || static_cast<size_t>(len) >= n) return false;
    block.resize(static_cast<size_t>(len));
    return true;
  }

 private:
  const Lz4FrameOptions& options_;
  std::vector<uint8_t> fast_table_;
  std::vector<int32_t> head_, chain_;
  int32_t* tables_[2];
};

class FrameReader {
 public:
  FrameReader(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error)
      : in_(data), end_(data + size), out_(out), error_(error) {}

  bool run() {
    if (in_ == end_) return fail("empty input: not an LZ4 file");
    bool first = true;
    while (in_ < end_) {
      if (left() < 4) return fail(first ? "not an LZ4 file" : "stream followed by undecodable data");
      const uint32_t magic = load_le32(in_);
      bool ok;
      if (magic == kFrameMagic) ok = frame();
      else if ((magic & kSkippableMask) == kSkippableMagic) ok = skippable();
      else if (magic == kLegacyMagic) ok = legacy();
      else return fail(first ? "not an LZ4 file" : "stream followed by undecodable data");
      if (!ok) return false;
      first = false;
    }
    return true;
  }

 private:
  size_t left() const { return static_cast<size_t>(end_ - in_); }
  bool fail(const char* message) {
    error_ = message;
    return false;
  }
  bool truncated() { return fail("truncated LZ4 file"); }

  bool skippable() {
    if (left() < 8) return truncated();
    const uint32_t n = load_le32(in_ + 4);
    in_ += 8;
    if (left() < n) return truncated();
    in_ += n;
    return true;
  }

  bool legacy() {
    in_ += 4;
    while (left() >= 4) {
      const uint32_t n = load_le32(in_);
      if (n == kFrameMagic || n == kLegacyMagic || (n & kSkippableMask) == kSkippableMagic) break;
      in_ += 4;
      if (left() < n) return truncated();
      if (!decode_block(in_, n, kLegacyBlock, out_.size(), true)) return false;
      in_ += n;
    }
    if (left() > 0 && left() < 4) return fail("stream followed by undecodable data");
    return true;
  }

  bool frame() {
    if (left() < 7) return truncated();
    const uint8_t* descriptor = in_ + 4;
    const uint8_t flg = descriptor[0], bd = descriptor[1];
    if ((flg & kVersionMask) != kVersion) return fail("unsupported LZ4 frame version");
    if ((flg & kReserved) || (bd & 0x8F)) return fail("reserved bits set in the LZ4 frame descriptor");
    const unsigned code = bd >> 4;
    if (code < 4) return fail("invalid block size in the LZ4 frame descriptor");
    if (flg & kDictId) return fail("frames that need a dictionary are not supported");
    const size_t descriptor_len = 2 + ((flg & kContentSize) ? 8 : 0);
    if (left() < 4 + descriptor_len + 1) return truncated();
    if (header_checksum(descriptor, descriptor_len) != descriptor[descriptor_len])
      return fail("LZ4 frame header checksum mismatch");
    uint64_t content_size = 0;
    if (flg & kContentSize)
      for (int i = 7; i >= 0; --i) content_size = content_size << 8 | descriptor[2 + i];
    in_ += 4 + descriptor_len + 1;

    const size_t block_max = block_max_of(code);
    const size_t frame_start = out_.size();
    for (;;) {
      if (left() < 4) return truncated();
      const uint32_t word = load_le32(in_);
      in_ += 4;
      if (word == 0) break;
      const size_t n = word & ~kStoredBit;
      if (n > block_max) return fail("LZ4 block larger than the frame's block size");
      const size_t checksum_len = (flg & kBlockChecksum) ? 4 : 0;
      if (left() < n + checksum_len) return truncated();
      if (checksum_len && XXH32(in_, n, 0) != load_le32(in_ + n)) return fail("LZ4 block checksum mismatch");
      if (word & kStoredBit) {
        out_.insert(out_.end(), in_, in_ + n);
      } else if (!decode_block(in_, n, block_max, frame_start, (flg & kIndependent) != 0)) {
        return false;
      }
      in_ += n + checksum_len;
    }
    const size_t produced = out_.size() - frame_start;
    if ((flg & kContentSize) && produced != content_size) return fail("LZ4 content size mismatch");
    if (flg & kContentChecksum) {
      if (left() < 4) return truncated();
      if (XXH32(out_.data() + frame_start, produced, 0) != load_le32(in_)) return fail("LZ4 content checksum mismatch");
      in_ += 4;
    }
    return true;
  }

  // Decodes a compressed block of at most block_max bytes after out_; a
  // linked block may copy from the frame's earlier output.
  bool decode_block(const uint8_t* block, size_t n, size_t block_max, size_t frame_start, bool independent) {
    if (n == 0) return fail("corrupt LZ4 block");
    const size_t at = out_.size();
    out_.resize(at + block_max);
    int32_t src_len = static_cast<int32_t>(n);
    int32_t dst_len = static_cast<int32_t>(block_max);
    // A linked block reaches at most 64 KiB back into the frame's output.
    const size_t history = std::min(at - frame_start, kLinkedWindow);
    const ZqStatus st =
        independent ? zqsDecodeLZ4_8u(block, src_len, out_.data() + at, &dst_len)
                    : zqsDecodeLZ4Dict_8u(block, &src_len, out_.data() + at - history, static_cast<int32_t>(history),
                                          &dst_len, nullptr, 0);
    if (st != zqStsOk) {
      out_.resize(at);
      return fail("corrupt LZ4 block");
    }
    out_.resize(at + static_cast<size_t>(dst_len));
    return true;
  }

  const uint8_t* in_;
  const uint8_t* const end_;
  std::vector<uint8_t>& out_;
  std::string& error_;
};

}  // namespace

bool lz4_frame_compress(const uint8_t* data, size_t size, const Lz4FrameOptions& options,
                        std::vector<uint8_t>& out, std::string& error) {
  if (!options.independent && size > static_cast<size_t>(INT32_MAX))
    return error = "linked blocks are limited to 2 GiB of input; use --independent", false;
  // The smallest block size that holds the input, as the standard tool does.
  unsigned code = 4;
  while (code < 7 && block_max_of(code) < size) ++code;
  const size_t block_max = block_max_of(code);

  append_le32(out, kFrameMagic);
  const size_t descriptor_at = out.size();
  out.push_back(static_cast<uint8_t>(kVersion | (options.independent ? kIndependent : 0) |
                                     (options.content_checksum ? kContentChecksum : 0)));
  out.push_back(static_cast<uint8_t>(code << 4));
  out.push_back(header_checksum(out.data() + descriptor_at, 2));

  BlockEncoder encoder(options);
  std::vector<uint8_t> block;
  for (size_t at = 0; at < size; at += block_max) {
    const size_t n = std::min(block_max, size - at);
    if (encoder.encode(data, at, n, block)) {
      append_le32(out, static_cast<uint32_t>(block.size()));
      out.insert(out.end(), block.begin(), block.end());
    } else {
      append_le32(out, static_cast<uint32_t>(n) | kStoredBit);
      out.insert(out.end(), data + at, data + at + n);
    }
  }
  append_le32(out, 0);
  if (options.content_checksum) append_le32(out, XXH32(data, size, 0));
  return true;
}

bool lz4_frame_decompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out, std::string& error) {
  return FrameReader(data, size, out, error).run();
}

}  // namespace zqtool
