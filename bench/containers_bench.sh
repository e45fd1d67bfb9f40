#!/usr/bin/env bash
# Times `mudlark-cli ls -r` and `mudlark-cli recover` on a 1 GiB NTFS image and on its E01
# (ewfacquire, deflate "fast") and QCOW2 (qemu-img) copies in the same run, and prints each
# container's time as a ratio of the raw image's. Targets: listing <= 1.5x, saving <= 2x.
# The image (10,000 small files and 600 MiB in 1,200 larger ones, incompressible) is made once
# by mkntfs + ntfs-3g and cached with its copies.
# Usage: bench/containers_bench.sh [path/to/mudlark-cli]   (root for the FUSE mount)
set -euo pipefail
cli=${1:-build/mudlark-cli}
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
img=$cache/ntfs_containers_1g.img
mkdir -p "$cache"

if [ ! -f "$img" ]; then
    echo "building $img (once)..." >&2
    work=$(mktemp -d)
    trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
    mkdir "$work/src" "$work/mnt"
    head -c $((620 << 20)) /dev/urandom > "$work/pool"
    for d in $(seq -w 0 19); do
        mkdir "$work/src/small$d"
        (cd "$work/src/small$d" && for f in $(seq -w 0 499); do
            head -c $((1000 + 10#$f * 7)) /dev/urandom > "f$f.bin"; done)
    done
    off=0
    for d in $(seq -w 0 11); do
        mkdir "$work/src/big$d"
        for f in $(seq -w 0 99); do
            dd if="$work/pool" of="$work/src/big$d/g$f.bin" bs=64K skip=$((off / 65536)) count=8 \
                status=none
            off=$((off + 524288))
        done
    done
    rm "$work/pool"
    truncate -s 1G "$img.part"
    mkntfs -Q -F -q "$img.part" >/dev/null 2>&1
    ntfs-3g "$img.part" "$work/mnt"
    cp -r "$work/src/." "$work/mnt/"
    sync
    umount "$work/mnt"
    mv "$img.part" "$img"
    rm -f "$cache"/ntfs_containers_1g.E* "$cache"/ntfs_containers_1g.qcow2
fi
if [ ! -f "$cache/ntfs_containers_1g.E01" ]; then
    echo "converting to E01 (once)..." >&2
    ewfacquire -u -q -c fast -t "$cache/ntfs_containers_1g" "$img" >/dev/null
fi
if [ ! -f "$cache/ntfs_containers_1g.qcow2" ]; then
    echo "converting to QCOW2 (once)..." >&2
    qemu-img convert -O qcow2 "$img" "$cache/ntfs_containers_1g.qcow2"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cat "$img" "$cache"/ntfs_containers_1g.E* "$cache/ntfs_containers_1g.qcow2" > /dev/null
# Best of three, alternating between the sources.
best() {  # best VAR-PREFIX command...
    local t0 t1
    rm -rf "$out/save"; sync
    t0=$(now); "$@" > /dev/null; t1=$(now)
    calc "$t1 - $t0"
}
declare -A ls_t save_t
names=(raw E01 QCOW2)
srcs=("$img" "$cache/ntfs_containers_1g.E01" "$cache/ntfs_containers_1g.qcow2")
for i in 0 1 2; do ls_t[${names[$i]}]=999999; save_t[${names[$i]}]=999999; done
for round in 1 2 3; do
    for i in 0 1 2; do
        n=${names[$i]} s=${srcs[$i]}
        t=$(best "$cli" ls -r "$s")
        ls_t[$n]=$(calc "(${t} < ${ls_t[$n]}) ? $t : ${ls_t[$n]}")
        t=$(best "$cli" recover "$s" --out "$out/save")
        save_t[$n]=$(calc "(${t} < ${save_t[$n]}) ? $t : ${save_t[$n]}")
    done
done
printf '%-6s %10s %8s %10s %8s\n' source "ls -r (s)" ratio "recover (s)" ratio
for n in "${names[@]}"; do
    printf '%-6s %10.3f %8.2f %10.3f %8.2f\n' "$n" "${ls_t[$n]}" \
        "$(calc "${ls_t[$n]} / ${ls_t[raw]}")" "${save_t[$n]}" \
        "$(calc "${save_t[$n]} / ${save_t[raw]}")"
done
echo "targets: listing <= 1.50, saving <= 2.00 (ratios to raw)"
