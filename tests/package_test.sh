#!/usr/bin/env bash
# Installs from a build folder with cmake --install into a scratch prefix;
# then builds the Debian packages as a distribution would (the C library
# shared, a test maintainer) in a scratch folder: the command, the shared
# library and its development files.  It unpacks them into a scratch root and
# checks them there, with lintian and hardening-check too, and builds the
# library's example against the unpacked files.  Nothing installed on this
# machine is touched.
# Usage: tests/package_test.sh BUILD
set -uo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/.." && pwd)
passed=0 failed=0
check() { # name, command...
    local name=$1; shift
    if "$@"; then passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}
converts() { [ "$(printf '<b>Caf&eacute;</b> &amp;' | "$1" | od -An -tx1 | tr -d ' \n')" = "436166e92026" ]; }
# gzip -9n: deflate, no flags (so no file name), no time, best compression.
gzip_9n() { [ "$(head -c 9 "$1" | od -An -tx1 | tr -d ' \n')" = "1f8b08000000000002" ]; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
prefix=$stage/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
check "installed bin/fenwrack" test -x "$prefix/bin/fenwrack"
check "installed share/man/man1/fenwrack.1.gz" test -f "$prefix/share/man/man1/fenwrack.1.gz"
check "installed share/doc/fenwrack/copyright" test -f "$prefix/share/doc/fenwrack/copyright"
check "the installed tool converts" converts "$prefix/bin/fenwrack"
for file in include/fenwrack.h share/man/man3/fenwrack.3.gz; do
    check "installed $file" test -f "$prefix/$file"
done
version=$(awk '$1 == "version" { print $2 }' "$source_dir/cmake/version.txt")
check "the installed header names the version, $version" \
    grep -qF "the same as the command's: \"$version\"" "$prefix/include/fenwrack.h"

contact="Package Test <package-test@example.invalid>"
package_build=$stage/package-build
cmake -S "$source_dir" -B "$package_build" -DFENWRACK_STATIC=OFF -DFENWRACK_TESTS=OFF \
    "-DFENWRACK_PACKAGE_CONTACT=$contact" >/dev/null
cmake --build "$package_build" -j "$(nproc)" >/dev/null
(cd "$package_build" && cpack -G DEB >/dev/null)
deb=$(ls "$package_build"/fenwrack_*.deb)
library_deb=$(ls "$package_build"/libfenwrack1_*.deb)
dev_deb=$(ls "$package_build"/libfenwrack-dev_*.deb)
warc_deb=$(ls "$package_build"/fenwrack-warc_*.deb)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
for file in usr/bin/fenwrack usr/share/man/man1/fenwrack.1.gz usr/share/doc/fenwrack/copyright \
            usr/share/doc/fenwrack/changelog.gz; do
    check "package holds $file" grep -qx "./$file" <<<"$(contents "$deb")"
done
for file in "usr/lib/$multiarch/libfenwrack.so.1.0.0" usr/share/doc/libfenwrack1/copyright \
            usr/share/doc/libfenwrack1/changelog.gz; do
    check "library package holds $file" grep -qx "./$file" <<<"$(contents "$library_deb")"
done
for file in usr/include/fenwrack.h "usr/lib/$multiarch/libfenwrack.a" "usr/lib/$multiarch/pkgconfig/fenwrack.pc" \
            "usr/lib/$multiarch/cmake/fenwrack/fenwrackConfig.cmake" usr/share/man/man3/fenwrack.3.gz \
            usr/share/doc/libfenwrack-dev/copyright usr/share/doc/libfenwrack-dev/changelog.gz; do
    check "development package holds $file" grep -qx "./$file" <<<"$(contents "$dev_deb")"
done
for file in usr/bin/fenwrack-warc usr/share/man/man1/fenwrack-warc.1.gz usr/share/doc/fenwrack-warc/copyright \
            usr/share/doc/fenwrack-warc/changelog.gz; do
    check "fenwrack-warc package holds $file" grep -qx "./$file" <<<"$(contents "$warc_deb")"
done
for package in "$deb" "$library_deb" "$dev_deb" "$warc_deb"; do
    check "$(basename "$package"): maintainer" test "$(dpkg-deb -f "$package" Maintainer)" = "$contact"
done
for library in libc6 libdeflate0 libisal2 libnettle8 libbrotli1 libcld2-0; do
    check "fenwrack-warc package depends on $library" grep -q "$library" <<<"$(dpkg-deb -f "$warc_deb" Depends)"
done
check "package depends on the C library" grep -q '^libc6 (>= ' <<<"$(dpkg-deb -f "$deb" Depends)"
check "library package depends on the C library" grep -q '^libc6 (>= ' <<<"$(dpkg-deb -f "$library_deb" Depends)"
check "development package depends on this library package" \
    test "$(dpkg-deb -f "$dev_deb" Depends)" = "libfenwrack1 (= $(dpkg-deb -f "$deb" Version))"
check "library package activates the ldconfig trigger" \
    test "$(dpkg-deb -I "$library_deb" triggers)" = "activate-noawait ldconfig"
check "library package runs no scripts" bash -c "! dpkg-deb -I '$library_deb' postinst >/dev/null 2>&1"

root=$stage/root
for package in "$deb" "$library_deb" "$dev_deb" "$warc_deb"; do
    dpkg-deb -x "$package" "$root"
done
tool=$root/usr/bin/fenwrack
version=$(dpkg-deb -f "$deb" Version)
check "the packaged tool converts" converts "$tool"
check "the packaged tool needs the C library only" \
    test "$(readelf -d "$tool" | grep NEEDED)" = " 0x0000000000000001 (NEEDED)             Shared library: [libc.so.6]"
check "package version is the tool's" test "$("$tool" --version | head -n 1)" = "fenwrack $version"
"$tool" '/?' >/dev/null; check "packaged tool's help status" test $? -eq 1
"$tool" --help >/dev/null; check "packaged tool's --help status" test $? -eq 0
page=$root/usr/share/man/man1/fenwrack.1.gz
check "man finds the packaged page" test "$(man -M "$root/usr/share/man" -w fenwrack 2>/dev/null)" = "$page"
check "the manual page's footer names the version" \
    grep -q "^fenwrack $version .* fenwrack $version\$" <<<"$(MANWIDTH=80 man -l "$page" 2>/dev/null | tail -n 1)"
check "manual page compressed with gzip -9n" gzip_9n "$page"
check "changelog compressed with gzip -9n" gzip_9n "$root/usr/share/doc/fenwrack/changelog.gz"
check "changelog names the version and the maintainer" \
    grep -q "^fenwrack ($version) .*-- $contact  " <<<"$(zcat "$root/usr/share/doc/fenwrack/changelog.gz" | tr '\n' ' ')"

warc_tool=$root/usr/bin/fenwrack-warc
warc=$stage/page.warc
printf 'WARC/1.0\r\nWARC-Type: response\r\nWARC-Record-ID: <urn:uuid:1>\r\nWARC-Date: 2026-01-01T00:00:00Z\r\nContent-Type: application/http\r\nContent-Length: %d\r\n\r\n%s\r\n\r\n' \
    47 $'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>Caf&eacute;' >"$warc"
check "the packaged fenwrack-warc converts" \
    test "$("$warc_tool" "$warc" 2>&1 >/dev/null | tail -n 1 | cut -d, -f1-2)" = "fenwrack-warc: records 1 read, 1 converted"
check "the packaged fenwrack-warc's text" grep -qa $'^Café$' <<<"$("$warc_tool" --keep-scripts "$warc" 2>/dev/null)"
check "fenwrack-warc's version is the package's" test "$("$warc_tool" --version | head -n 1)" = "fenwrack-warc $version"
check "man finds fenwrack-warc's page" \
    test "$(man -M "$root/usr/share/man" -w fenwrack-warc 2>/dev/null)" = "$root/usr/share/man/man1/fenwrack-warc.1.gz"
check "fenwrack-warc's manual page compressed with gzip -9n" gzip_9n "$root/usr/share/man/man1/fenwrack-warc.1.gz"

libdir=$root/usr/lib/$multiarch
page='Caf&eacute;&rsquo;'
check "the example builds on the unpacked development files" \
    cc -std=c99 -Wall -Werror $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags fenwrack) \
    "$source_dir/examples/convert.c" $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --libs fenwrack) -o "$stage/example"
check "the example converts with the packaged library" \
    test "$(printf '%s' "$page" | LD_LIBRARY_PATH=$libdir "$stage/example")" = "$(printf '%s' "$page" | "$tool" /utf8)"

lintian_output=$(lintian -I --pedantic "$deb" "$library_deb" "$dev_deb" "$warc_deb" 2>&1 |
    grep -v '^running with root privileges')
[ -z "$lintian_output" ] || printf 'lintian -I --pedantic:\n%s\n' "$lintian_output"
check "lintian: no error and no warning" test -z "$(grep -E '^[EW]: ' <<<"$lintian_output")"
# Debian 12's start files and C library carry no CET marks, so no binary
# linked with them shows control-flow protection.
check "hardening-check" hardening-check --nocfprotection "$tool" >/dev/null
check "hardening-check fenwrack-warc" hardening-check --nocfprotection "$warc_tool" >/dev/null
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
