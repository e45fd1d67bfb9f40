#!/usr/bin/env bash
# Compares what `mudlark-cli recover` saves from an ext4 volume with deleted files and folders
# against The Sleuth Kit's `tsk_recover -e` (every file, allocated and deleted), by content:
# the sha256 of every file each tool wrote. Prints the contents only one tool recovered, with
# the paths it gave them, and the listings of `fls -r -d` beside ours (deleted names).
# The volume: the ext test tree (tests/fixtures/ext_common.sh) made by mke2fs -d; then some
# files and a folder deleted by the kernel (loop mount, root only; skipped without it) and some
# by debugfs, which keeps the deleted inodes' block lists.
# Usage: bench/ext_tsk_compare.sh [path/to/mudlark-cli]
set -euo pipefail
cli=$(realpath "${1:-build/mudlark-cli}")
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'umount "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
source "$here/tests/fixtures/ext_common.sh"
ext_tree "$work/src"
img=$work/ext4.img
mke2fs -q -F -t ext4 -d "$work/src" "$img" 64M >/dev/null
mkdir "$work/mnt"
if mount -o loop "$img" "$work/mnt" 2>/dev/null; then
    rm -rf "$work/mnt/docs/deep" "$work/mnt/big.bin" "$work/mnt/many/entry with a longish name 007.txt"
    umount "$work/mnt"
else
    echo "(no loop mount: kernel deletions skipped)" >&2
fi
ext_delete "$img"

tsk_recover -e "$img" "$work/tsk" >/dev/null
"$cli" recover "$img" --out "$work/ours" >/dev/null || true
sums() { (cd "$1" && find . -type f -print0 | xargs -0 -r sha256sum | sort); }
sums "$work/tsk" >"$work/tsk.sum"
sums "$work/ours" >"$work/ours.sum"
cut -c1-64 "$work/tsk.sum" | sort -u >"$work/tsk.h"
cut -c1-64 "$work/ours.sum" | sort -u >"$work/ours.h"
echo "files: tsk_recover $(wc -l <"$work/tsk.sum"), mudlark $(wc -l <"$work/ours.sum")"
echo "distinct contents: tsk_recover $(wc -l <"$work/tsk.h"), mudlark $(wc -l <"$work/ours.h")"
echo "== contents only tsk_recover wrote (its paths):"
comm -23 "$work/tsk.h" "$work/ours.h" | while read -r h; do grep "^$h" "$work/tsk.sum" | head -3; done
echo "== contents only mudlark wrote (our paths):"
comm -13 "$work/tsk.h" "$work/ours.h" | while read -r h; do grep "^$h" "$work/ours.sum" | head -3; done
echo "== deleted names: fls -r -d | mudlark ls -r (deleted only)"
fls -r -d -p "$img" | sed 's/^[^\t]*\t//' | sort >"$work/fls.d"
"$cli" ls -r --json "$img" | python3 -c '
import json, sys
for l in sys.stdin:
    e = json.loads(l)
    if e.get("deleted"): print(e["path"][1:])' | sort >"$work/ours.d"
echo "fls: $(wc -l <"$work/fls.d"), mudlark: $(wc -l <"$work/ours.d")"
echo "-- only fls:"; comm -23 "$work/fls.d" "$work/ours.d"
echo "-- only mudlark:"; comm -13 "$work/fls.d" "$work/ours.d"
