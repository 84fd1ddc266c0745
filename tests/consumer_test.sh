#!/usr/bin/env bash
# Installs from a build folder into a scratch prefix and builds programs on
# the installed library as its users would: the C99 example found once
# through pkg-config and once through CMake's find_package, each linked to
# the shared and to the static library, with gcc and with clang; the header
# compiled as C++ too.  The shared library exports only fenwrack_ names.
# Usage: tests/consumer_test.sh BUILD
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
passed=0 failed=0
check() { # name, command...
    local name=$1; shift
    if "$@"; then passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=$stage/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libfenwrack.so.1 | head -n 1)")
export PKG_CONFIG_PATH=$libdir/pkgconfig

page='<p>Caf&eacute; &amp; &rsquo;more&#x1F600;</p>'
expected=$(printf '%s' "$page" | "$build/fenwrack" /utf8 | od -An -tx1)
converts() { # program [library path]
    [ "$(printf '%s' "$page" | LD_LIBRARY_PATH=${2:-} "$1" | od -An -tx1)" = "$expected" ]
}
needs_shared() { readelf -d "$1" | grep -q 'NEEDED.*\[libfenwrack\.so\.1\]'; }
needs_no_shared() { ! readelf -d "$1" | grep -q 'libfenwrack'; }

example=$source_dir/examples/convert.c
for cc in gcc clang; do
    command -v "$cc" >/dev/null || { echo "FAIL $cc is not installed"; failed=$((failed + 1)); continue; }
    flags="-std=c99 -pedantic -Wall -Wextra -Werror"
    # shellcheck disable=SC2046,SC2086
    check "$cc: pkg-config, shared" $cc $flags $(pkg-config --cflags fenwrack) "$example" \
        $(pkg-config --libs fenwrack) -o "$stage/shared-$cc"
    check "$cc: the shared build converts" converts "$stage/shared-$cc" "$libdir"
    check "$cc: the shared build needs libfenwrack.so.1" needs_shared "$stage/shared-$cc"
    # shellcheck disable=SC2046,SC2086
    check "$cc: pkg-config, static" $cc $flags $(pkg-config --cflags fenwrack) "$example" \
        -L"$libdir" -Wl,-Bstatic -lfenwrack -Wl,-Bdynamic -o "$stage/static-$cc"
    check "$cc: the static build converts" converts "$stage/static-$cc"
    check "$cc: the static build needs no libfenwrack" needs_no_shared "$stage/static-$cc"
done
check "the header compiles as C++" g++ -std=c++11 -pedantic -Wall -Wextra -Werror -fsyntax-only \
    -x c++ -I"$prefix/include" "$example"

mkdir -p "$stage/cmake-consumer"
cat > "$stage/cmake-consumer/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(consumer C)
find_package(fenwrack 2 REQUIRED)
add_executable(shared "$example")
target_link_libraries(shared PRIVATE fenwrack::fenwrack)
add_executable(static "$example")
target_link_libraries(static PRIVATE fenwrack::fenwrack_static)
CMAKE
check "find_package builds the consumer" \
    bash -c "cmake -S '$stage/cmake-consumer' -B '$stage/cmake-build' -DCMAKE_PREFIX_PATH='$prefix' >/dev/null &&
             cmake --build '$stage/cmake-build' >/dev/null"
check "find_package: the shared build converts" converts "$stage/cmake-build/shared" "$libdir"
check "find_package: the shared build needs libfenwrack.so.1" needs_shared "$stage/cmake-build/shared"
check "find_package: the static build converts" converts "$stage/cmake-build/static"
check "find_package: the static build needs no libfenwrack" needs_no_shared "$stage/cmake-build/static"

exported=$(nm -D --defined-only "$libdir/libfenwrack.so.1" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | sort)
[ "$exported" = "$(printf '%s\n' fenwrack_bound fenwrack_convert fenwrack_feed fenwrack_finish fenwrack_init fenwrack_main_bound fenwrack_main_content fenwrack_main_work_size fenwrack_version)" ] ||
    printf 'exported: %s\n' "$exported"
check "the shared library exports the fenwrack_ names and nothing else" \
    test "$exported" = "$(printf '%s\n' fenwrack_bound fenwrack_convert fenwrack_feed fenwrack_finish fenwrack_init fenwrack_main_bound fenwrack_main_content fenwrack_main_work_size fenwrack_version)"
other_needs=$(readelf -d "$libdir/libfenwrack.so.1" | grep NEEDED | grep -v 'libc\.so\.6')
[ -z "$other_needs" ] || printf 'also needs:\n%s\n' "$other_needs"
check "the shared library needs the C library only" test -z "$other_needs"
check "pkg-config knows the version" test "$(pkg-config --modversion fenwrack)" = "$("$build/fenwrack" --version | head -n 1 | cut -d' ' -f2)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
