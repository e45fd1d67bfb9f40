#!/usr/bin/env bash
# Times `mudlark-cli recover` against The Sleuth Kit's `tsk_recover` on one NTFS image (made
# once by mkntfs + ntfs-3g and cached), and prints the ratio. Two images:
#   large (default): over 1 GiB in 2,100 files, against `tsk_recover -a`;
#   small: 20,000 small files in 40 folders plus one 256 MiB file (the image of
#          bench/ntfs_deep_bench.sh, built by it), against `tsk_recover -e`; here the time goes
#          to creating output files.
# Usage: bench/ntfs_recover_bench.sh [path/to/mudlark-cli] [large|small] (root for the FUSE mount)
set -euo pipefail
cli=${1:-build/mudlark-cli}
kind=${2:-large}
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
img=$cache/ntfs_1g.img
tskmode=-a
if [ "$kind" = small ]; then
    img=$cache/ntfs_deep_1g.img
    tskmode=-e
    [ -f "$img" ] || "$(dirname "$0")/ntfs_deep_bench.sh" "$cli" > /dev/null
fi
mkdir -p "$cache"

if [ ! -f "$img" ]; then
    echo "building $img (once)..." >&2
    work=$(mktemp -d)
    trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
    mkdir "$work/mnt"
    truncate -s 1400M "$img.part"
    mkntfs -Q -F -q "$img.part" >/dev/null 2>&1
    ntfs-3g "$img.part" "$work/mnt"
    # 2,000 files of 512 KiB and 100 of 256 KiB..1 MiB in 20 folders; incompressible data.
    head -c $((1100 << 20)) /dev/urandom > "$work/pool"
    off=0
    for d in $(seq -w 0 19); do
        mkdir "$work/mnt/d$d"
        for f in $(seq -w 0 99); do
            dd if="$work/pool" of="$work/mnt/d$d/f$f.bin" bs=64K skip=$((off / 65536)) count=8 \
                status=none
            off=$((off + 524288))
        done
        for f in 0 1 2 3 4; do
            n=$(( (f + 1) * 4 ))
            dd if="$work/pool" of="$work/mnt/d$d/big$f.bin" bs=64K skip=$((off / 65536)) count=$n \
                status=none
            off=$((off + n * 65536))
        done
    done
    rm "$work/pool"
    sync
    umount "$work/mnt"
    mv "$img.part" "$img"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cat "$img" > /dev/null  # both read from the page cache
# Best of three, alternating; each run starts with no dirty pages of the one before.
timed() {
    local dir=$1; shift
    rm -rf "$out/$dir"; sync
    local t0 t1; t0=$(now); "$@" > "$out/$dir.log"; t1=$(now)
    calc "$t1 - $t0"
}
ours=999999 theirs=999999
for i in $(seq 1 "${RUNS:-3}"); do
    t=$(timed ours "$cli" recover "$img" --out "$out/ours")
    ours=$(calc "($t < $ours) ? $t : $ours")
    t=$(timed tsk tsk_recover $tskmode "$img" "$out/tsk")
    theirs=$(calc "($t < $theirs) ? $t : $theirs")
done
printf 'bytes: mudlark %s, tsk_recover %s\n' "$(du -sb "$out/ours" | cut -f1)" \
    "$(du -sb "$out/tsk" | cut -f1)"
printf 'mudlark-cli recover: %.3f s\ntsk_recover %s:      %.3f s\nratio (ours/tsk):    %.3f\n' \
    "$ours" "$tskmode" "$theirs" "$(calc "$ours / $theirs")"
