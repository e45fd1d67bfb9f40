#!/usr/bin/env bash
# Times `mudlark-cli ls -r` against The Sleuth Kit's `fls -r -p` on one NTFS image holding
# 100,000 files (made once by mkntfs + ntfs-3g and cached), and prints the ratio.
# Usage: bench/ntfs_ls_bench.sh [path/to/mudlark-cli]   (needs root for the FUSE mount)
set -euo pipefail
cli=${1:-build/mudlark-cli}
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
img=$cache/ntfs_100k.img
files=${FILES:-100000}
mkdir -p "$cache"

if [ ! -f "$img" ]; then
    echo "building $img ($files files; once)..." >&2
    work=$(mktemp -d)
    trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
    mkdir "$work/src" "$work/mnt"
    # 100 folders of 1000 small files, made on the local disk first, then copied in one go.
    for d in $(seq -w 0 $((files / 1000 - 1))); do
        mkdir "$work/src/dir$d"
        (cd "$work/src/dir$d" && for f in $(seq -w 0 999); do printf 'file %s/%s\n' "$d" "$f" > "f$f.txt"; done)
    done
    truncate -s 1G "$img.part"
    mkntfs -Q -F -q "$img.part" >/dev/null 2>&1
    ntfs-3g "$img.part" "$work/mnt"
    cp -r --preserve=timestamps "$work/src/." "$work/mnt/"
    sync
    umount "$work/mnt"
    mv "$img.part" "$img"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
cat "$img" > /dev/null  # both runs read from the page cache

best() {  # best of three runs of a command, its output kept in $1
    local file=$1 b=999999 t0 t1; shift
    for i in 1 2 3; do
        t0=$(now); "$@" > "$file"; t1=$(now)
        b=$(calc "($t1 - $t0 < $b) ? $t1 - $t0 : $b")
    done
    echo "$b"
}
ours=$(best "$cache/ls.out" "$cli" ls -r "$img")
theirs=$(TZ=UTC best "$cache/fls.out" fls -r -p "$img")
printf 'entries: mudlark %d, fls %d\n' "$(wc -l < "$cache/ls.out")" "$(wc -l < "$cache/fls.out")"
printf 'mudlark-cli ls -r: %.3f s\nfls -r -p:         %.3f s\nratio (ours/fls):  %.3f\n' \
    "$ours" "$theirs" "$(calc "$ours / $theirs")"
