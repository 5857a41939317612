#!/usr/bin/env bash
# Runs every test: installs what is missing; runs the long race script on a few dozen
# rounds, then builds and tests the normal build, runs the demo and runs the benchmarks
# on a tiny tree, so that none of the three scripts can break unnoticed; builds and
# tests the sanitizer build; runs the static checks and each fuzzer briefly. Under
# CI=true warnings are errors and no test skips; outside it, the tests this machine or
# user cannot run skip and are listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = true ] && werror=ON

configure() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DOMBREL_WERROR=$werror "$@" >/dev/null
}

# Outside CI a test skips when this machine cannot run it (no sandbox, or a run as
# another user without the real super-user); each skip is listed at the end.
skips=$(mktemp /tmp/ombrel-skips.XXXXXX)
trap 'rm -f "$skips"' EXIT
build_and_test() {
    cmake --build "$1" -j "$jobs"
    ctest --test-dir "$1" --output-on-failure -j "$jobs"
    # gtest writes the reason on the line after "file:line: Skipped".
    awk -v build="$1" '/: Skipped$/ { getline reason; next }
        /^\[  SKIPPED \] [^ ]+ \(/ { print "  " build ": " $4 ": " reason }' \
        "$1/Testing/Temporary/LastTest.log" >>"$skips"
}

# The race script goes first: in a fresh clone it then builds the normal build's test
# program from nothing, as it does for a user, and a tool missing from what that target
# depends on fails here instead of being built by the full build before it.
echo "== race script, a few dozen rounds (scripts/race.sh alone runs 20000 per test)"
configure build/normal -DOMBREL_SANITIZE=OFF
OMBREL_RACE_ROUNDS=60 OMBREL_RACE_SECONDS=20 OMBREL_RACE_BUILD=build/normal bash scripts/race.sh
echo "== normal build"
build_and_test build/normal
echo "== demo, which checks its own outcome"
bash scripts/demo.sh
echo "== benchmarks on a tiny tree, figures meaningless (bench/run.sh alone measures)"
FILES=200 FOLDERS=10 RUNS=1 TMPFS_RUNS=1 bash bench/run.sh build/normal
echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
configure build/sanitize -DOMBREL_SANITIZE=ON
build_and_test build/sanitize
echo "== static checks (clang-tidy, cppcheck)"
bash scripts/static-checks.sh
echo "== fuzzers, briefly (OMBREL_FUZZ_SECONDS=N scripts/fuzz.sh for longer runs)"
bash scripts/fuzz.sh

if [ -s "$skips" ]; then
    echo "== done: the tests that ran passed; $(wc -l <"$skips") were skipped, each for the reason given"
    echo "   (a run as root, sudo bash scripts/test.sh, runs those that need the super-user):"
    cat "$skips"
else
    echo "== done: every test ran and passed"
fi
