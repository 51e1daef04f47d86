// lz4.cpp - zq lz4 (not built yet).

#include "io.hpp"
#include "verbs.hpp"

namespace zqtool {

int lz4_main(int, char**) {
  report("lz4: not built yet");
  return 1;
}

}  // namespace zqtool
