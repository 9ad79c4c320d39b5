// CPU detection: CPUID leaves into raw values, raw values into the record,
// and the record into the log.
#include "CPUInfo.h"

#include <cpuid.h>

#include <cstring>

#include "udLogger.h"

CPUInfo_s g_CPUInfo;

namespace {

// Whether bit 21 (ID) of EFLAGS can be flipped: the test for CPUID. Every
// 64-bit processor has CPUID; the same flip is made there on RFLAGS.
bool cpuidExists() {
#if defined(__x86_64__)
    unsigned long long before, after;
    __asm__ volatile(
        "pushfq\n\t"
        "pushfq\n\t"
        "popq %0\n\t"
        "movq %0, %1\n\t"
        "xorq $0x200000, %0\n\t"
        "pushq %0\n\t"
        "popfq\n\t"
        "pushfq\n\t"
        "popq %0\n\t"
        "popfq\n\t"
        : "=&r"(after), "=&r"(before)
        :
        : "cc");
#else
    unsigned int before, after;
    __asm__ volatile(
        "pushfl\n\t"
        "pushfl\n\t"
        "popl %0\n\t"
        "movl %0, %1\n\t"
        "xorl $0x200000, %0\n\t"
        "pushl %0\n\t"
        "popfl\n\t"
        "pushfl\n\t"
        "popl %0\n\t"
        "popfl\n\t"
        : "=&r"(after), "=&r"(before)
        :
        : "cc");
#endif
    return ((before ^ after) & 0x200000u) != 0;
}

struct Registers_s {
    unsigned int eax, ebx, ecx, edx;
};

Registers_s cpuid(unsigned int leaf) {
    Registers_s r;
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

int decodeMaker(const unsigned int vendor[3]) {
    char text[13];
    std::memcpy(text, vendor, 12);
    text[12] = '\0';
    static const struct {
        const char* vendor;
        int maker;
    } kMakers[] = {{"GenuineIntel", CPU_MAKER_INTEL},
                   {"AuthenticAMD", CPU_MAKER_AMD},
                   {"CyrixInstead", CPU_MAKER_CYRIX},
                   {"CentaurHauls", CPU_MAKER_CENTAUR}};
    for (const auto& m : kMakers)
        if (std::strcmp(text, m.vendor) == 0) return m.maker;
    return CPU_MAKER_UNKNOWN;
}

int decodeType(int maker, unsigned int signature) {
    const unsigned int family = (signature >> 8) & 0xF;
    const unsigned int model = (signature >> 4) & 0xF;
    if (maker == CPU_MAKER_AMD) {
        if (family == 4) return CPU_TYPE_AM486;
        if (family == 6) return CPU_TYPE_ATHLON;
        if (family == 5) {
            if (model <= 3) return CPU_TYPE_K5;
            if (model <= 7) return CPU_TYPE_K6_MMX;
            if (model == 8) return CPU_TYPE_K6_2;
            return CPU_TYPE_K6_3;
        }
        return CPU_TYPE_UNKNOWN;
    }
    if (maker != CPU_MAKER_INTEL) return CPU_TYPE_UNKNOWN;
    if (family == 15) return CPU_TYPE_PENTIUM_IV;
    if (family == 4) {
        static const int k486[16] = {CPU_TYPE_486DX,   CPU_TYPE_486DX,   CPU_TYPE_486SX,
                                     CPU_TYPE_486DX2,  CPU_TYPE_486SL,   CPU_TYPE_486SX2,
                                     CPU_TYPE_UNKNOWN, CPU_TYPE_486DX2E, CPU_TYPE_486DX4};
        return k486[model];
    }
    if (family == 5) {
        if (model >= 1 && model <= 3) return CPU_TYPE_PENTIUM;
        if (model == 4) return CPU_TYPE_PENTIUM_MMX;
        return CPU_TYPE_UNKNOWN;
    }
    if (family == 6) {
        static const int kP6[16] = {CPU_TYPE_UNKNOWN,    CPU_TYPE_PENTIUM_PRO,     CPU_TYPE_UNKNOWN,
                                    CPU_TYPE_PENTIUM_II, CPU_TYPE_UNKNOWN,         CPU_TYPE_PENTIUM_II,
                                    CPU_TYPE_CELERON,    CPU_TYPE_PENTIUM_III,     CPU_TYPE_PENTIUM_III,
                                    CPU_TYPE_UNKNOWN,    CPU_TYPE_PENTIUM_III_XEON};
        return kP6[model];
    }
    return CPU_TYPE_UNKNOWN;
}

bool bit(unsigned int word, int n) { return ((word >> n) & 1u) != 0; }

const char* makerName(int maker) {
    switch (maker) {
    case CPU_MAKER_AMD: return "Advanced Micro Devices, Inc.";
    case CPU_MAKER_INTEL: return "Intel Corporation";
    case CPU_MAKER_CYRIX: return "Cyrix";
    case CPU_MAKER_CENTAUR: return "Centaur Technology";
    default: return "Unknown";
    }
}

}  // namespace

CPUInfo_s DecodeCPUInfo(const CPUIDResult_s& raw) {
    CPUInfo_s info;
    std::memset(&info, 0, sizeof info);
    const bool extended = raw.highestExtended >= 0x80000001u;
    const unsigned int standard = raw.standardFeatures;
    const unsigned int ext = extended ? raw.extendedFeatures : 0;

    info.maker = decodeMaker(raw.vendor);
    info.type = decodeType(info.maker, raw.signature);

    info.CPUID = 1;
    info.FPU = bit(standard, 0);
    info.VME = bit(standard, 1);
    info.DE = bit(standard, 2);
    info.PSE = bit(standard, 3);
    info.TSC = bit(standard, 4);
    info.MSR = bit(standard, 5);
    info.PAE = bit(standard, 6);
    info.MCE = bit(standard, 7);
    info.CX8 = bit(standard, 8);
    info.APIC = bit(standard, 9);
    info.SEP = bit(standard, 11);
    info.MTRR = bit(standard, 12);
    info.PGE = bit(standard, 13);
    info.MCA = bit(standard, 14);
    info.CMOV = bit(standard, 15);
    info.PAT = bit(standard, 16);
    info.PSE36 = bit(standard, 17);
    info.PSN = bit(standard, 18);
    info.CLFSH = bit(standard, 19);
    info.DS = bit(standard, 21);
    info.ACPI = bit(standard, 22);
    info.MMX = bit(standard, 23);
    info.FXSR = bit(standard, 24);
    info.SSE = bit(standard, 25);
    info.SSE2 = bit(standard, 26);
    info.SS = bit(standard, 27);
    info.HTT = bit(standard, 28);
    info.TM = bit(standard, 29);
    info.PBE = bit(standard, 31);
    info.SSE_FPU = extended && raw.sseRan;
    info.SSE_MMX = bit(ext, 22);
    info.MMX2 = bit(ext, 22);
    info.AMD_3DNOW2 = bit(ext, 30);
    info.AMD_3DNOW = bit(ext, 31);
    return info;
}

int GetCPUInfo() {
    std::memset(&g_CPUInfo, 0, sizeof g_CPUInfo);
    if (!cpuidExists()) return 0;

    CPUIDResult_s raw;
    std::memset(&raw, 0, sizeof raw);
    Registers_s leaf1 = cpuid(1);
    raw.signature = leaf1.eax;
    raw.standardFeatures = leaf1.edx;
    raw.highestExtended = cpuid(0x80000000u).eax;
    if (raw.highestExtended >= 0x80000001u) {
        raw.sseRan = RunCPUProbe(CPU_PROBE_SSE);
        raw.extendedFeatures = cpuid(0x80000001u).edx;
    }
    Registers_s leaf0 = cpuid(0);
    raw.vendor[0] = leaf0.ebx;
    raw.vendor[1] = leaf0.edx;
    raw.vendor[2] = leaf0.ecx;

    g_CPUInfo = DecodeCPUInfo(raw);
    return 1;
}

const char* CPUTypeName(int type) {
    static const char* const kNames[CPU_TYPE_COUNT] = {
        "Unknown",   "Am486",       "K5",          "K6 MMX",     "K6 2",    "K6 3",        "Athlon",
        "486DX",     "486SX",       "486DX2",      "486SL",      "486SX2",  "486DX2E",     "486DX4",
        "Pentium",   "Pentium MMX", "Pentium Pro", "Pentium II", "Celeron", "Pentium III", "Pentium III Xeon",
        "Pentium IV"};
    return type >= 0 && type < CPU_TYPE_COUNT ? kNames[type] : kNames[CPU_TYPE_UNKNOWN];
}

void ReportCPUInfo() {
    const CPUInfo_s& info = g_CPUInfo;
    udLogger::log(0, "^CFFFFFFCPU Detection...^c\f");
    // Each line is a step text completed by its value.
    udLogger::log(0, "...Manufacturer: ");
    udLogger::log(0, "^C00FF00%s^c\f", makerName(info.maker));
    udLogger::log(0, "...Processor: ");
    udLogger::log(0, "^C00FF00%s^c\f", CPUTypeName(info.type));
    udLogger::log(0, "...Features:\f");
    const struct {
        bool set;
        const char* label;
    } kReported[] = {{info.FPU != 0, "FPU"},   {info.MMX != 0, "MMX"},         {info.SSE != 0, "SSE"},
                     {info.SSE2 != 0, "SSE2"}, {info.SSE_FPU != 0, "SSE_FPU"}, {info.SSE_MMX != 0, "SSE_MMX"},
                     {info.MMX2 != 0, "MMX2"}, {info.AMD_3DNOW != 0, "3DNOW"}, {info.AMD_3DNOW2 != 0, "3DNOW2"}};
    for (const auto& flag : kReported)
        if (flag.set) udLogger::log(0, "......^C00FF00%s^c\f", flag.label);
    udLogger::log(0, "^CFFFFFFEnding CPU Detection^c\n\f");
}
