#!/usr/bin/env bash
# Long race run: the three race tests (a folder inside the bundle, the bundle itself and a
# folder on its parent path, swapped for links to canaries and for decoy folders while the
# helper removes the bundle), side by side, each bounded by rounds and by time. Prints
# every test's outcome histogram; exits non-zero when a test fails.
#
#   scripts/race.sh [--sanitize]
#
# Environment: OMBREL_RACE_ROUNDS (rounds per test, default 20000), OMBREL_RACE_SECONDS
# (seconds per test, default 300), OMBREL_RACE_BUILD (build folder, default build/race
# or build/race-san; an existing build folder of the same kind is reused). The tests' own
# defaults, used by ctest, are much smaller; scripts/test.sh also runs this script once,
# on a few dozen rounds, so that it is tried by every CI run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

sanitize=OFF
suffix=
if [ "${1:-}" = --sanitize ]; then
    sanitize=ON
    suffix=-san
fi
build=${OMBREL_RACE_BUILD:-build/race$suffix}
export OMBREL_RACE_ROUNDS=${OMBREL_RACE_ROUNDS:-20000}
export OMBREL_RACE_SECONDS=${OMBREL_RACE_SECONDS:-300}

cmake -S . -B "$build" -DOMBREL_SANITIZE=$sanitize >/dev/null
# The test program depends on all that its runs start, preload or check.
cmake --build "$build" -j "$(nproc)" --target ombrel_tests

tests=(SubfolderSwappedForALinkNeverCostsACanary BundleSwappedForALinkOrDecoyNeverCostsACanary
       ParentPathFolderSwappedForALinkOrDecoyNeverCostsACanary)
logs=$(mktemp -d /tmp/ombrel-race.XXXXXX)
trap 'rm -rf "$logs"' EXIT
echo "== ${#tests[@]} race tests side by side, up to $OMBREL_RACE_ROUNDS rounds or $OMBREL_RACE_SECONDS s each"
pids=()
for test in "${tests[@]}"; do
    "$build/tests/ombrel_tests" --gtest_filter="Race.$test" >"$logs/$test" 2>&1 &
    pids+=($!)
done
status=0
for i in "${!tests[@]}"; do
    # A filter that matches no test (a race test left out of the build) also exits 0.
    # A test skips only where this machine cannot build its sandbox, and never under
    # CI=true, where it fails instead.
    result=FAILED
    if wait "${pids[$i]}"; then
        if grep -q '^\[  PASSED  \] 1 test\.$' "$logs/${tests[$i]}"; then
            result=passed
        elif grep -q '^\[  SKIPPED \] 1 test, listed below:$' "$logs/${tests[$i]}"; then
            result="skipped, $(grep -A1 ': Skipped$' "$logs/${tests[$i]}" | tail -1)"
        fi
    fi
    echo "== Race.${tests[$i]}: $result"
    # The histogram, and on failure everything gtest said.
    if [ "$result" = passed ]; then
        grep -E '^(race:|  )' "$logs/${tests[$i]}" || true
    elif [ "$result" = FAILED ]; then
        status=1
        cat "$logs/${tests[$i]}"
    fi
done
exit $status
