#!/usr/bin/env bash
# Times `mudlark-cli ls -r` against The Sleuth Kit's `fls -r -p` on one FAT32 image holding
# 50,000 files (made once by mkfs.fat + mtools and cached), and prints the ratio.
# Usage: bench/fat_ls_bench.sh [path/to/mudlark-cli]
set -euo pipefail
cli=${1:-build/mudlark-cli}
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
files=${FILES:-50000}
img=$cache/fat32_${files}.img
mkdir -p "$cache"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

if [ ! -f "$img" ]; then
    echo "building $img ($files files; once)..." >&2
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # 100 folders of small files with long names, made on the local disk, copied in one go.
    per=$((files / 100))
    for d in $(seq -w 0 99); do
        mkdir -p "$work/src/Folder number $d"
        (cd "$work/src/Folder number $d" &&
            for f in $(seq -w 1 "$per"); do printf 'file %s/%s\n' "$d" "$f" > "File number $f.txt"; done)
    done
    truncate -s 256M "$img.part"
    mkfs.fat -F 32 -s 1 "$img.part" >/dev/null
    mcopy -s -i "$img.part" "$work/src/"* ::/
    mv "$img.part" "$img"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
cat "$img" > /dev/null  # both runs read from the page cache

t0=$(now); "$cli" ls -r "$img" > "$cache/fat_ls.out"; t1=$(now)
TZ=UTC fls -r -p "$img" > "$cache/fat_fls.out"; t2=$(now)
ours=$(calc "$t1 - $t0")
theirs=$(calc "$t2 - $t1")
printf 'entries: mudlark %d, fls %d\n' "$(wc -l < "$cache/fat_ls.out")" "$(wc -l < "$cache/fat_fls.out")"
printf 'mudlark-cli ls -r: %.3f s\nfls -r -p:         %.3f s\nratio (ours/fls):  %.3f\n' \
    "$ours" "$theirs" "$(calc "$ours / $theirs")"
