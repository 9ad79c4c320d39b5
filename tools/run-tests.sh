#!/bin/sh
# Runs the tests of each target named (x64, x86, host) and ends with a line
# per target, each phase's time and the totals of all.
# usage: run-tests.sh <build-root> <target>...   (build folders <build-root>/<target>)
# The target "host" is the Linux build under the sanitizers (run-host-tests.sh).
# The 64-bit target runs natively; the 32-bit one moves into the emulated
# machine where this kernel cannot run 32-bit programs (run-test-programs.sh).
# There it runs beside the other targets (their tests mostly wait on sound
# and clocks, the emulated machine computes), and its output follows theirs.
# At the same priority: its own sound and timer tests need their share too.
# The closing lines give each phase's time: the ones that make noted before
# (PHASE_TIMES=<file> of tools/timed.sh: set-up, the builds), then each
# target's tests, with the time spent before its first test.
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { echo "usage: $0 <build-root> <target>..." >&2; exit 2; }
root=$1; shift
. "$here/lib/vm.sh"

# run_target <target>: runs one target's tests; notes "<exit code> <start>
# <end>" in <build-root>/<target>/tests-time.
run_target() {
    t=$1
    b="$root/$t"
    started=$(date +%s)
    rm -f "$b/test-results/totals" "$b/tests-time"
    if [ "$t" = host ]; then
        # The host build of the plain-C++ parts under the sanitizers, with
        # its fuzz corpora replayed (run-host-tests.sh).
        "$here/run-host-tests.sh" "$b"
    else
        TESTS_TOTALS_ONLY=1 "$here/run-test-programs.sh" "$b"
    fi
    code=$?
    mkdir -p "$b"
    echo "$code $started $(date +%s)" >"$b/tests-time"
}

begin=$(date +%s)
aside=""
if [ $# -gt 1 ] && ! host_runs_32bit; then
    for t in "$@"; do [ "$t" = x86 ] && aside=x86; done
fi
if [ -n "$aside" ]; then
    echo "tests: x86: this machine cannot run 32-bit programs; the x86 tests run in the emulated machine (slower), beside the other targets; their output follows"
    mkdir -p "$root/x86"
    run_target x86 >"$root/x86/tests-output.log" 2>&1 &
    aside_pid=$!
fi
for t in "$@"; do
    [ "$t" = "$aside" ] && continue
    run_target "$t"
done
if [ -n "$aside" ]; then
    wait "$aside_pid"
    echo "tests: x86: the output of the emulated machine's run ($root/x86/tests-output.log):"
    cat "$root/x86/tests-output.log"
fi
end=$(date +%s)

rc=0 lines="" all=0 failed=0 times=""
if [ -n "$PHASE_TIMES" ] && [ -f "$PHASE_TIMES" ]; then
    times=$(awk -F '\t' '{ printf "time: %-12s %5d s%s\n", $1, $2, ($3 == 0 ? "" : " (failed)") }' "$PHASE_TIMES")
    total=$(awk -F '\t' '{ n += $2 } END { print n + 0 }' "$PHASE_TIMES")
else
    total=0
fi
for t in "$@"; do
    b="$root/$t"
    code=1 started=$begin ended=$end
    [ -f "$b/tests-time" ] && read -r code started ended <"$b/tests-time"
    [ "$code" = 0 ] || rc=1
    secs=$((ended - started))
    # run-test-programs.sh notes when ctest started: what came before (the
    # emulated machine, the Wine prefix) is the phase's overhead.
    detail=""
    if [ -f "$b/test-results/ctest-started" ]; then
        before=$(($(cat "$b/test-results/ctest-started") - started))
        detail=" ($before s before the first test, $((secs - before)) s of tests)"
    fi
    [ "$t" != "$aside" ] || detail="$detail, beside the others"
    times="$times
$(printf 'time: %-12s %5d s%s' "tests $t" "$secs" "$detail")"
    if [ -f "$b/test-results/totals" ]; then
        read -r n f p <"$b/test-results/totals"
    else
        # A run that ended without its totals (stopped, crashed) counts as
        # one failure, so that the closing line never reads as all passed.
        n=1 f=1 p=0
        rc=1
    fi
    all=$((all + n)) failed=$((failed + f))
    lines="${lines}tests: $t: $n test cases run by $p programs, $((n - f)) passed, $f failed ($secs s)
"
done
total=$((total + end - begin))
printf '%s' "$lines"
printf '%s\n' "$times" | sed '/^$/d'
printf 'time: %-12s %5d s (the tests %d s)\n' "all" "$total" "$((end - begin))"
echo "tests: $all test cases run on $# target(s)"
echo "tests: $((all - failed)) passed, $failed failed"
# The source's conventions that a script can check (CONTRIBUTING.md).
"$here/check-sections.sh" || rc=1
[ "$all" -gt 0 ] || { echo "tests: no test case ran" >&2; exit 1; }
exit $rc
