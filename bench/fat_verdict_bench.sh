#!/usr/bin/env bash
# Deleted files on a used card: a FAT32 (or FAT16, FAT12, exFAT) volume where 120 small files
# were written and every other one deleted, then 45 files written into the gaps (they
# fragment around the live files) and deleted, then two new files written over the first of
# them (tests/fixtures/frag_volume.sh). Runs `mudlark-cli recover --json` and The Sleuth Kit's
# `tsk_recover -e` on the image and prints, for each: the deleted files given back byte-exact,
# and for mudlark the files whose bytes are wrong yet called intact or recovered (must be 0)
# with the count of each condition, and both tools' times.
# Usage: bench/fat_verdict_bench.sh [path/to/mudlark-cli] [fat32|fat16|fat12|exfat]
# (exfat needs root, a loop device and exfat-fuse)
set -euo pipefail
cli=$(realpath "${1:-build/mudlark-cli}")
kind=${2:-fat32}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/frag_$kind.img
bash "$here/tests/fixtures/frag_volume.sh" "$img" "$kind"
fsopt=()
[ "$kind" = fat12 ] && fsopt=(--fs fat16)

t0=$(date +%s.%N)
"$cli" recover --json "${fsopt[@]}" "$img" --out "$work/ours" >"$work/ours.json" || true
t1=$(date +%s.%N)
TZ=UTC tsk_recover -e "$img" "$work/tsk" >/dev/null
t2=$(date +%s.%N)

python3 - "$here/tests/fixtures/frag_gen.py" "$kind" "$work" <<'PY'
import importlib.util, json, os, sys
gen_path, kind, work = sys.argv[1], sys.argv[2], sys.argv[3]
# frag_gen.py runs main() on import: take its contents() from the source alone.
src = open(gen_path).read().replace('\nmain()\n', '\n')
ns = {}
exec(compile(src, gen_path, 'exec'), ns)
contents = ns['contents']
cluster = 4096 if kind == 'exfat' else 512
written = {}
for i in range(120):
    written['fill_%03d.bin' % i] = ((1 + i % 5) * cluster - i * 13 % 300, i % 2 == 1)
for k in range(45):
    written['victim_%02d.dat' % k] = ((3 + k * 7 % 25) * cluster - k * 37 % 400, True)
written['reuse_1.dat'] = (4 * cluster - 100, False)
written['reuse_2.dat'] = (3 * cluster - 7, False)

def norm(name):
    # A deleted 8.3 name lost its first letter ("_ill_005.bin").
    return 'f' + name[1:] if name.startswith('_ill_') else name

def exact(path, name):
    try:
        with open(path, 'rb') as f:
            return f.read() == contents(name, written[name][0])
    except OSError:
        return False

deleted = [n for n, (_, d) in written.items() if d]
ours_exact = wrong_trusted = 0
conditions = {}
for line in open(os.path.join(work, 'ours.json')):
    j = json.loads(line)
    if j.get('summary'):
        conditions = j['conditions']
        continue
    name = norm(os.path.basename(j['path']))
    if name not in written:
        continue
    ok = exact(j['path'], name)
    if written[name][1] and ok:
        ours_exact += 1
    if j['condition'] in ('intact', 'recovered') and not ok:
        wrong_trusted += 1
tsk_exact = 0
for root, _, files in os.walk(os.path.join(work, 'tsk')):
    for f in files:
        name = norm(f)
        if name in written and written[name][1] and exact(os.path.join(root, f), name):
            tsk_exact += 1
print('%s: %d deleted files (45 written into gaps, 60 small ones)' % (kind, len(deleted)))
print('  byte-exact deleted files: mudlark %d, tsk_recover -e %d' % (ours_exact, tsk_exact))
print('  mudlark files with wrong bytes called intact or recovered: %d' % wrong_trusted)
print('  mudlark conditions: %s' % ', '.join('%s %d' % kv for kv in conditions.items()))
PY
awk -v a="$t0" -v b="$t1" -v c="$t2" \
    'BEGIN { printf "  time: mudlark recover %.2f s, tsk_recover -e %.2f s\n", b - a, c - b }'
