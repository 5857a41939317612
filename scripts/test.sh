#!/usr/bin/env bash
# Runs every test: installs what is missing; builds and tests the normal build; runs the
# long race script and the benchmarks once each on a tiny workload in that build, so
# that neither can break unnoticed; builds and tests the sanitizer build; runs the static
# checks and each fuzzer briefly. Under CI=true warnings are errors and sandbox tests
# never skip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
werror=OFF
[ "${CI:-}" = true ] && werror=ON

run_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DOMBREL_WERROR=$werror "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== normal build"
run_build build/normal -DOMBREL_SANITIZE=OFF
echo "== race script, a few dozen rounds (scripts/race.sh alone runs 20000 per test)"
OMBREL_RACE_ROUNDS=60 OMBREL_RACE_SECONDS=20 OMBREL_RACE_BUILD=build/normal bash scripts/race.sh
echo "== benchmarks on a tiny tree, figures meaningless (bench/run.sh alone measures)"
FILES=200 FOLDERS=10 RUNS=1 TMPFS_RUNS=1 bash bench/run.sh build/normal
echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
run_build build/sanitize -DOMBREL_SANITIZE=ON
echo "== static checks (clang-tidy, cppcheck)"
bash scripts/static-checks.sh
echo "== fuzzers, briefly (OMBREL_FUZZ_SECONDS=N scripts/fuzz.sh for longer runs)"
bash scripts/fuzz.sh
