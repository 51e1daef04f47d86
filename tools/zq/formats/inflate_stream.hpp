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

// Decodes the raw Deflate stream at data[0..size), up to and including its
// final block, passing the output to `sink`. `consumed` is the number of
// bytes the stream took (the rest, such as a gzip trailer, follows). False
// with a message for the user on corrupt or truncated data, or when the sink
// refused.
bool inflate_raw(const uint8_t* data, size_t size, const InflateSink& sink, size_t& consumed, std::string& error,
                 const InflateOptions& options = {});

// The same, appending the output to `out`.
bool inflate_raw(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t& consumed, std::string& error,
                 const InflateOptions& options = {});

// Decodes into one caller buffer of `capacity` bytes (no window copies);
// fails with a message if the output does not fit.
bool inflate_raw_into(const uint8_t* data, size_t size, uint8_t* out, size_t capacity, size_t& written,
                      size_t& consumed, std::string& error);

}  // namespace zqtool
