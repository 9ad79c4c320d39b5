// CPUInfo: processor detection with CPUID, once at start-up.
//
// GetCPUInfo() fills the exported record g_CPUInfo: the maker, one of 21
// known processor models (or 0, unknown) and a set of feature flags; the
// game reads the record directly to choose between MMX, SSE or 3DNow! code
// paths. ReportCPUInfo() writes the record to the log.
//
// Detection runs in two halves: GetCPUInfo() executes the instructions and
// collects the raw register values in a CPUIDResult_s, and the pure
// DecodeCPUInfo() turns those into the record, so every model and flag row
// can be checked without the processor at hand.
//
// Threads: GetCPUInfo() and ReportCPUInfo() belong to the game's main
// thread; the record is read-only once detection has run.
#pragma once

#include "CoreApi.h"

enum e_CPUMaker {
    CPU_MAKER_UNKNOWN = 0,
    CPU_MAKER_AMD = 1,
    CPU_MAKER_INTEL = 2,
    CPU_MAKER_CYRIX = 3,
    CPU_MAKER_CENTAUR = 4
};

/// Processor types; the report names are those of CPUTypeName().
enum e_CPUType {
    CPU_TYPE_UNKNOWN = 0,
    CPU_TYPE_AM486,
    CPU_TYPE_K5,
    CPU_TYPE_K6_MMX,
    CPU_TYPE_K6_2,
    CPU_TYPE_K6_3,
    CPU_TYPE_ATHLON,
    CPU_TYPE_486DX,
    CPU_TYPE_486SX,
    CPU_TYPE_486DX2,
    CPU_TYPE_486SL,
    CPU_TYPE_486SX2,
    CPU_TYPE_486DX2E,
    CPU_TYPE_486DX4,
    CPU_TYPE_PENTIUM,
    CPU_TYPE_PENTIUM_MMX,
    CPU_TYPE_PENTIUM_PRO,
    CPU_TYPE_PENTIUM_II,
    CPU_TYPE_CELERON,
    CPU_TYPE_PENTIUM_III,
    CPU_TYPE_PENTIUM_III_XEON,
    CPU_TYPE_PENTIUM_IV,
    CPU_TYPE_COUNT
};

/// The detected processor. The flags are 64 one-bit fields in two 32-bit
/// words, the first field in the lowest bit; bits 35 to 63 stay 0.
struct CPUInfo_s {
    int maker;  ///< e_CPUMaker
    int type;   ///< e_CPUType
    // Word 0.
    unsigned int CPUID : 1;  ///< the processor has the CPUID instruction
    unsigned int FPU : 1;    ///< standard feature bits 0 to 9 ...
    unsigned int VME : 1;
    unsigned int DE : 1;
    unsigned int PSE : 1;
    unsigned int TSC : 1;
    unsigned int MSR : 1;
    unsigned int PAE : 1;
    unsigned int MCE : 1;
    unsigned int CX8 : 1;
    unsigned int APIC : 1;
    unsigned int SEP : 1;  ///< ... 11 to 19 ...
    unsigned int MTRR : 1;
    unsigned int PGE : 1;
    unsigned int MCA : 1;
    unsigned int CMOV : 1;
    unsigned int PAT : 1;
    unsigned int PSE36 : 1;
    unsigned int PSN : 1;
    unsigned int CLFSH : 1;
    unsigned int DS : 1;  ///< ... 21 to 29 ...
    unsigned int ACPI : 1;
    unsigned int MMX : 1;
    unsigned int FXSR : 1;
    unsigned int SSE : 1;
    unsigned int SSE2 : 1;
    unsigned int SS : 1;
    unsigned int HTT : 1;
    unsigned int TM : 1;
    unsigned int PBE : 1;      ///< ... and 31
    unsigned int SSE_FPU : 1;  ///< an SSE instruction ran without a fault
    unsigned int SSE_MMX : 1;  ///< extended feature bit 22
    // Word 1.
    unsigned int MMX2 : 1;        ///< extended feature bit 22 (again)
    unsigned int AMD_3DNOW2 : 1;  ///< extended feature bit 30
    unsigned int AMD_3DNOW : 1;   ///< extended feature bit 31
    unsigned int reserved : 29;
};

static_assert(sizeof(CPUInfo_s) == 16, "maker, type and two flag words");

/// Raw values gathered by GetCPUInfo(), the input of DecodeCPUInfo().
struct CPUIDResult_s {
    unsigned int vendor[3];         ///< leaf 0: EBX, EDX, ECX (the 12-character maker text)
    unsigned int signature;         ///< leaf 1: EAX
    unsigned int standardFeatures;  ///< leaf 1: EDX
    unsigned int highestExtended;   ///< leaf 0x80000000: EAX
    unsigned int extendedFeatures;  ///< leaf 0x80000001: EDX
    bool sseRan;                    ///< the SSE probe instruction completed
};

/// Detects the processor into g_CPUInfo (cleared first). Returns 1 after a
/// detection, 0 when the processor has no CPUID instruction (the record
/// then stays cleared).
CORE_API int GetCPUInfo();

/// Logs g_CPUInfo at level 0: maker, type and the features FPU, MMX, SSE,
/// SSE2, SSE_FPU, SSE_MMX, MMX2, 3DNOW and 3DNOW2 that are set.
CORE_API void ReportCPUInfo();

/// The record for a processor with CPUID that returned these values.
/// Extended features and the SSE probe count only when the highest
/// extended leaf is 0x80000001 or more. Pure: no instruction is executed.
CORE_API CPUInfo_s DecodeCPUInfo(const CPUIDResult_s& raw);

/// The report name of a processor type ("Unknown" outside the list).
CORE_API const char* CPUTypeName(int type);

/// Instructions that RunCPUProbe() can try.
enum e_CPUProbe {
    CPU_PROBE_SSE = 0,      ///< orps xmm0, xmm0: faults without SSE support
    CPU_PROBE_INVALID = 1,  ///< ud2: faults on every processor
};

/// Executes one probe instruction under a structured-exception guard.
/// Returns true if it ran, false if it raised an exception, which the guard
/// catches and the program continues.
/// \threadsafety Safe from any thread; the guard handles only the probe's
/// own instruction on the calling thread.
CORE_API bool RunCPUProbe(e_CPUProbe probe);

/// The detected processor; zero until GetCPUInfo() runs.
extern CORE_API CPUInfo_s g_CPUInfo;
