#!/usr/bin/env bash
# `mudlark-cli carve --free-space` against PhotoRec's free-space mode on a FAT32 and an NTFS
# volume (512 MiB each, made once and cached) holding 48 JPEG, PNG and PDF files of which
# every other one was deleted. Prints each carver's time and, by content (sha256), how many
# deleted files it gave back, how many it missed, and how many live files it carved too.
# Usage: bench/free_space_bench.sh [path/to/mudlark-cli]
set -euo pipefail
cli=$(realpath "${1:-build/mudlark-cli}")
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
mkdir -p "$cache"
here=$(cd "$(dirname "$0")/.." && pwd)
export MTOOLS_SKIP_CHECK=1

make_files() {  # $1: folder; 48 files, deterministic
    mkdir -p "$1"
    (cd "$1" &&
        for i in $(seq 1 16); do
            convert -seed "$i" -size $((200 + 37 * i))x$((150 + 23 * i)) plasma: \
                -quality $((60 + 2 * i)) "f${i}a.jpg"
            convert -seed $((100 + i)) -size $((120 + 19 * i))x$((90 + 11 * i)) plasma: "f${i}b.png"
            python3 "$here/tests/fixtures/pdf_gen.py" "f${i}c.pdf" "page $i" $((40 * i))
        done)
}

build() {  # $1: kind, $2: image
    local work mnt n=0
    work=$(mktemp -d)
    mnt=$work/mnt
    mkdir "$mnt"
    make_files "$work/files"
    truncate -s 512M "$2.part"
    : > "$2.live"
    : > "$2.gone"
    if [ "$1" = fat32 ]; then
        mkfs.fat -F 32 "$2.part" > /dev/null
        for f in "$work"/files/*; do mcopy -i "$2.part" "$f" ::/; done
    else
        mkntfs -Q -F -q "$2.part" > /dev/null 2>&1
        ntfs-3g "$2.part" "$mnt"
        cp "$work"/files/* "$mnt/"
    fi
    for f in "$work"/files/*; do
        n=$((n + 1))
        if [ $((n % 2)) = 0 ]; then
            sha256sum < "$f" | cut -d' ' -f1 >> "$2.gone"
            if [ "$1" = fat32 ]; then mdel -i "$2.part" "::/$(basename "$f")"; else rm "$mnt/$(basename "$f")"; fi
        else
            sha256sum < "$f" | cut -d' ' -f1 >> "$2.live"
        fi
    done
    if [ "$1" = ntfs ]; then sync; umount "$mnt"; fi
    mv "$2.part" "$2"
    rm -rf "$work"
}

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
count() {  # files below $1 whose content is listed in $2
    find "$1" -type f ! -name report.xml -exec sha256sum {} + 2>/dev/null | cut -d' ' -f1 |
        sort -u | grep -cxFf "$2" || true
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for kind in fat32 ntfs; do
    img=$cache/free_$kind.img
    [ -f "$img" ] || { echo "building $img (once)..." >&2; build "$kind" "$img"; }
    cat "$img" > /dev/null
    rm -rf "$out"/*
    t0=$(now)
    "$cli" carve --free-space --types jpg,png,pdf "$img" --out "$out/ours" > /dev/null
    t1=$(now)
    (cd "$out" && photorec /log /d "$out/pr" /cmd "$img" \
        options,paranoid,fileopt,everything,disable,jpg,enable,png,enable,pdf,enable,freespace,search \
        > /dev/null 2>&1)
    t2=$(now)
    gone=$(wc -l < "$img.gone")
    for who in ours pr; do
        dir="$out/$who"; [ "$who" = pr ] && dir="$out/pr.1"
        found=$(count "$dir" "$img.gone")
        printf '%-5s %-8s %6.3f s  deleted found %2d, missed %2d, live files carved %d\n' \
            "$kind" "$([ $who = ours ] && echo mudlark || echo photorec)" \
            "$([ $who = ours ] && calc "$t1 - $t0" || calc "$t2 - $t1")" \
            "$found" $((gone - found)) "$(count "$dir" "$img.live")"
    done
done
