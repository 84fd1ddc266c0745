#!/usr/bin/env bash
# Installs from a build folder with cmake --install into a scratch prefix;
# then builds the Debian package as a distribution would (the C library
# shared, a test maintainer) in a scratch folder, unpacks it into a scratch
# root and checks it there, with lintian and hardening-check too.  A fenwrack
# installed on this machine is never touched.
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

contact="Package Test <package-test@example.invalid>"
package_build=$stage/package-build
cmake -S "$source_dir" -B "$package_build" -DFENWRACK_STATIC=OFF -DFENWRACK_TESTS=OFF \
    "-DFENWRACK_PACKAGE_CONTACT=$contact" >/dev/null
cmake --build "$package_build" -j "$(nproc)" >/dev/null
(cd "$package_build" && cpack -G DEB >/dev/null)
deb=$(ls "$package_build"/fenwrack_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in usr/bin/fenwrack usr/share/man/man1/fenwrack.1.gz usr/share/doc/fenwrack/copyright \
            usr/share/doc/fenwrack/changelog.gz; do
    check "package holds $file" grep -qx "./$file" <<<"$contents"
done
check "package maintainer" test "$(dpkg-deb -f "$deb" Maintainer)" = "$contact"
check "package depends on the C library" grep -q '^libc6 (>= ' <<<"$(dpkg-deb -f "$deb" Depends)"

root=$stage/root
dpkg-deb -x "$deb" "$root"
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

lintian_output=$(lintian -I --pedantic "$deb" 2>&1 | grep -v '^running with root privileges')
[ -z "$lintian_output" ] || printf 'lintian -I --pedantic:\n%s\n' "$lintian_output"
check "lintian: no error and no warning" test -z "$(grep -E '^[EW]: ' <<<"$lintian_output")"
# Debian 12's start files and C library carry no CET marks, so no binary
# linked with them shows control-flow protection.
check "hardening-check" hardening-check --nocfprotection "$tool" >/dev/null
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
