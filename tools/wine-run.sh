#!/bin/sh
# Runs a Windows program under Wine with the build folder's own prefix.
# usage: wine-run.sh <build-dir> <program.exe> [args...]
# Where this kernel cannot run 32-bit programs, the whole run moves into the
# emulated test machine (vm-run.sh).
. "$(dirname "$0")/vm.sh"
vm_delegate "$0" "$@"
b=$(cd "$1" && pwd); shift
. "$(dirname "$0")/wine-env.sh"
wine_env "$b"
exec wine "$@"
