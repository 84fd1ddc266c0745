#!/usr/bin/env bash
# A long stream through a pipe, generated on the fly: the exact number of
# output bytes, and the same peak memory as for 1 MB.
# Usage: tests/soak.sh FENWRACK [GIB] (default 5)
set -euo pipefail
tool=$1
gib=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One MiB of pages that ends outside any tag or reference, so that the stream
# is the block repeated and its output the block's output repeated.
python3 - "$here" "$tmp/block" "$tmp/expected" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from real_pages_test import model_ansi
page = open(sys.argv[1] + "/../examples/page.htm", "rb").read()
filler = b"<p>AT&T &lt;b&gt; &#233;&nbsp;x &" + b"a" * 300 + b" \xff\x00</p>\n"
block = (page + filler) * (1048576 // len(page + filler))
block += b"x" * (1048576 - len(block))
open(sys.argv[2], "wb").write(block)
open(sys.argv[3], "w").write(str(len(model_ansi(block))))
PY
blocks=$((gib * 1024))
per_block=$(cat "$tmp/expected")

/usr/bin/time -f %M -o "$tmp/peak" "$tool" < "$tmp/block" | cat > "$tmp/out"
one_mb_out=$(wc -c < "$tmp/out")
one_mb_peak=$(tail -n 1 "$tmp/peak")

start=$(date +%s)
out_bytes=$(python3 -c '
import sys
block = open(sys.argv[1], "rb").read()
for _ in range(int(sys.argv[2])):
    sys.stdout.buffer.write(block)
' "$tmp/block" "$blocks" | /usr/bin/time -f %M -o "$tmp/peak" "$tool" | wc -c)
long_peak=$(tail -n 1 "$tmp/peak")
seconds=$(( $(date +%s) - start ))

expected=$((per_block * blocks))
echo "soak: $gib GiB in ${seconds}s, $out_bytes output bytes (expected $expected)," \
     "peak memory $long_peak KiB (1 MB: $one_mb_peak KiB)"
failed=0
[ "$out_bytes" -eq "$expected" ] || { echo "FAIL soak: output bytes"; failed=1; }
[ "$one_mb_out" -eq "$per_block" ] || { echo "FAIL soak: 1 MB output bytes"; failed=1; }
[ "$long_peak" -le $((one_mb_peak + 16)) ] || { echo "FAIL soak: peak memory grew"; failed=1; }
echo "$((1 - failed)) passed, $failed failed"
exit $failed
