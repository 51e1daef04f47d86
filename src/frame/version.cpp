// version.cpp - the library-wide version query and its constant record.

#include "frame/checks.hpp"

namespace zq::frame {
namespace {

constexpr ZqLibraryVersion kVersion = {
    2018, 0, 2, 57678, {'n', '0', 0, 0}, "zqDC Velox (n0)", "2018.0.2 (r57678)", "Jan 23 2018",
};

}  // namespace
}  // namespace zq::frame

ZQ_EXPORT const ZqLibraryVersion* zqdcGetLibVersion(void) { return &zq::frame::kVersion; }
