#!/bin/sh
# Prints the target whose programs this machine runs natively under Wine:
# x86 where the kernel runs 32-bit programs, else x64 (the 32-bit target then
# needs the emulated machine, tens of times slower).
# usage: native-target.sh
. "$(dirname "$0")/lib/vm.sh"
if host_runs_32bit; then echo x86; else echo x64; fi
