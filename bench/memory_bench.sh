#!/usr/bin/env bash
# Peak memory of `mudlark-cli ls -r` per listed record: the peak resident set size on a volume
# with many records, minus that on an empty volume of the same kind and size, divided by the
# number of lines listed. FAT32 images of 100,000 and 1,000,000 empty files are written
# directly (bench/make_fat32_many.py); the NTFS image of 100,000 files is made by mkntfs +
# ntfs-3g (needs root for the FUSE mount; the same cached image as ntfs_ls_bench.sh), and a
# copy of it whose MFT is mostly empty slots.
# Usage: bench/memory_bench.sh [path/to/mudlark-cli]
set -euo pipefail
cli=${1:-build/mudlark-cli}
here=$(cd "$(dirname "$0")" && pwd)
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
mkdir -p "$cache"

fat_image() {  # fat_image FILES -> path
    local img=$cache/fat32_mem_$1.img
    if [ ! -f "$img" ]; then
        echo "building $img ($1 files; once)..." >&2
        python3 "$here/make_fat32_many.py" "$img.part" "$1"
        mv "$img.part" "$img"
    fi
    echo "$img"
}

ntfs_image() {  # ntfs_image FILES -> path (FILES 0: a freshly made volume)
    local files=$1 img
    if [ "$files" = 0 ]; then img=$cache/ntfs_empty_1g.img; else img=$cache/ntfs_100k.img; fi
    if [ ! -f "$img" ]; then
        echo "building $img ($files files; once)..." >&2
        local work
        work=$(mktemp -d)
        truncate -s 1G "$img.part"
        mkntfs -Q -F -q "$img.part" >/dev/null 2>&1
        if [ "$files" != 0 ]; then
            mkdir "$work/src" "$work/mnt"
            # Folders of 1000 small files, made on the local disk first, copied in one go.
            for d in $(seq -w 0 $((files / 1000 - 1))); do
                mkdir "$work/src/dir$d"
                (cd "$work/src/dir$d" &&
                    for f in $(seq -w 0 999); do printf 'file %s/%s\n' "$d" "$f" > "f$f.txt"; done)
            done
            ntfs-3g "$img.part" "$work/mnt"
            cp -r --preserve=timestamps "$work/src/." "$work/mnt/"
            sync
            umount "$work/mnt"
        fi
        rm -rf "$work"
        mv "$img.part" "$img"
    fi
    echo "$img"
}

peak_kib() {  # lowest peak RSS (KiB) of three runs of `ls -r` on an image
    local b=999999999 k
    for i in 1 2 3; do
        k=$(/usr/bin/time -v "$cli" ls -r "$1" 2>&1 >/dev/null |
            awk '/Maximum resident set size/ { print $6 }')
        [ "$k" -lt "$b" ] && b=$k
    done
    echo "$b"
}

report() {  # report LABEL EMPTY_IMAGE IMAGE
    local base peak lines
    base=$(peak_kib "$2")
    peak=$(peak_kib "$3")
    lines=$("$cli" ls -r "$3" | wc -l)
    awk -v l="$1" -v b="$base" -v p="$peak" -v n="$lines" 'BEGIN {
        printf "%-14s records %8d  peak %8d KiB  empty %6d KiB  %6.1f bytes per record\n",
               l, n, p, b, (p - b) * 1024 / n }'
}

fat0=$(fat_image 0)
report "FAT32 100k" "$fat0" "$(fat_image 100000)"
report "FAT32 1M" "$fat0" "$(fat_image 1000000)"
report "NTFS 100k" "$(ntfs_image 0)" "$(ntfs_image 100000)"

# The same volume with nine records in ten past record 1000 wiped ("FILE" signature zeroed):
# an MFT that is mostly empty slots.
holes=$cache/ntfs_100k_holes.img
if [ ! -f "$holes" ]; then
    cp --sparse=always "$(ntfs_image 100000)" "$holes.part"
    python3 - "$holes.part" <<'PY'
import mmap, struct, sys
with open(sys.argv[1], "r+b") as f:
    m = mmap.mmap(f.fileno(), 0)
    pos = m.find(b"FILE")
    while pos != -1:
        if pos % 1024 == 0:
            number = struct.unpack_from("<I", m, pos + 44)[0]
            if number >= 1000 and number % 10:
                m[pos:pos + 4] = bytes(4)
        pos = m.find(b"FILE", pos + 4)
    m.flush()
PY
    mv "$holes.part" "$holes"
fi
report "NTFS 90% empty" "$(ntfs_image 0)" "$holes"
