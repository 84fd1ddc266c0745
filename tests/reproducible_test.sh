#!/usr/bin/env bash
# Builds the Debian packages, the static Linux executable, the Windows
# executable and the JavaScript package's WebAssembly modules twice, from
# copies of the tree in two different folders, with SOURCE_DATE_EPOCH set,
# and checks that both builds give the same bytes.
# Usage: tests/reproducible_test.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct)}
jobs=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

build_all() { # folder
    local dir=$1
    mkdir -p "$dir"
    # One tar for the whole list: xargs would split a long one between several.
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
        tar --null -T - -cf - --ignore-failed-read) | tar -xf - -C "$dir"
    cmake -S "$dir" -B "$dir/build-package" -DFENWRACK_STATIC=OFF -DFENWRACK_TESTS=OFF \
        "-DFENWRACK_PACKAGE_CONTACT=Reproducible Test <reproducible-test@example.invalid>" >/dev/null
    cmake --build "$dir/build-package" -j "$jobs" >/dev/null
    (cd "$dir/build-package" && cpack -G DEB >/dev/null 2>&1)
    cmake -S "$dir" -B "$dir/build-static" -DFENWRACK_TESTS=OFF >/dev/null
    cmake --build "$dir/build-static" -j "$jobs" >/dev/null
    (cd "$dir" && cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs" >/dev/null)
    (cd "$dir" && cmake --preset wasm >/dev/null && cmake --build --preset wasm -j "$jobs" >/dev/null)
}

first=$scratch/a
second=$scratch/second-folder/with-a-longer-name
build_all "$first"
build_all "$second"
failed=0
for file in build-package/fenwrack_*.deb build-package/libfenwrack1_*.deb build-package/libfenwrack-dev_*.deb \
            build-package/fenwrack-warc_*.deb \
            build-static/fenwrack build-windows/fenwrack.exe build-wasm/fenwrack.wasm build-wasm/fenwrack-simd.wasm; do
    name=$(cd "$first" && echo $file)
    if cmp "$first/$name" "$second/$name"; then
        echo "same bytes: $name"
    else
        echo "FAIL $name differs between two builds"
        failed=1
    fi
done
exit "$failed"
