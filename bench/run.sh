#!/usr/bin/env bash
# Builds the benchmarks and prints three figures:
#   (a) removal of one bundle of FILES small files in FOLDERS folders by the program's
#       own removeItem (bench/removal.cpp, linked against ombrel_core), against rm -rf on
#       an identical tree: the two alternate within one run, RUNS runs each, medians
#       compared; once on the disk file system (under the build folder) and once on a
#       tmpfs mounted in a private mount namespace. Making a tree is never timed.
#   (b) system calls of the removal, from strace -c -f on three tree shapes, split into
#       calls per file, calls per folder and a constant (process start and the bundle).
#   (c) loading a worst-case 1 MiB catalog against the bare read + SHA-256 + RSA verify
#       + one parse (bench/catalog_load.cpp), median of RUNS repetitions.
# Usage: bench/run.sh [build folder]   (default build/bench; RUNS, TMPFS_RUNS, FILES,
# FOLDERS from the environment; SKIP_DISK=1 leaves out the slow disk part). Needs root or
# unprivileged user namespaces for the tmpfs part. Exits non-zero when a driver fails to
# build or run; scripts/test.sh runs it once on a tiny tree for that alone.
set -euo pipefail

RUNS=${RUNS:-5}
TMPFS_RUNS=${TMPFS_RUNS:-15}  # cheap there, and a busy machine makes tmpfs times jump
FILES=${FILES:-100000}
FOLDERS=${FOLDERS:-1000}

# Inside the private mount namespace: only the tmpfs measurements, then out.
if [ "${OMBREL_BENCH_INSIDE:-}" = tmpfs ]; then
    :
else
    SCRIPT=$(realpath "$0")
    cd "$(dirname "$SCRIPT")/.."
    bash scripts/setup.sh
    BUILD=$(realpath -m "${1:-build/bench}")
    cmake -S . -B "$BUILD" >/dev/null
    # setup.sh installs Google Benchmark, so both drivers must build.
    cmake --build "$BUILD" -j "$(nproc)" --target ombrel_bench_removal ombrel_bench_catalog >/dev/null
    export BUILD SCRIPT
fi
DRIVER=$BUILD/bench/ombrel_bench_removal

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Times one removal of a fresh tree in $1 by $2 ("ombrel" or "rm"); prints the wall
# time and the CPU time (user + system) in microseconds. On a disk shared with other
# work the wall time carries the journal's and the device's waits; the CPU time is
# what the removal itself costs.
timeRemoval() {
    local where=$1 how=$2 bundle=$1/Bundle.component times
    "$DRIVER" make "$bundle" "$FILES" "$FOLDERS"
    sync
    times=$( { TIMEFORMAT='%3R %3U %3S'; time {
        if [ "$how" = ombrel ]; then "$DRIVER" remove "$bundle"; else rm -rf "$bundle"; fi; }; } 2>&1)
    [ ! -e "$bundle" ] || { echo "removal by $how left $bundle behind: $times" >&2; exit 1; }
    awk -v t="$times" 'BEGIN { split(t, x, " "); printf "%d %d\n", x[1] * 1e6, (x[2] + x[3]) * 1e6 }'
}

# Alternates the two removals RUNS times in folder $1 and prints the medians and ratios.
compareRemoval() {
    local where=$1 label=$2 runs=$3 ours=() theirs=() i
    for ((i = 0; i < runs; i++)); do
        if ((i % 2 == 0)); then
            ours+=("$(timeRemoval "$where" ombrel)")
            theirs+=("$(timeRemoval "$where" rm)")
        else
            theirs+=("$(timeRemoval "$where" rm)")
            ours+=("$(timeRemoval "$where" ombrel)")
        fi
    done
    local a b ac bc
    a=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f1 | median)
    b=$(printf '%s\n' "${theirs[@]}" | cut -d' ' -f1 | median)
    ac=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f2 | median)
    bc=$(printf '%s\n' "${theirs[@]}" | cut -d' ' -f2 | median)
    awk -v l="$label" -v a="$a" -v b="$b" -v ac="$ac" -v bc="$bc" -v o="${ours[*]}" -v t="${theirs[*]}" \
        -v f="$FILES" -v d="$FOLDERS" -v n="$runs" 'BEGIN {
        printf "(a) removal on %s, %d files in %d folders, median of %d:\n", l, f, d, n
        printf "    wall: ombrel %.1f ms, rm -rf %.1f ms, ratio %.3f\n", a / 1000, b / 1000, a / b
        printf "    cpu (user+sys): ombrel %.1f ms, rm -rf %.1f ms, ratio %.3f\n", ac / 1000, bc / 1000, ac / bc
        m = split(o, x, " "); split(t, y, " "); fo = x[1]; ft = y[1]
        for (i = 1; i < m; i += 2) { if (x[i] < fo) fo = x[i]; if (y[i] < ft) ft = y[i] }
        printf "    fastest wall: ombrel %.1f ms, rm -rf %.1f ms, ratio %.3f\n", fo / 1000, ft / 1000, fo / ft
        printf "    runs, wall/cpu ms, ombrel:"; m = split(o, x, " "); for (i = 1; i < m; i += 2) printf " %.0f/%.0f", x[i] / 1000, x[i + 1] / 1000
        printf "\n    runs, wall/cpu ms, rm -rf:"; m = split(t, x, " "); for (i = 1; i < m; i += 2) printf " %.0f/%.0f", x[i] / 1000, x[i + 1] / 1000
        printf "\n" }'
}

# Total system calls of removing a tree of $2 files in $3 folders by $4, under strace.
countCalls() {
    local where=$1 files=$2 folders=$3 how=$4 bundle=$1/Bundle.component log=$1/strace.log
    "$DRIVER" make "$bundle" "$files" "$folders"
    if [ "$how" = ombrel ]; then
        strace -c -f -o "$log" "$DRIVER" remove "$bundle"
    else
        strace -c -f -o "$log" rm -rf "$bundle"
    fi
    awk '$NF == "total" { print $4 }' "$log"
    if [ "$how" = ombrel ] && [ "$files" = "$FILES" ] && [ "$folders" = "$FOLDERS" ]; then
        cp "$log" "$where/strace-ombrel.log"
    fi
}

# Fits calls = perFile * files + perFolder * folders + constant over three tree shapes.
fitCalls() {
    local where=$1 how=$2 c1 c2 c3
    local half=$((FILES / 2)) twice=$((FOLDERS * 2))
    c1=$(countCalls "$where" "$FILES" "$FOLDERS" "$how")
    c2=$(countCalls "$where" "$half" "$FOLDERS" "$how")
    c3=$(countCalls "$where" "$FILES" "$twice" "$how")
    awk -v how="$how" -v c1="$c1" -v c2="$c2" -v c3="$c3" -v f="$FILES" -v h="$half" -v d="$FOLDERS" 'BEGIN {
        a = (c1 - c2) / (f - h); b = (c3 - c1) / d; c = c1 - a * f - b * d
        printf "(b) system calls, %-6s: %d for %d files in %d folders (%d for %d/%d, %d for %d/%d)\n", how, c1, f, d, c2, h, d, c3, f, 2 * d
        printf "    = %.3f per file + %.2f per folder + %.0f constant; %.3f per file overall\n", a, b, c, c1 / f }'
}

tmpfsPart() {
    local mnt=$BUILD/bench-tmpfs
    [ "$(stat -f -c %T "$mnt")" = tmpfs ] || mount -t tmpfs -o size=4g,mode=0755 ombrel-bench "$mnt"
    compareRemoval "$mnt" tmpfs "$TMPFS_RUNS"
    fitCalls "$mnt" ombrel
    fitCalls "$mnt" rm
    echo "    calls by kind for $FILES files in $FOLDERS folders (ombrel):"
    awk '$NF != "total" && $4 ~ /^[0-9]+$/ { printf "      %-12s %d\n", $NF, $4 }' "$mnt/strace-ombrel.log"
}

if [ "${OMBREL_BENCH_INSIDE:-}" = tmpfs ]; then
    tmpfsPart
    exit 0
fi

# (a) on disk, under the build folder.
mkdir -p "$BUILD/bench-tmpfs"
if [ "${SKIP_DISK:-}" != 1 ]; then
    disk=$BUILD/bench-disk
    rm -rf "$disk"
    mkdir -p "$disk"
    compareRemoval "$disk" "disk ($(df --output=fstype "$disk" | tail -1))" "$RUNS"
    rm -rf "$disk"
fi

# (a) on tmpfs and (b), in a private mount namespace: the tmpfs is never seen outside it.
if [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
    OMBREL_BENCH_INSIDE=tmpfs unshare -m --propagation private bash "$SCRIPT"
elif command -v bwrap >/dev/null; then
    OMBREL_BENCH_INSIDE=tmpfs bwrap --dev-bind / / --unshare-user --unshare-pid --tmpfs "$BUILD/bench-tmpfs" bash "$SCRIPT" || echo "tmpfs part failed: needs root or user namespaces"
else
    echo "tmpfs part skipped: needs root (unshare -m) or bwrap"
fi

# (c) A driver that fails, or prints no ratio, fails the script.
echo "(c) catalog load, worst-case 1 MiB catalogs, median of $RUNS repetitions:"
"$BUILD/bench/ombrel_bench_catalog" --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
    --benchmark_color=false 2>/dev/null | grep ' ratio ' | sed -e 's/\x1b\[[0-9;]*m//g' -e 's/^/    /'
