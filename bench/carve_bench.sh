#!/usr/bin/env bash
# Times `mudlark-cli carve` against PhotoRec and `cat` on one 2 GiB image of random bytes
# holding a few dozen JPEG, PNG, PDF and ZIP files at sector-aligned offsets (made once and
# cached), with the same four types for both carvers. Prints each time, the ratios, and how
# many of the placed files each carver gave back byte-exact.
# Usage: bench/carve_bench.sh [path/to/mudlark-cli]
set -euo pipefail
cli=$(realpath "${1:-build/mudlark-cli}")
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
img=$cache/carve_2g.img
mkdir -p "$cache"
here=$(cd "$(dirname "$0")/.." && pwd)

if [ ! -f "$img" ]; then
    echo "building $img (once)..." >&2
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    "$here/tests/fixtures/carve_image.sh" "$work/small.img" >/dev/null
    mkdir -p "$work/files"
    cp "$work/small.img.photo.jpg" "$work/small.img.pic.png" "$work/small.img.doc.pdf" \
        "$work/small.img.pack.zip" "$work/files/"
    (cd "$work/files" &&
        for i in $(seq 1 12); do
            convert -size $((200 + 40 * i))x$((150 + 30 * i)) plasma: -quality $((60 + 2 * i)) "p$i.jpg"
            convert -size $((100 + 20 * i))x$((80 + 10 * i)) plasma: "q$i.png"
        done
        seq 1 200000 > big.txt && zip -q -9 big.zip big.txt p1.jpg q1.png && rm big.txt)
    head -c 2G /dev/urandom > "$img.part"
    # Files at pseudo-random sector offsets, spread over the image, never overlapping.
    off=$((3 * 1048576 + 512 * 7))
    : > "$img.files"
    for f in "$work"/files/*; do
        dd if="$f" of="$img.part" bs=512 seek=$((off / 512)) conv=notrunc status=none
        sha256sum < "$f" | cut -d' ' -f1 >> "$img.files"
        off=$((off + 60 * 1048576 + 512 * (RANDOM % 2048)))
    done
    mv "$img.part" "$img"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
exact() {  # files below $1 whose content is one of the placed files
    find "$1" -type f ! -name report.xml -exec sha256sum {} + | cut -d' ' -f1 |
        grep -cxFf "$img.files" || true
}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cat "$img" > /dev/null  # every run reads from the page cache

t0=$(now); cat "$img" > /dev/null; t1=$(now)
"$cli" carve --types jpg,png,pdf,zip "$img" --out "$out/ours" > "$out/ours.txt"; t2=$(now)
(cd "$out" && photorec /log /d "$out/pr" /cmd "$img" \
    options,paranoid,fileopt,everything,disable,jpg,enable,png,enable,pdf,enable,zip,enable,search \
    > /dev/null 2>&1); t3=$(now)
t4=$(now); "$cli" carve --any-offset --types jpg,png,pdf,zip "$img" --out "$out/any" > /dev/null; t5=$(now)
tcat=$(calc "$t1 - $t0"); tours=$(calc "$t2 - $t1"); tpr=$(calc "$t3 - $t2"); tany=$(calc "$t5 - $t4")
placed=$(wc -l < "$img.files")
printf 'image: %s (2 GiB, %d files placed)\n' "$img" "$placed"
printf 'cat:                %.3f s\n' "$tcat"
printf 'mudlark-cli carve:  %.3f s  (%d files, %d byte-exact)\n' "$tours" \
    "$(find "$out/ours" -type f | wc -l)" "$(exact "$out/ours")"
printf 'photorec:           %.3f s  (%d files, %d byte-exact)\n' "$tpr" \
    "$(find "$out"/pr* -type f ! -name report.xml | wc -l)" "$(exact "$out"/pr.1)"
printf 'carve --any-offset: %.3f s  (%d files, %d byte-exact)\n' "$tany" \
    "$(find "$out/any" -type f | wc -l)" "$(exact "$out/any")"
printf 'ratio (ours/photorec): %.3f\nratio (ours/cat):      %.3f\n' \
    "$(calc "$tours / $tpr")" "$(calc "$tours / $tcat")"
