// gzip_list.hpp - zq gzip -l: the listing row of a gzip file without
// decoding it.
#pragma once

#include "io.hpp"

#include <string>
#include <vector>

namespace zqtool {

// One row for the gzip file `in`: its size, the ISIZE field of its last 8
// bytes (the uncompressed size modulo 2^32 of the last member, as the gzip
// trailer keeps it) and the name its first header records; the ratio leaves
// out the first header and the last trailer. The file is read
// once in chunks (pipes too), never decoded. False with a message when it
// does not start with a gzip header or is shorter than a header and trailer.
bool gzip_list(InputFile& in, std::vector<ListEntry>& rows, std::string& error);

}  // namespace zqtool
