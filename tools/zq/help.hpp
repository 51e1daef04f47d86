// help.hpp - the complete usage of each verb, printed by -h / --help.
#pragma once

#include <cstdio>

namespace zqtool {

// Prints the usage of `verb` ("gzip", "lz4", ...) to `to`; false for an
// unknown verb.
bool print_verb_help(const char* verb, std::FILE* to);

}  // namespace zqtool
