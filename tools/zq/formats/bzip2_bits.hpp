// bzip2_bits.hpp - the bzip2 stream's bits, most significant first: a writer
// that appends values and whole bit strings at any bit offset (each block is
// compressed on its own into a bit string, and the stream joins them in
// order), and the hand-over of the unfinished byte to and from the library's
// Huffman writers, which keep their pending bits left-aligned in a 32-bit word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqtool::bzip2_format {

class MsbBits {
 public:
  MsbBits() = default;
  // Writes into `storage`: its bytes are dropped, its capacity kept.
  explicit MsbBits(std::vector<uint8_t>&& storage) : bytes_(std::move(storage)) { bytes_.clear(); }

  // Appends the low `count` bits of `value`, most significant first (count <= 57).
  void put(uint64_t value, int count) {
    if (count == 0) return;
    acc_ = (acc_ << count) | (value & ((uint64_t{1} << count) - 1));
    pending_ += count;
    while (pending_ >= 8) {
      pending_ -= 8;
      bytes_.push_back(static_cast<uint8_t>(acc_ >> pending_));
    }
    acc_ &= (uint64_t{1} << pending_) - 1;
  }

  // Appends `bits` bits from `data`, starting with the top bit of data[0].
  void append(const uint8_t* data, uint64_t bits) {
    const size_t whole = static_cast<size_t>(bits / 8);
    if (pending_ == 0) {
      bytes_.insert(bytes_.end(), data, data + whole);
    } else if (whole > 0) {
      // Every byte splits across two output bytes: its top 8 - k bits finish
      // the pending byte, its low k bits start the next one. Written from
      // the two source bytes each output byte takes, the loop vectorises.
      const int k = pending_;
      const size_t base = bytes_.size();
      bytes_.resize(base + whole);
      uint8_t* out = bytes_.data() + base;
      out[0] = static_cast<uint8_t>((acc_ << (8 - k)) | (data[0] >> k));
      for (size_t i = 1; i < whole; ++i)
        out[i] = static_cast<uint8_t>((data[i - 1] << (8 - k)) | (data[i] >> k));
      acc_ = data[whole - 1] & ((1u << k) - 1);
    }
    const int rest = static_cast<int>(bits % 8);
    if (rest) put(data[whole] >> (8 - rest), rest);
  }

  // Pads the unfinished byte with zero bits.
  void align() {
    if (pending_) put(0, 8 - pending_);
  }

  // The unfinished byte in the library's form (pending bits from bit 31
  // down); the writer is then empty of it until take_back().
  void hand_over(uint32_t& code, int32_t& code_bits) {
    code = pending_ ? static_cast<uint32_t>(acc_) << (32 - pending_) : 0;
    code_bits = pending_;
    acc_ = 0;
    pending_ = 0;
  }
  // The library's pending bits back, behind the bytes it wrote (which the
  // caller has appended with grow_by()).
  void take_back(uint32_t code, int32_t code_bits) {
    if (code_bits > 0) put(code >> (32 - code_bits), code_bits);
  }
  // Room for the library to write `count` bytes behind the finished ones;
  // shrink_to() then keeps only what it wrote.
  uint8_t* grow_by(size_t count) {
    const size_t base = bytes_.size();
    bytes_.resize(base + count);
    return bytes_.data() + base;
  }
  void shrink_to(size_t size) { bytes_.resize(size); }

  uint64_t bit_count() const { return 8 * static_cast<uint64_t>(bytes_.size()) + static_cast<uint64_t>(pending_); }
  // The finished bytes (the unfinished byte stays behind).
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  int pending_bits() const { return pending_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;  // the low `pending_` bits are the unfinished byte
  int pending_ = 0;   // 0..7 between calls
};

}  // namespace zqtool::bzip2_format
