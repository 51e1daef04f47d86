// verbs.hpp - the verbs of zq; each takes the arguments after its own name.
#pragma once

namespace zqtool {

int checksum_main(int argc, char** argv);
int lz4_main(int argc, char** argv);
int lzo_main(int argc, char** argv);
int gzip_main(int argc, char** argv);
int zlib_main(int argc, char** argv);
int bzip2_main(int argc, char** argv);

}  // namespace zqtool
