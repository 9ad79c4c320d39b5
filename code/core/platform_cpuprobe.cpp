// A structured-exception guard around single probe instructions.
//
// Each probe is a tiny routine of its own that returns 1 after its one
// instruction. A vectored exception handler, installed only while a probe
// runs, recognises a fault by the faulting instruction's address, resumes
// the thread at a routine that returns 0, and leaves every other exception
// to the handlers that follow it.
#include <windows.h>

#include "CPUInfo.h"

extern "C" {
int coreProbeSse();
int coreProbeInvalid();
extern const char coreProbeSseInstr[];
extern const char coreProbeInvalidInstr[];
extern const char coreProbeFault[];
}

// C names carry a leading underscore on the 32-bit target only.
#if defined(__x86_64__)
#define PROBE_LABEL(name) #name
#else
#define PROBE_LABEL(name) "_" #name
#endif

// Naked routines: the compiler adds no prologue, so each body is exactly the
// instructions below and the labels mark the probed instruction itself.
extern "C" __attribute__((naked, noinline, used)) int coreProbeSse() {
    __asm__(
        ".globl " PROBE_LABEL(coreProbeSseInstr) "\n"
        PROBE_LABEL(coreProbeSseInstr) ":\n"
        "    orps %xmm0, %xmm0\n"
        "    movl $1, %eax\n"
        "    ret\n");
}

extern "C" __attribute__((naked, noinline, used)) int coreProbeInvalid() {
    __asm__(
        ".globl " PROBE_LABEL(coreProbeInvalidInstr) "\n"
        PROBE_LABEL(coreProbeInvalidInstr) ":\n"
        "    ud2\n"
        "    movl $1, %eax\n"
        "    ret\n");
}

extern "C" __attribute__((naked, noinline, used)) int coreProbeFaultReturn() {
    __asm__(
        ".globl " PROBE_LABEL(coreProbeFault) "\n"
        PROBE_LABEL(coreProbeFault) ":\n"
        "    xorl %eax, %eax\n"
        "    ret\n");
}

namespace {

LONG CALLBACK probeFaultHandler(EXCEPTION_POINTERS* info) {
    const void* at = info->ExceptionRecord->ExceptionAddress;
    if (at != coreProbeSseInstr && at != coreProbeInvalidInstr) return EXCEPTION_CONTINUE_SEARCH;
        // The probe routine was entered by a call and has not touched the stack,
        // so the fault routine's ret returns straight to the caller.
#if defined(__x86_64__)
    info->ContextRecord->Rip = reinterpret_cast<DWORD64>(coreProbeFault);
#else
    info->ContextRecord->Eip = reinterpret_cast<DWORD>(coreProbeFault);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool RunCPUProbe(e_CPUProbe probe) {
    PVOID handler = AddVectoredExceptionHandler(1, probeFaultHandler);
    if (!handler) return false;
    int ran = probe == CPU_PROBE_SSE ? coreProbeSse() : coreProbeInvalid();
    RemoveVectoredExceptionHandler(handler);
    return ran != 0;
}
