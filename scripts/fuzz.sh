#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into fuzz-build/, then runs each target for
# OMBREL_FUZZ_SECONDS seconds (20 by default, enough for CI) and prints one line per
# target. Fails when any target reports a crash, a leak, a sanitizer finding or a broken
# invariant; the input that did it is kept under fuzz-build/artifacts/<target>/.
#
#   scripts/fuzz.sh                          every target, 20 s each
#   OMBREL_FUZZ_SECONDS=600 scripts/fuzz.sh  every target, ten minutes each
#   scripts/fuzz.sh base64 approval          only the named targets
#
# Each run starts from the committed seeds in fuzz/corpus/<seeds>/ and writes what it
# finds to fuzz-build/corpus/<target>/, never into the tree. A committed seed that
# crashes fails the run at once, so regression inputs belong in fuzz/corpus/ too.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/fuzz-build
seconds=${OMBREL_FUZZ_SECONDS:-20}

# target  committed seed folder  dictionary
targets=(
    "catalog_file     catalog_file     catalog.dict"
    "catalog_signed   catalog_payload  catalog.dict"
    "catalog_payload  catalog_payload  catalog.dict"
    "base64           base64           -"
    "approval         approval         approval.dict"
)

compiler=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$compiler" ]; then
    echo "fuzz.sh: clang++ is needed (Debian packages clang and libclang-rt-14-dev)" >&2
    exit 1
fi
# The compiler is chosen once, when the build folder is made; changing it later would
# make CMake drop its cache.
configure=()
[ -f "$build/CMakeCache.txt" ] || configure=(-DCMAKE_CXX_COMPILER="$compiler")
cmake -S fuzz -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Signed catalogs cannot be committed (each build makes its own key), so the catalog
# file target gets them here, signed with this build's key.
"$build/make_signed_seeds" fuzz/corpus/catalog_payload "$build/seeds/catalog_file"

mkdir -p "$build/tmp" "$build/logs"
export TMPDIR=$build/tmp

selected=("$@")
wanted() {
    [ ${#selected[@]} -eq 0 ] && return 0
    local name
    for name in "${selected[@]}"; do [ "$name" = "$1" ] && return 0; done
    return 1
}

failed=0
for entry in "${targets[@]}"; do
    read -r target seeds dict <<<"$entry"
    wanted "$target" || continue
    corpus=$build/corpus/$target
    artifacts=$build/artifacts/$target
    log=$build/logs/$target.log
    mkdir -p "$corpus" "$artifacts"
    inputs=("$corpus" "fuzz/corpus/$seeds")
    [ -d "$build/seeds/$target" ] && inputs+=("$build/seeds/$target")
    options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/")
    [ "$dict" != - ] && options+=(-dict="fuzz/$dict")

    status=0
    "$build/fuzz_$target" "${options[@]}" "${inputs[@]}" >"$log" 2>&1 || status=$?
    # Any sanitizer line fails the run, even one that did not end it.
    if [ $status -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|fuzz invariant broken' "$log"; then
        failed=1
        echo "FAIL $target (exit $status): see $log; input kept in $artifacts/"
        grep -E 'ERROR:|runtime error:|fuzz invariant broken|SUMMARY:|Test unit written' "$log" | head -5 | sed 's/^/    /'
        continue
    fi
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+)\/.*/\1 edges, \2 features, \3 inputs/p' <<<"$done_line")
    echo "ok   $target: ${runs:-?} runs in ${seconds}s, ${speed:-?} exec/s, ${cov:-?}"
done
exit $failed
