#!/usr/bin/env bash
# Times `mudlark-cli ls -r --json` against The Sleuth Kit's `fls -r -m /` (its body-file
# listing, the closest machine-readable output) and the text listing against `fls -r -p`, on
# the FAT32 image of fat_ls_bench.sh and the NTFS image of ntfs_ls_bench.sh (made by them and
# cached; run those first). Prints each ratio; the JSON target is at most 0.5.
# Usage: bench/json_ls_bench.sh [path/to/mudlark-cli]
set -euo pipefail
cli=${1:-build/mudlark-cli}
cache=${MUDLARK_BENCH_CACHE:-/tmp/mudlark-bench}
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
best() {  # best of three runs of "$@" > /dev/null, in seconds
    local b=999999 t0 t1 d
    for _ in 1 2 3; do
        t0=$(now); "$@" > /dev/null; t1=$(now)
        d=$(calc "$t1 - $t0"); b=$(awk "BEGIN { print ($d < $b) ? $d : $b }")
    done
    echo "$b"
}
for img in "$cache"/fat32_*.img "$cache"/ntfs_100k.img "$@"; do
    [ -f "$img" ] || continue
    [ "$img" = "$cli" ] && continue
    cat "$img" > /dev/null
    json=$(best "$cli" ls -r --json "$img")
    body=$(TZ=UTC best fls -r -m / "$img")
    text=$(best "$cli" ls -r "$img")
    plain=$(TZ=UTC best fls -r -p "$img")
    printf '%s: entries %d\n' "$(basename "$img")" "$("$cli" ls -r "$img" | wc -l)"
    printf '  ls -r --json %.3f s, fls -r -m / %.3f s, ratio %.3f\n' "$json" "$body" "$(calc "$json / $body")"
    printf '  ls -r        %.3f s, fls -r -p   %.3f s, ratio %.3f\n' "$text" "$plain" "$(calc "$text / $plain")"
done
