#!/usr/bin/env bash
# Installs from a build folder: cmake --install into a scratch prefix, then the
# Debian package with dpkg, and runs what was installed.  Needs root for dpkg.
# Usage: tests/package_test.sh BUILD
set -uo pipefail
build=$1
passed=0 failed=0
check() { # name, command...
    local name=$1; shift
    if "$@"; then passed=$((passed + 1)); else echo "FAIL $name"; failed=$((failed + 1)); fi
}
converts() { [ "$(printf '<b>Caf&eacute;</b> &amp;' | "$1" | od -An -tx1 | tr -d ' \n')" = "436166e92026" ]; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage" >/dev/null
check "installed bin/fenwrack" test -x "$stage/bin/fenwrack"
check "installed share/man/man1/fenwrack.1" test -f "$stage/share/man/man1/fenwrack.1"
check "the installed tool converts" converts "$stage/bin/fenwrack"

rm -f "$build"/fenwrack_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/fenwrack_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
check "package holds usr/bin/fenwrack" grep -qx './usr/bin/fenwrack' <<<"$contents"
check "package holds the manual page" grep -qx './usr/share/man/man1/fenwrack.1' <<<"$contents"
check "package maintainer" test "$(dpkg-deb -f "$deb" Maintainer)" = "The FENWRACK project"
sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo dpkg -i "$deb" >/dev/null
check "dpkg installed /usr/bin/fenwrack" converts /usr/bin/fenwrack
if grep -qs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "dpkg here is set to leave manual pages out: man not checked"
else
    check "man finds the installed page" test "$(man -w fenwrack 2>/dev/null)" = /usr/share/man/man1/fenwrack.1
fi
/usr/bin/fenwrack /? >/dev/null; check "installed tool's help status" test $? -eq 1
$sudo dpkg -r fenwrack >/dev/null
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
