#!/usr/bin/env bash
# Times `mudlark-cli ls -r` and `ls -r --json` against The Sleuth Kit's `fls -r -p` and
# `fls -r -m /` on one ext4 image (mke2fs defaults) holding 50,000 files in 50 folders, some
# of them deleted, and prints the ratios. The image is made once by mke2fs -d and cached.
# Usage: bench/ext_ls_bench.sh [path/to/mudlark-cli]
set -euo pipefail
cli=${1:-build/mudlark-cli}
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
files=${FILES:-50000}
img=$cache/ext4_${files}.img
mkdir -p "$cache"
export LC_ALL=C.UTF-8

if [ ! -f "$img" ]; then
    echo "building $img ($files files; once)..." >&2
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    for d in $(seq -w 0 $((files / 1000 - 1))); do
        mkdir -p "$work/src/folder number $d"
        (cd "$work/src/folder number $d" &&
            for f in $(seq -w 0 999); do printf 'file %s/%s\n' "$d" "$f" > "file number $f.txt"; done)
    done
    truncate -s 1G "$img.part"
    mke2fs -q -F -t ext4 -d "$work/src" "$img.part"
    # Every tenth file of the first folder deleted: names in directory slack.
    for f in $(seq -w 0 10 999); do echo "rm \"/folder number 00/file number $f.txt\""; done |
        debugfs -w -f - "$img.part" >/dev/null 2>&1
    mv "$img.part" "$img"
fi

calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
cat "$img" > /dev/null  # every run reads from the page cache

# best FILE CMD...: prints "wall cpu": the best wall time of three runs (the output of the
# command kept in FILE) and the mean CPU time (user + system) of ten more runs timed together,
# which the 10 ms resolution of a single run would blur. On a shared machine the CPU time is
# the steadier figure.
best() {
    local file=$1 bw=999999 w u s; shift
    for i in 1 2 3; do
        read -r w u s < <({ /usr/bin/time -f '%e %U %S' "$@" > "$file"; } 2>&1 | tail -1)
        bw=$(calc "($w < $bw) ? $w : $bw")
    done
    read -r u s < <({ /usr/bin/time -f '%U %S' bash -c 'for i in 1 2 3 4 5 6 7 8 9 10; do "$@" > /dev/null; done' _ "$@"; } 2>&1 | tail -1)
    echo "$bw $(calc "($u + $s) / 10")"
}
export TZ=UTC
read -r lsw lsc < <(best "$cache/ext_ls.out" "$cli" ls -r "$img")
read -r jsw jsc < <(best "$cache/ext_json.out" "$cli" ls -r --json "$img")
read -r fpw fpc < <(best "$cache/ext_fls_p.out" fls -r -p "$img")
read -r fmw fmc < <(best "$cache/ext_fls_m.out" fls -r -m / "$img")
printf 'entries: mudlark %d, fls %d (fls adds $OrphanFiles)\n' "$(wc -l < "$cache/ext_ls.out")" "$(wc -l < "$cache/ext_fls_p.out")"
printf '%-26s %8s %8s\n' "" "wall s" "cpu s"
printf '%-26s %8.3f %8.3f\n' "mudlark-cli ls -r" "$lsw" "$lsc" "fls -r -p" "$fpw" "$fpc" \
    "mudlark-cli ls -r --json" "$jsw" "$jsc" "fls -r -m /" "$fmw" "$fmc"
printf 'ratio ls/fls -p:          %.3f wall, %.3f cpu\n' "$(calc "$lsw / $fpw")" "$(calc "$lsc / $fpc")"
printf 'ratio json/fls -m:        %.3f wall, %.3f cpu\n' "$(calc "$jsw / $fmw")" "$(calc "$jsc / $fmc")"
