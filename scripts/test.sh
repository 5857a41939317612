#!/usr/bin/env bash
# Runs every test: installs what is missing, then builds and tests the normal build and
# the sanitizer build. Under CI=true warnings are errors and sandbox tests never skip.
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
echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)"
run_build build/sanitize -DOMBREL_SANITIZE=ON
echo "== static checks (clang-tidy, cppcheck)"
bash scripts/static-checks.sh
echo "== fuzzers, briefly (OMBREL_FUZZ_SECONDS=N scripts/fuzz.sh for longer runs)"
bash scripts/fuzz.sh
