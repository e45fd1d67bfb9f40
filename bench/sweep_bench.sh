#!/usr/bin/env bash
# Sweeps a 4 GiB disk image held in the page cache with `mudlark-cli partitions --sweep` and
# prints the ratio of its throughput to `cat IMAGE > /dev/null` on the same file in the same
# run (target: at least 0.8). The image is sparse, with a few volumes written in (FAT16,
# FAT32, exFAT, NTFS; one in the last megabyte), made once and cached.
# Usage: bench/sweep_bench.sh [path/to/mudlark-cli]
set -euo pipefail
cli=${1:-build/mudlark-cli}
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
img=$cache/sweep_4g.img
mkdir -p "$cache"

put() {  # put KIND START_SECTOR SIZE_MIB
    local part
    part=$(mktemp -p "$cache" part.XXXXXX)
    truncate -s "${3}M" "$part"
    case $1 in
        fat16) mkfs.fat -F 16 "$part" >/dev/null ;;
        fat32) mkfs.fat -F 32 -s 1 "$part" >/dev/null ;;
        exfat) mkfs.exfat "$part" >/dev/null ;;
        ntfs) mkntfs -Q -F -q "$part" >/dev/null 2>&1 ;;
    esac
    dd if="$part" of="$img.part" bs=512 seek="$2" conv=notrunc,sparse status=none
    rm -f "$part"
}

if [ ! -f "$img" ]; then
    echo "building $img (once)..." >&2
    rm -f "$img.part"
    truncate -s 4G "$img.part"
    put fat16 2048 16
    put fat32 1000000 64
    put exfat 3000000 32
    put ntfs 6000000 64
    put ntfs $((8 * 1048576 - 4096)) 2  # its backup boot sector is the disk's last sector
    mv "$img.part" "$img"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
bytes=$(stat -c %s "$img")
cat "$img" > /dev/null  # into the page cache
cat "$img" > /dev/null

best_cat=999999 best_sweep=999999 best_skip=999999
for run in 1 2 3; do
    t0=$(now); cat "$img" > /dev/null; t1=$(now)
    "$cli" partitions --sweep --no-skip "$img" > "$cache/sweep.out"; t2=$(now)
    "$cli" partitions --sweep "$img" > "$cache/sweep_skip.out"; t3=$(now)
    best_cat=$(calc "($t1 - $t0) < $best_cat ? ($t1 - $t0) : $best_cat")
    best_sweep=$(calc "($t2 - $t1) < $best_sweep ? ($t2 - $t1) : $best_sweep")
    best_skip=$(calc "($t3 - $t2) < $best_skip ? ($t3 - $t2) : $best_skip")
done
mib=$(calc "$bytes / 1048576")
echo "volumes found (no skip): $(($(wc -l < "$cache/sweep.out") - 1)), with skip: $(($(wc -l < "$cache/sweep_skip.out") - 1))"
printf 'cat IMAGE > /dev/null:                 %6.3f s  %8.0f MiB/s\n' "$best_cat" "$(calc "$mib / $best_cat")"
printf 'partitions --sweep --no-skip:          %6.3f s  %8.0f MiB/s\n' "$best_sweep" "$(calc "$mib / $best_sweep")"
printf 'partitions --sweep (jumps volumes):    %6.3f s  %8.0f MiB/s\n' "$best_skip" "$(calc "$mib / $best_skip")"
printf 'throughput ratio sweep/cat (no skip):  %.3f\n' "$(calc "$best_cat / $best_sweep")"
