#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for SECONDS on its seed
# corpus in fuzz/corpus/<target>/ (new inputs go to build-fuzz/corpus/<target>/; a crash is
# written to build-fuzz/findings/ and fails the run: copy it into fuzz/corpus/<target>/ as a
# regression input once fixed).
#   fuzz/run.sh [SECONDS] [TARGET...]   default: 600 seconds, every target with a corpus
# CI runs the small-structure targets for a few seconds each.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DMUDLARK_BUILD_FUZZ=ON -DMUDLARK_BUILD_TESTS=OFF -DMUDLARK_BUILD_GUI=OFF \
    -DMUDLARK_SANITIZE=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target $(printf '%s_fuzz ' "${targets[@]}")

mkdir -p build-fuzz/findings
status=0
for t in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$t"
    echo "fuzz: $t for ${seconds}s"
    if ! ASAN_OPTIONS=detect_leaks=0 "build-fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" \
        -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/findings/${t}-" \
        "build-fuzz/corpus/$t" "fuzz/corpus/$t" 2>"build-fuzz/$t.log"; then
        echo "fuzz: $t FAILED (see build-fuzz/$t.log and build-fuzz/findings/)" >&2
        tail -40 "build-fuzz/$t.log" >&2
        status=1
    else
        grep -E '^stat::number_of_executed_units|^stat::average_exec_per_sec' "build-fuzz/$t.log" \
            | sed "s/^/fuzz: $t /"
    fi
done
exit $status
