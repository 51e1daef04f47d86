// lzo.cpp - zq lzo (not built yet).

#include "io.hpp"
#include "verbs.hpp"

namespace zqtool {

int lzo_main(int, char**) {
  report("lzo: not built yet");
  return 1;
}

}  // namespace zqtool
