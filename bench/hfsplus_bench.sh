#!/usr/bin/env bash
# HFS+ benchmarks on one volume holding 20,000 files (formatted by mkfs.hfsplus and filled by
# the kernel's hfsplus driver inside a libguestfs appliance, once, then cached):
#   - `mudlark-cli ls -r` against The Sleuth Kit's `fls -r -p` (target: ratio <= 0.5);
#   - the deep sweep (`ls -r --mode deep`) against `cat` of the image, as read bandwidth
#     (target: >= 80 % of cat's).
# Building the image needs hfsprogs, libguestfs-tools, libguestfs-hfsplus and a kernel image
# (see tests/fixtures/hfsplus_build.sh); the timings need only the cached image.
# Usage: bench/hfsplus_bench.sh [path/to/mudlark-cli]
set -euo pipefail
cli=${1:-build/mudlark-cli}
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
files=${FILES:-20000}
img=$cache/hfsplus_${files}.img
mkdir -p "$cache"
export LC_ALL=C.UTF-8 LIBGUESTFS_BACKEND=direct

if [ ! -f "$img" ]; then
    echo "building $img ($files files; once, several minutes)..." >&2
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    per=$((files / 100))
    for d in $(seq -w 0 99); do
        mkdir -p "$work/src/Folder number $d"
        (cd "$work/src/Folder number $d" &&
            for f in $(seq -w 1 "$per"); do printf 'file %s/%s\n' "$d" "$f" > "File number $f.txt"; done)
    done
    tar -C "$work/src" -cf "$work/src.tar" .
    truncate -s 256M "$img.part"
    mkfs.hfsplus -v Bench "$img.part" >/dev/null
    guestfish --rw -a "$img.part" <<GF
run
mount /dev/sda /
tar-in $work/src.tar /
umount /
GF
    mv "$img.part" "$img"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
best() {  # best of three wall-clock times of a command
    local b=""
    for _ in 1 2 3; do
        local t0 t1
        t0=$(now); "$@" > /dev/null; t1=$(now)
        local t; t=$(calc "$t1 - $t0")
        if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
    done
    echo "$b"
}
cat "$img" > /dev/null  # every run reads from the page cache

"$cli" ls -r "$img" > "$cache/hfs_ls.out"
TZ=UTC fls -r -p "$img" > "$cache/hfs_fls.out"
ours=$(best "$cli" ls -r "$img")
theirs=$(best env TZ=UTC fls -r -p "$img")
printf 'entries: mudlark %d, fls %d\n' "$(wc -l < "$cache/hfs_ls.out")" "$(wc -l < "$cache/hfs_fls.out")"
printf 'mudlark-cli ls -r:          %.3f s\nfls -r -p:                  %.3f s\nratio (ours/fls):           %.3f\n' \
    "$ours" "$theirs" "$(calc "$ours / $theirs")"

deep=$(best "$cli" ls -r --mode deep "$img")
catt=$(best cat "$img")
size=$(stat -c %s "$img")
# The sweep alone: the deep run less the standard run (catalog, tree and output are the same).
sweep=$(calc "$deep - $ours")
printf 'ls -r --mode deep:              %.3f s
cat:                            %.3f s (%.0f MiB/s)
whole deep run (cat/deep):      %.3f
sweep alone (deep - standard):  %.3f s (%.0f MiB/s)
sweep bandwidth (ours/cat):     %.3f
' \
    "$deep" "$catt" "$(calc "$size / 1048576 / $catt")" "$(calc "$catt / $deep")" \
    "$sweep" "$(calc "$size / 1048576 / $sweep")" "$(calc "$catt / $sweep")"
