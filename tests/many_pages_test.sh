#!/usr/bin/env bash
# The README's two ways of converting many pages at once, xargs -P and GNU
# parallel, run as the README writes them on pages whose names have spaces,
# quotes and a leading dash.  Usage: tests/many_pages_test.sh TOOL
set -uo pipefail
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
if ! command -v parallel >/dev/null; then
    echo "GNU parallel is not installed"
    exit 77
fi
passed=0 failed=0
check() { # name, expected file content (printf format), file
    if [ "$(od -An -tx1 <"$3")" = "$(printf "$2" | od -An -tx1)" ]; then
        passed=$((passed + 1))
    else
        echo "FAIL $1: $3"; failed=$((failed + 1))
    fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/site/sub dir" "$work/pages"
if [ -n "${FENWRACK_EMULATOR:-}" ]; then
    # A build for another CPU runs behind its emulator.
    printf '#!/bin/sh\nexec %s %q "$@"\n' "$FENWRACK_EMULATOR" "$tool" >"$work/bin/fenwrack"
    chmod +x "$work/bin/fenwrack"
else
    ln -s "$tool" "$work/bin/fenwrack"
fi
export PATH="$work/bin:$PATH"
names=("a page" "sub dir/second page" "it's \"quoted\"" "-dash" "two  spaces ")
for i in "${!names[@]}"; do
    printf '<p>Caf&eacute; %d</p>' "$i" >"$work/site/${names[$i]}.htm"
    printf '<p>Caf&eacute; %d</p>' "$i" >"$work/pages/${names[$i]##*/}.htm"
done
cd "$work" || exit 1

find site -name '*.htm' -print0 |
    xargs -0 -P "$(nproc)" -I {} sh -c 'fenwrack < "$1" > "${1%.htm}.txt"' sh {}
for i in "${!names[@]}"; do
    check "xargs -P" "Caf\351 $i" "site/${names[$i]}.txt"
done

parallel 'fenwrack /ascii < {} > {.}.txt' ::: pages/*.htm
for i in "${!names[@]}"; do
    check "GNU parallel" "Caf\202 $i" "pages/${names[$i]##*/}.txt"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
