// verbs.hpp - the verbs of zq; each takes the arguments after its own name.
#pragma once

namespace zqtool {

int checksum_main(int argc, char** argv);

}  // namespace zqtool
