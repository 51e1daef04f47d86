// version.cpp - the library-wide version query and its constant record.

#include "api/checks.hpp"

namespace zq::api {
namespace {

constexpr ZqLibraryVersion kVersion = {
    2018, 0, 2, 57678, {'n', '0', 0, 0}, "zqDC Velox (n0)", "2018.0.2 (r57678)", "Jan 23 2018",
};

}  // namespace
}  // namespace zq::api

ZQ_EXPORT const ZqLibraryVersion* zqdcGetLibVersion(void) { return &zq::api::kVersion; }
