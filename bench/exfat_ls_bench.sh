#!/usr/bin/env bash
# Times `mudlark-cli ls -r` and `ls -r --json` against The Sleuth Kit's `fls -r -p` and
# `fls -r -m /` on one exFAT image holding 50,000 files (made once by mkfs.exfat and filled
# through exfat-fuse on a loop device, then cached), best of three runs each, and prints the
# ratios. Needs root (losetup).
# Usage: bench/exfat_ls_bench.sh [path/to/mudlark-cli]
set -euo pipefail
cli=${1:-build/mudlark-cli}
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
files=${FILES:-50000}
img=$cache/exfat_${files}.img
mkdir -p "$cache"
export LC_ALL=C.UTF-8

if [ ! -f "$img" ]; then
    echo "building $img ($files files; once)..." >&2
    work=$(mktemp -d)
    loop=""
    trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; [ -n "$loop" ] && losetup -d "$loop"; rm -rf "$work"' EXIT
    mkdir "$work/src" "$work/mnt"
    # 100 folders of small files with long names, made on the local disk, copied in one go.
    per=$((files / 100))
    for d in $(seq -w 0 99); do
        mkdir -p "$work/src/Folder number $d"
        (cd "$work/src/Folder number $d" &&
            for f in $(seq -w 1 "$per"); do printf 'file %s/%s\n' "$d" "$f" > "File number $f.txt"; done)
    done
    truncate -s 512M "$img.part"
    mkfs.exfat -c 4096 "$img.part" >/dev/null
    loop=$(losetup -f --show "$img.part")
    mount.exfat-fuse "$loop" "$work/mnt" >/dev/null 2>&1
    cp -r "$work/src/." "$work/mnt/"
    sync
    umount "$work/mnt"
    losetup -d "$loop"
    loop=""
    mv "$img.part" "$img"
fi

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
cat "$img" > /dev/null  # every run reads from the page cache

best() {  # best of three runs of a command, its output kept in $1
    local file=$1 b=999999 t0 t1; shift
    for i in 1 2 3; do
        t0=$(now); "$@" > "$file" || exit 1; t1=$(now)
        b=$(calc "($t1 - $t0 < $b) ? $t1 - $t0 : $b")
    done
    echo "$b"
}
export TZ=UTC
ls=$(best "$cache/exfat_ls.out" "$cli" ls -r "$img")
fls=$(best "$cache/exfat_fls.out" fls -r -p "$img")
json=$(best "$cache/exfat_json.out" "$cli" ls -r --json "$img")
body=$(best "$cache/exfat_body.out" fls -r -m / "$img")
printf 'entries: mudlark %d, fls %d\n' "$(wc -l < "$cache/exfat_ls.out")" "$(wc -l < "$cache/exfat_fls.out")"
printf 'mudlark-cli ls -r:        %.3f s   fls -r -p:    %.3f s   ratio %.3f\n' \
    "$ls" "$fls" "$(calc "$ls / $fls")"
printf 'mudlark-cli ls -r --json: %.3f s   fls -r -m /:  %.3f s   ratio %.3f\n' \
    "$json" "$body" "$(calc "$json / $body")"
