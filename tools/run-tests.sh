#!/bin/sh
# Runs the tests of each target named (x64, x86), one target after the other,
# and ends with a line per target and one total line for all of them.
# usage: run-tests.sh <build-root> <target>...   (build folders <build-root>/<target>)
# The target "host" is the Linux build under the sanitizers (run-host-tests.sh).
# The 64-bit target runs natively; the 32-bit one moves into the emulated
# machine where this kernel cannot run 32-bit programs (run-test-programs.sh).
# The closing lines give each phase's time: the ones that make noted before
# (PHASE_TIMES=<file> of tools/timed.sh: set-up, the builds), then each
# target's tests, with the time spent before its first test.
here=$(cd "$(dirname "$0")" && pwd)
root=$1; shift
. "$here/lib/vm.sh"
rc=0 lines="" all=0 failed=0 times=""
if [ -n "$PHASE_TIMES" ] && [ -f "$PHASE_TIMES" ]; then
    times=$(awk -F '\t' '{ printf "time: %-12s %5d s%s\n", $1, $2, ($3 == 0 ? "" : " (failed)") }' "$PHASE_TIMES")
    total=$(awk -F '\t' '{ n += $2 } END { print n + 0 }' "$PHASE_TIMES")
else
    total=0
fi
for t in "$@"; do
    b="$root/$t"
    start=$(date +%s)
    if [ "$t" = x86 ] && ! host_runs_32bit; then
        echo "tests: $t: this machine cannot run 32-bit programs; the $t tests run in the emulated machine (slower)"
    fi
    rm -f "$b/test-results/totals"
    if [ "$t" = host ]; then
        # The host build of the plain-C++ parts under the sanitizers, with
        # its fuzz corpora replayed (run-host-tests.sh).
        "$here/run-host-tests.sh" "$b" || rc=1
    else
        TESTS_TOTALS_ONLY=1 "$here/run-test-programs.sh" "$b" || rc=1
    fi
    secs=$(($(date +%s) - start))
    total=$((total + secs))
    # run-test-programs.sh notes when ctest started: what came before (the
    # emulated machine, the Wine prefix) is the phase's overhead.
    detail=""
    if [ -f "$b/test-results/ctest-started" ]; then
        before=$(($(cat "$b/test-results/ctest-started") - start))
        detail=" ($before s before the first test, $((secs - before)) s of tests)"
    fi
    times="$times
$(printf 'time: %-12s %5d s%s' "tests $t" "$secs" "$detail")"
    if [ -f "$b/test-results/totals" ]; then
        read -r n f p <"$b/test-results/totals"
    else
        n=0 f=0 p=0
        rc=1
    fi
    all=$((all + n)) failed=$((failed + f))
    lines="${lines}tests: $t: $n test cases run by $p programs, $((n - f)) passed, $f failed ($secs s)
"
done
printf '%s' "$lines"
printf '%s\n' "$times" | sed '/^$/d'
printf 'time: %-12s %5d s\n' "all" "$total"
echo "tests: $all test cases run on $# target(s)"
echo "tests: $((all - failed)) passed, $failed failed"
[ "$all" -gt 0 ] || { echo "tests: no test case ran" >&2; exit 1; }
exit $rc
