// inflate_stream.hpp - whole-stream raw Deflate decoding (RFC 1951) on top of
// the library's table builder and block decoder: block headers, stored
// blocks, the code-length code of dynamic blocks, and the 32 KiB of history
// carried from one output buffer to the next. The gzip and zlib verbs wrap it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zqtool {

struct InflateOptions {
  // Size of the output buffer whose contents go to the sink at a time.
  size_t out_chunk = size_t{256} << 10;
  // Most input bytes and output space handed to one library call (tests use 1).
  uint32_t max_in_per_call = UINT32_MAX;
  uint32_t max_out_per_call = UINT32_MAX;
};

// Receives decoded bytes; returning false stops decoding (the caller's reason).
using InflateSink = std::function<bool(const uint8_t* data, size_t size)>;

// Supplies compressed bytes: fills buf[0..capacity) with up to `capacity`
// bytes and returns their number, 0 at the end of the input.
using InflateSource = std::function<size_t(uint8_t* buf, size_t capacity)>;

// Compressed input as the decoders take it: a window of bytes available at
// data(), refilled from a source, or one caller buffer taken whole.
class InputStream {
 public:
  // Reads through a buffer of `buffer_size` bytes from `source`.
  explicit InputStream(InflateSource source, size_t buffer_size = size_t{256} << 10);
  // All of data[0..size), without copying; nothing follows it.
  InputStream(const uint8_t* data, size_t size);

  const uint8_t* data() const { return data_ + pos_; }
  size_t available() const { return end_ - pos_; }
  // Marks n of the available bytes as used.
  void skip(size_t n) { pos_ += n; }
  // Gives back up to kUnreadable bytes that were just used.
  void unread(size_t n) { pos_ -= n; }
  static constexpr size_t kUnreadable = 8;
  // Reads more input behind the available bytes; false at the end of the
  // input (nothing was added).
  bool fill();
  // Fills until at least n bytes are available (n at most the buffer size);
  // false when the input ends first.
  bool ensure(size_t n);
  // True when no byte is available and the input has ended.
  bool at_end();
  // Bytes used so far.
  uint64_t position() const { return dropped_ + pos_; }

 private:
  InflateSource source_;
  std::vector<uint8_t> buffer_;
  const uint8_t* data_;
  size_t pos_ = 0, end_ = 0;
  uint64_t dropped_ = 0;  // bytes that left the front of the buffer
  bool ended_ = false;
};

// Decodes the raw Deflate stream at data[0..size), up to and including its
// final block, passing the output to `sink`. `consumed` is the number of
// bytes the stream took (the rest, such as a gzip trailer, follows). False
// with a message for the user on corrupt or truncated data, or when the sink
// refused.
bool inflate_raw(const uint8_t* data, size_t size, const InflateSink& sink, size_t& consumed, std::string& error,
                 const InflateOptions& options = {});

// Decodes the raw Deflate stream at the front of `in`, up to and including
// its final block, passing the output to `sink`; `in` is left on the byte
// behind the stream. False with a message as above.
bool inflate_raw(InputStream& in, const InflateSink& sink, std::string& error, const InflateOptions& options = {});

// The same, appending the output to `out`.
bool inflate_raw(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t& consumed, std::string& error,
                 const InflateOptions& options = {});

// Decodes into one caller buffer of `capacity` bytes (no window copies);
// fails with a message if the output does not fit.
bool inflate_raw_into(const uint8_t* data, size_t size, uint8_t* out, size_t capacity, size_t& written,
                      size_t& consumed, std::string& error);

}  // namespace zqtool
