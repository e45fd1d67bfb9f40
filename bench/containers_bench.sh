#!/usr/bin/env bash
# Times `mudlark-cli ls -r` and `mudlark-cli recover` on a 1 GiB NTFS image and on its E01
# (ewfacquire, deflate "fast"), QCOW2 (qemu-img: plain, and compressed with zlib and with
# zstd), dynamic VHD, VHDX and VMDK (qemu-img) copies in the same run, and prints each
# container's time as a ratio of the raw image's. Targets (E01, QCOW2): listing <= 1.5x,
# saving <= 2x.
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
    rm -f "$cache"/ntfs_containers_1g.E* "$cache"/ntfs_containers_1g*.qcow2
fi
if [ ! -f "$cache/ntfs_containers_1g.E01" ]; then
    echo "converting to E01 (once)..." >&2
    ewfacquire -u -q -c fast -t "$cache/ntfs_containers_1g" "$img" >/dev/null
fi
if [ ! -f "$cache/ntfs_containers_1g.qcow2" ]; then
    echo "converting to QCOW2 (once)..." >&2
    qemu-img convert -O qcow2 "$img" "$cache/ntfs_containers_1g.qcow2"
fi
if [ ! -f "$cache/ntfs_containers_1g_zstd.qcow2" ]; then
    echo "converting to compressed QCOW2 (once)..." >&2
    qemu-img convert -c -O qcow2 "$img" "$cache/ntfs_containers_1g_zlib.qcow2"
    qemu-img convert -c -O qcow2 -o compression_type=zstd "$img" \
        "$cache/ntfs_containers_1g_zstd.qcow2"
fi
for ext in vhd vhdx vmdk; do
    if [ ! -f "$cache/ntfs_containers_1g.$ext" ]; then
        echo "converting to $ext (once)..." >&2
        fmt=$ext
        [ "$ext" = vhd ] && fmt=vpc
        qemu-img convert -O "$fmt" "$img" "$cache/ntfs_containers_1g.$ext"
    fi
done

calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cat "$img" "$cache"/ntfs_containers_1g.E* "$cache"/ntfs_containers_1g*.qcow2 \
    "$cache"/ntfs_containers_1g.vhd* "$cache"/ntfs_containers_1g.vmdk > /dev/null
# One run: "wall cpu" seconds (cpu = user + system of the process). On a shared machine the
# CPU time is the steadier figure; both are printed.
run() {
    rm -rf "$out/save"; sync
    /usr/bin/time -f "%e %U %S" -o "$out/time" "$@" > /dev/null
    awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$out/time"
}
declare -A lsw lsc svw svc
names=(raw E01 QCOW2 Q-zlib Q-zstd VHD VHDX VMDK)
srcs=("$img" "$cache/ntfs_containers_1g.E01" "$cache/ntfs_containers_1g.qcow2"
      "$cache/ntfs_containers_1g_zlib.qcow2" "$cache/ntfs_containers_1g_zstd.qcow2"
      "$cache/ntfs_containers_1g.vhd" "$cache/ntfs_containers_1g.vhdx"
      "$cache/ntfs_containers_1g.vmdk")
for n in "${names[@]}"; do lsw[$n]=999999 lsc[$n]=999999 svw[$n]=999999 svc[$n]=999999; done
min() { calc "($1 < $2) ? $1 : $2"; }
# Best of three, alternating between the sources.
for round in 1 2 3; do
    for i in "${!names[@]}"; do
        n=${names[$i]} s=${srcs[$i]}
        read -r w c <<< "$(run "$cli" ls -r "$s")"
        lsw[$n]=$(min "$w" "${lsw[$n]}"); lsc[$n]=$(min "$c" "${lsc[$n]}")
        read -r w c <<< "$(run "$cli" recover "$s" --out "$out/save")"
        svw[$n]=$(min "$w" "${svw[$n]}"); svc[$n]=$(min "$c" "${svc[$n]}")
    done
done
printf '%-6s | %-27s | %-27s\n' "" "ls -r: wall s (x) cpu s (x)" "recover: wall s (x) cpu s (x)"
for n in "${names[@]}"; do
    printf '%-6s | %6.3f (%4.2f) %6.3f (%4.2f) | %6.3f (%4.2f) %6.3f (%4.2f)\n' "$n" \
        "${lsw[$n]}" "$(calc "${lsw[$n]} / ${lsw[raw]}")" "${lsc[$n]}" "$(calc "${lsc[$n]} / ${lsc[raw]}")" \
        "${svw[$n]}" "$(calc "${svw[$n]} / ${svw[raw]}")" "${svc[$n]}" "$(calc "${svc[$n]} / ${svc[raw]}")"
done
echo "targets (E01, QCOW2): listing <= 1.50x, saving <= 2.00x of the raw image"
