#!/usr/bin/env bash
# Static checks of the program's code (uninstall-helper/, not the tests): clang-tidy with
# the checks in .clang-tidy, then cppcheck. Exits non-zero on any finding of either tool.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
build=build/static
sources=(uninstall-helper/*.cpp)
status=0

# A normal configuration (no sanitizers, no tests) gives the compile commands clang-tidy
# reads; nothing needs to be built for it.
cmake -S . -B "$build" -DOMBREL_SANITIZE=OFF -DOMBREL_TESTS=OFF >/dev/null

echo "== clang-tidy"
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
# WarningsAsErrors in .clang-tidy makes every finding fail clang-tidy; any diagnostic in
# its output counts as well, so a weakened configuration cannot pass findings silently.
printf '%s\0' "${sources[@]}" |
    xargs -0 -P "$jobs" -n 1 clang-tidy -p "$build" --quiet >"$log/tidy.out" 2>"$log/tidy.err" || status=1
cat "$log/tidy.out"
# Drop the per-file count of diagnostics that were filtered out in library headers.
grep -vE '^[0-9]+ (warning|error)s?( and [0-9]+ errors?)? generated\.$' "$log/tidy.err" >&2 || true
grep -qE ': (warning|error):' "$log/tidy.out" && status=1

echo "== cppcheck"
# std.cfg and posix.cfg describe the library and system calls, so their headers are not
# read (missingIncludeSystem); posix.cfg also teaches cppcheck that open, openat, dup and
# fdopendir hand out something that must be closed. Information messages are enabled so
# that a missing project header (missingInclude) is reported rather than skipped quietly.
# Suppressed, for the whole program:
#   missingIncludeSystem: system headers are described by the .cfg files instead.
#   readdirCalled: its advice, readdir_r, is deprecated by glibc; readdir on a stream
#     that only one thread reads is safe.
cppcheck_run() {
    cppcheck --enable=warning,performance,portability,information --error-exitcode=1 --inline-suppr \
        --std=c++20 --language=c++ --library=posix -I uninstall-helper --quiet \
        --suppress=missingIncludeSystem --suppress=readdirCalled \
        --template='{file}:{line}:{column}: {severity}: {message} [{id}]' "$@" "${sources[@]}" 2>&1
}
# Information messages do not set the exit code, so any output at all is a finding.
# cppcheck does not read the system headers, so it cannot tell which branch of
# entry_status.cpp this platform compiles: the Linux (statx) branch is checked in a run of
# its own, then every other configuration.
for configuration in "-D__linux__ -DSTATX_MNT_ID" "-U__linux__"; do
    # shellcheck disable=SC2086  # two options in one word, split on purpose
    if ! output=$(cppcheck_run $configuration) || [ -n "$output" ]; then
        printf 'cppcheck %s:\n%s\n' "$configuration" "$output" >&2
        status=1
    fi
done

if [ "$status" -ne 0 ]; then
    echo "Static checks found problems." >&2
    exit 1
fi
echo "Static checks passed."
