#!/usr/bin/env bash
# Runs every test: installs what is missing; runs the long race script on a few dozen
# rounds, then builds and tests the normal build and runs the benchmarks on a tiny tree
# in it, so that neither script can break unnoticed; builds and tests the sanitizer
# build; runs the static checks and each fuzzer briefly. Under CI=true warnings are
# errors and sandbox tests never skip.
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

build_and_test() {
    cmake --build "$1" -j "$jobs"
    ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

# The race script goes first: in a fresh clone it then builds the normal build's test
# program from nothing, as it does for a user, and a tool missing from what that target
# depends on fails here instead of being built by the full build before it.
echo "== race script, a few dozen rounds (scripts/race.sh alone runs 20000 per test)"
configure build/normal -DOMBREL_SANITIZE=OFF
OMBREL_RACE_ROUNDS=60 OMBREL_RACE_SECONDS=20 OMBREL_RACE_BUILD=build/normal bash scripts/race.sh
echo "== normal build"
build_and_test build/normal
echo "== benchmarks on a tiny tree, figures meaningless (bench/run.sh alone measures)"
FILES=200 FOLDERS=10 RUNS=1 TMPFS_RUNS=1 bash bench/run.sh build/normal
echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
configure build/sanitize -DOMBREL_SANITIZE=ON
build_and_test build/sanitize
echo "== static checks (clang-tidy, cppcheck)"
bash scripts/static-checks.sh
echo "== fuzzers, briefly (OMBREL_FUZZ_SECONDS=N scripts/fuzz.sh for longer runs)"
bash scripts/fuzz.sh
