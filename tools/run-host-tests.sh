#!/bin/sh
# The host (Linux) build of the plain-C++ parts under AddressSanitizer and
# UndefinedBehaviorSanitizer: configures it with clang, builds it, runs its
# unit tests and replays every fuzz corpus (host/corpus/<target>) through its
# fuzz target. Ends with a line "host: N test cases run, N passed, N failed"
# (each corpus replay counts as one case) and writes "N F P" (P: the
# programs run) to <build-dir>/test-results/totals for run-tests.sh.
# usage: run-host-tests.sh <build-dir>        (build/host)
# JOBS=<n> sets the build's parallel jobs (default 2).
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
b=$1
[ -n "$b" ] || { echo "usage: $0 <build-dir>" >&2; exit 2; }
mkdir -p "$b/test-results"
b=$(cd "$b" && pwd)
results="$b/test-results"
rm -f "$results/totals"
jobs=${JOBS:-2}

. "$here/lib/host-build.sh"
host_sanitizer_env "$root"
log="$b/build.log"
if ! host_build "$root" "$b" "$jobs" host; then
    echo "0 1 1" >"$results/totals"
    echo "host: 0 test cases run, 0 passed, 1 failed"
    exit 1
fi
echo "host: built in $b (log: $log)"

run=0 failed=0 programs=0
# GoogleTest programs: their XML reports hold the counts.
for t in host_core_tests host_tests; do
    "$b/$t" --gtest_output="xml:$results/$t.xml" >"$results/$t.log" 2>&1
    rc=$?
    n=$(sed -n 's/.*<testsuites [^>]*tests="\([0-9]*\)".*/\1/p' "$results/$t.xml" 2>/dev/null | head -1)
    f=$(sed -n 's/.*<testsuites [^>]*failures="\([0-9]*\)".*/\1/p' "$results/$t.xml" 2>/dev/null | head -1)
    n=${n:-0} f=${f:-0}
    if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
        # A sanitizer stopped the program: one failure more than it counted.
        f=$((f + 1)) n=$((n + 1))
    fi
    [ "$f" -eq 0 ] || { echo "host: $t failed, see $results/$t.log" >&2; tail -40 "$results/$t.log" >&2; }
    echo "host: $t: $n test cases, $f failed"
    run=$((run + n)) failed=$((failed + f)) programs=$((programs + 1))
done

# Every corpus file runs once through its target (-runs=0: no fuzzing).
for name in $(cat "$b/fuzz-targets.txt" | tr ';' ' '); do
    corpus="$root/host/corpus/$name"
    files=$(ls "$corpus" 2>/dev/null | wc -l)
    if [ "$files" -eq 0 ]; then
        echo "host: corpus $name is empty" >&2
        failed=$((failed + 1)) run=$((run + 1))
        continue
    fi
    start=$(date +%s)
    if "$b/fuzz_$name" -runs=0 "$corpus" >"$results/replay-$name.log" 2>&1; then
        echo "host: replayed $files inputs of $name ($(($(date +%s) - start)) s)"
    else
        echo "host: replaying the corpus of $name failed, see $results/replay-$name.log" >&2
        grep -E "ERROR|runtime error|SUMMARY|Test unit written" "$results/replay-$name.log" | head -10 >&2
        failed=$((failed + 1))
    fi
    run=$((run + 1)) programs=$((programs + 1))
done

echo "$run $failed $programs" >"$results/totals"
echo "host: $run test cases run, $((run - failed)) passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$run" -gt 0 ]
