#!/usr/bin/env bash
# install_test.sh BUILD_DIR WORK_DIR CMAKE CC CFLAGS VERSION
# Installs the build into WORK_DIR/prefix, checks the installed tree (SONAME,
# links, header, package files), then builds the consumer against it with
# find_package and with pkg-config and runs both. The prefix is moved before
# the builds, so nothing in it may point back to where it was installed.
set -euo pipefail
build=$1 work=$2 cmake=$3 cc=$4 cflags=$5 version=$6
major=${version%%.*}
src=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log"
mv "$work/staged" "$work/prefix"
prefix=$work/prefix

fail() { echo "install test: $*" >&2; exit 1; }
libdir=$(cd "$prefix" && dirname "$(find . -name "libzqdc.so.$major" | head -1)")
[ "$libdir" != . ] || fail "libzqdc.so.$major not installed"
libdir=$prefix/${libdir#./}
for lib in zqdc zqcore; do
  [ -f "$libdir/lib$lib.so.$version" ] || fail "lib$lib.so.$version missing"
  [ "$(readlink "$libdir/lib$lib.so.$major")" = "lib$lib.so.$version" ] || fail "lib$lib.so.$major is not a link"
  soname=$(readelf -d "$libdir/lib$lib.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.$major" ] || fail "lib$lib SONAME is '$soname'"
done
[ "$(readlink "$libdir/libzqdc.so")" = "libzqdc.so.$major" ] || fail "libzqdc.so is not a link to the SONAME"
readelf -d "$libdir/libzqdc.so" | grep -q "NEEDED.*\[libzqcore.so.$major\]" || fail "libzqdc does not import libzqcore.so.$major"
[ -f "$prefix/include/zqdc.h" ] || fail "include/zqdc.h missing"
[ -x "$prefix/bin/zq" ] || fail "bin/zq missing"
[ -f "$prefix/share/man/man1/zq.1" ] || fail "share/man/man1/zq.1 missing"
[ -f "$prefix/share/bash-completion/completions/zq" ] || fail "the bash completion is missing"
[ -f "$libdir/pkgconfig/zqdc.pc" ] || fail "zqdc.pc missing"
[ -f "$libdir/cmake/zqdc/zqdcConfigVersion.cmake" ] || fail "zqdcConfigVersion.cmake missing"
if grep -rq "$work/staged" "$prefix"; then fail "the installed tree names the place it was installed to"; fi

# The tool runs from the moved prefix with nothing on the loader's path.
echo "installed" | env -u LD_LIBRARY_PATH "$prefix/bin/zq" gzip -c | gzip -dc | grep -qx installed ||
  fail "bin/zq does not run from the prefix"

echo "--- find_package(zqdc CONFIG)"
"$cmake" -S "$src" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_BUILD_TYPE=Release >"$work/cmake-consumer.log" ||
  { cat "$work/cmake-consumer.log"; fail "find_package(zqdc) failed"; }
"$cmake" --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" ||
  { cat "$work/cmake-consumer.log"; fail "the CMake consumer does not build"; }
"$work/cmake-consumer/consumer" "$version"

# A newer major would be a different ABI: find_package must refuse it.
mkdir -p "$work/other-major"
cat >"$work/other-major/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(other_major LANGUAGES C)
find_package(zqdc $((major + 1)) CONFIG QUIET)
if(zqdc_FOUND)
  message(FATAL_ERROR "zqdc $version accepted for major $((major + 1))")
endif()
CMAKE
"$cmake" -S "$work/other-major" -B "$work/other-major/build" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/other-major.log" || { cat "$work/other-major.log"; fail "the version file accepts another major"; }

echo "--- pkg-config --cflags --libs zqdc"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion zqdc)" = "$version" ] || fail "pkg-config reports version $(pkg-config --modversion zqdc)"
# shellcheck disable=SC2046,SC2086
"$cc" $cflags -o "$work/pkg-consumer" "$src/consumer.c" $(pkg-config --cflags --libs zqdc)
LD_LIBRARY_PATH=$libdir "$work/pkg-consumer" "$version"
echo "install test: ok"
