// The first line of every benchmark: which target it measures, and whether
// its figures are speeds at all.
#pragma once

#include <cstdio>
#include <cstdlib>

/// Prints "<name>: target x64 (64-bit Windows), natively under Wine" or the
/// like. In the emulated machine (tools/vm-run.sh) every instruction is
/// emulated, so the line says that no figure below is a speed.
inline void printBenchTarget(const char* name) {
    const char* target = sizeof(void*) == 8 ? "x64 (64-bit Windows)" : "x86 (32-bit Windows)";
    if (std::getenv("TEST_VM"))
        std::printf("%s: target %s, in the emulated machine: no figure below is a speed, ratios of emulated code only\n",
                    name, target);
    else
        std::printf("%s: target %s, natively under Wine\n", name, target);
    std::fflush(stdout);
}
