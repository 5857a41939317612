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
# or build/race-san). The tests' own defaults, used by CI, are much smaller.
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
cmake --build "$build" -j "$(nproc)" --target ombrel_tests ombrel_race_swapper ombrel-uninstall-helper-testkey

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
    if wait "${pids[$i]}"; then result=passed; else result=FAILED; status=1; fi
    echo "== Race.${tests[$i]}: $result"
    # The histogram, and on failure everything gtest said.
    if [ $result = passed ]; then
        grep -E '^(race:|  )' "$logs/${tests[$i]}" || true
    else
        cat "$logs/${tests[$i]}"
    fi
done
exit $status
