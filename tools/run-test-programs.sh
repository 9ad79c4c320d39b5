#!/bin/sh
# Runs every test program of one target's build folder under Wine, inside one
# X server (window tests need a display) and one wineserver for the whole run,
# and ends with the number of test cases run and failed; the two numbers also
# go to <build-dir>/test-results/totals for run-tests.sh.
# usage: run-test-programs.sh <build-dir> [ctest args...]
# Where this kernel cannot run 32-bit programs, the run of the 32-bit target
# moves into the emulated test machine (vm-run.sh).
lib=$(cd "$(dirname "$0")/lib" && pwd)
. "$lib/wine-env.sh"
wine_delegate "$0" "$@"
set -e
[ -n "$1" ] || { echo "usage: $0 <build-dir> [ctest args...]" >&2; exit 2; }
b=$(cd "$1" && pwd); shift
wine_env "$b"
# Every test program leaves a report of its cases here (GoogleTest's XML),
# named as a Windows path: GoogleTest takes /... for a relative one.
results="$b/test-results"
rm -rf "$results"
mkdir -p "$results"
export GTEST_OUTPUT="xml:Z:$(echo "$results/" | tr / '\\')"
# Parts of programs that only compute run beside the others (PARALLEL in
# cmake/Helpers.cmake); the rest hold a lock and run one at a time.
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-2}"
set +e
# The time ctest starts closes the phase's overhead in run-tests.sh's lines.
wine_session sh -c 'date +%s >"$0/test-results/ctest-started"
    exec ctest --test-dir "$0" --output-on-failure --no-tests=error "$@"' "$b" "$@"
rc=$?
set -e

# The first line of each report holds its totals. A program that runs itself
# again for a test in a fresh process leaves further reports <name>_1.xml, ...
# of cases its own report counts already.
reports=$(ls "$results"/*.xml 2>/dev/null | grep -Ev '_[0-9]+\.xml$' || true)
count() {
    [ -n "$reports" ] || { echo 0; return; }
    # shellcheck disable=SC2086
    sed -n "s/.*<testsuites [^>]*$1=\"\([0-9]*\)\".*/\1/p" $reports | awk '{ n += $1 } END { print n + 0 }'
}
tests=$(count tests)
disabled=$(count disabled)
failures=$(count failures)
errors=$(count errors)
run=$((tests - disabled))
target=$(build_target "$b")
# A program run in parts leaves <name>.<part>.xml beside <name>.xml.
programs=$(echo "$reports" | sed -n 's|.*/\([^/.]*\)[^/]*\.xml$|\1|p' | sort -u | grep -c . || true)
echo "$run $((failures + errors)) $programs" >"$results/totals"
[ -n "$TESTS_TOTALS_ONLY" ] || echo "tests: $target: $run test cases run by $programs programs, $((run - failures - errors)) passed, $((failures + errors)) failed"
if [ "$run" -eq 0 ]; then
    echo "tests: $target: no test case ran" >&2
    exit 1
fi
exit $rc
