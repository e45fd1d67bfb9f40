#!/usr/bin/env bash
# Times `mudlark-cli ls --mode deep` (every sector of the volume examined for MFT records, the
# tree built, its top level listed) on a 1 GiB NTFS volume held in the page cache, against `cat IMAGE > /dev/null` on the same
# file in the same run, and prints the throughput ratio (target: at least 0.8). The volume
# holds 20,000 small files in 40 folders and 256 MiB of file data; made once and cached.
# Usage: bench/ntfs_deep_bench.sh [path/to/mudlark-cli]
set -euo pipefail
cli=${1:-build/mudlark-cli}
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
img=$cache/ntfs_deep_1g.img
mkdir -p "$cache"

if [ ! -f "$img" ]; then
    echo "building $img (once)..." >&2
    mnt=$(mktemp -d)
    truncate -s 1G "$img.part"
    mkntfs -Q -F -q "$img.part" >/dev/null 2>&1
    ntfs-3g "$img.part" "$mnt"
    for d in $(seq -w 1 40); do
        mkdir "$mnt/dir$d"
        for f in $(seq -w 1 500); do printf 'file %s in %s\n' "$f" "$d" > "$mnt/dir$d/f$f.txt"; done
    done
    head -c 256M /dev/urandom > "$mnt/data.bin"
    sync
    umount "$mnt"
    rmdir "$mnt"
    mv "$img.part" "$img"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
bytes=$(stat -c %s "$img")
cat "$img" > /dev/null  # into the page cache
cat "$img" > /dev/null

best_cat=999999 best_deep=999999
for run in 1 2 3; do
    t0=$(now); cat "$img" > /dev/null; t1=$(now)
    "$cli" ls "$img" --mode deep > "$cache/deep.out"; t2=$(now)
    best_cat=$(calc "($t1 - $t0) < $best_cat ? ($t1 - $t0) : $best_cat")
    best_deep=$(calc "($t2 - $t1) < $best_deep ? ($t2 - $t1) : $best_deep")
done
mib=$(calc "$bytes / 1048576")
echo "top-level entries listed: $(wc -l < "$cache/deep.out")"
printf 'cat IMAGE > /dev/null:        %6.3f s  %8.0f MiB/s\n' "$best_cat" "$(calc "$mib / $best_cat")"
printf 'ls --mode deep:               %6.3f s  %8.0f MiB/s\n' "$best_deep" "$(calc "$mib / $best_deep")"
printf 'throughput ratio deep/cat:    %.3f\n' "$(calc "$best_cat / $best_deep")"
